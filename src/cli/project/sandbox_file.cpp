#include "cli/project/sandbox_file.hpp"

#include <yaml-cpp/yaml.h>

#include <cerrno>

#include "base/files.hpp"
#include "sdk/models/field_codec.hpp"
#include "sdk/models/yaml_budget.hpp"
#include "sdk/models/yaml_writer.hpp"

namespace tavro::cli {
namespace {

// Ours is a few hundred bytes; a larger one was not written by tavro.
constexpr std::size_t kMaxSandboxFileBytes = 64 * 1024;

std::string SandboxFilePath(const std::string& dir) {
  return dir.empty() ? std::string(kSandboxFile) : base::JoinPath(dir, kSandboxFile);
}

}  // namespace

std::string EncodeSandboxFile(const SandboxFileData& data) {
  return sdk::EmitYaml(sdk::codec::EncodeYamlValue(data));
}

base::Result<void> WriteSandboxFile(const SandboxFileData& data, const std::string& dir) {
  // Our encoder cannot fail, so "failed to marshal sandbox data" has no occasion here.
  const std::string text = EncodeSandboxFile(data);
  // The project may come from someone else: a link planted at this name is replaced
  // by the file, never written through (a link to ~/.bashrc would run what we write).
  if (auto written = base::ReplaceFileAtomic(SandboxFilePath(dir), text, 0644); !written) {
    return base::FailWrapped(written.error(), "failed to write .sandbox.yaml: {}", written.error());
  }
  return {};
}

base::Result<std::string> ReadSandboxFileID(const std::string& dir) {
  auto text = base::ReadRegularFile(SandboxFilePath(dir), kMaxSandboxFileBytes);
  if (!text) return base::Fail(text.error());
  if (auto within = sdk::CheckYamlBudget(*text); !within) return base::Fail(within.error());
  try {
    const YAML::Node root = YAML::Load(*text);
    if (!root.IsMap() || !root["public_id"] || !root["public_id"].IsScalar()) {
      return base::Failf("{} names no VM", kSandboxFile);
    }
    return root["public_id"].as<std::string>();
  } catch (const YAML::Exception& e) {
    return base::Failf("{}: {}", kSandboxFile, e.what());
  }
}

base::Result<SandboxFileRemoval> RemoveSandboxFileFor(const std::string& publicID, const std::string& dir) {
  auto named = ReadSandboxFileID(dir);
  if (!named) {
    if (named.error().Has(ENOENT)) return SandboxFileRemoval{};
    return base::FailWrapped(named.error(), "failed to read .sandbox.yaml: {}", named.error());
  }
  if (*named != publicID) return SandboxFileRemoval{};
  if (auto r = RemoveSandboxFile(dir); !r) return base::Fail(r.error());
  return SandboxFileRemoval{.removed = true};
}

base::Result<void> RemoveSandboxFile(const std::string& dir) {
  auto removed = base::RemoveFile(SandboxFilePath(dir));
  if (!removed && removed.error().Code() != ENOENT) {
    return base::FailWrapped(removed.error(), "failed to remove .sandbox.yaml: {}", removed.error());
  }
  return {};
}

}  // namespace tavro::cli
