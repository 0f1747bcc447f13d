#include "cli/project/sandbox_file.hpp"

#include <cerrno>

#include "base/files.hpp"
#include "sdk/models/field_codec.hpp"
#include "sdk/models/yaml_writer.hpp"

namespace tavro::cli {

std::string EncodeSandboxFile(const SandboxFileData& data) {
  return sdk::EmitYaml(sdk::codec::EncodeYamlValue(data));
}

base::Result<void> WriteSandboxFile(const SandboxFileData& data) {
  // Our encoder cannot fail, so "failed to marshal sandbox data" has no occasion here.
  const std::string text = EncodeSandboxFile(data);
  // The project may come from someone else: a link planted at this name is replaced
  // by the file, never written through (a link to ~/.bashrc would run what we write).
  if (auto written = base::ReplaceFileAtomic(kSandboxFile, text, 0644); !written) {
    return base::FailWrapped(written.error(), "failed to write .sandbox.yaml: {}", written.error());
  }
  return {};
}

base::Result<void> RemoveSandboxFile() {
  auto removed = base::RemoveFile(kSandboxFile);
  if (!removed && removed.error().Code() != ENOENT) {
    return base::FailWrapped(removed.error(), "failed to remove .sandbox.yaml: {}", removed.error());
  }
  return {};
}

}  // namespace tavro::cli
