// The project files: tavro-config.yml read from a repository anyone may have written,
// and .sandbox.yaml written from what a server said about the VM.

#include <yaml-cpp/yaml.h>

#include "cli/project/sandbox_file.hpp"
#include "fuzz_target.hpp"
#include "sdk/models/codec.hpp"

namespace tavro::fuzz {
namespace {

// What the reader of another program would see in a .sandbox.yaml: every key's text.
std::map<std::string, std::string> ReadBack(const std::string& text) {
  std::map<std::string, std::string> out;
  try {
    const YAML::Node root = YAML::Load(text);
    Check(root.IsMap(), "the sandbox file is not a mapping");
    for (const auto& entry : root) out[entry.first.as<std::string>()] = entry.second.as<std::string>();
  } catch (const YAML::Exception& e) {
    Fail(std::string("the sandbox file does not read back: ") + e.what() + "\n" + text);
  }
  return out;
}

// YAML text is Unicode: a field that is not UTF-8 cannot come back byte for byte from
// any reader, only the file must still read.
bool ValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

}  // namespace
}  // namespace tavro::fuzz

// Any bytes as a project file: an error or a record, and a record written out again
// reads back as the same record.
TAVRO_FUZZ_TARGET(tavro_config) {
  using namespace tavro;
  auto config = sdk::DecodeTavroConfigYAML(data);
  if (!config) return;
  const std::string written = sdk::EncodeYAML(*config);
  auto again = sdk::DecodeTavroConfigYAML(written);
  fuzz::Check(again.has_value(), "a written project file does not read back: " +
                                     (again ? std::string() : again.error().Message()) + "\n" + written);
  fuzz::Check(*again == *config, "a project file changed when written and read back:\n" + written);
}

// Whatever text a server gives for the VM's fields, .sandbox.yaml holds it exactly.
TAVRO_FUZZ_TARGET(sandbox_file) {
  using namespace tavro;
  fuzz::Input in(data);
  const std::uint8_t optionals = in.Byte();
  cli::SandboxFileData fields;
  fields.PublicID = in.Piece();
  fields.JobGroupID = in.Piece();
  fields.URL = in.Piece();
  fields.Dataset = in.Piece();
  fields.TavroConfigPath = in.Piece();
  if (optionals & 1) fields.ArtifactID = std::string(in.Piece());
  if (optionals & 2) fields.Version = std::string(in.Piece());
  fields.SSHHost = in.Piece();
  fields.SSHConfigPath = in.Piece();
  fields.SSHPrivateKeyPath = in.Rest();

  const std::string text = cli::EncodeSandboxFile(fields);
  const auto read = fuzz::ReadBack(text);
  const std::map<std::string, std::string*> expected = {
      {"public_id", &fields.PublicID},       {"job_group_id", &fields.JobGroupID},
      {"url", &fields.URL},                  {"dataset", &fields.Dataset},
      {"tavro_config_path", &fields.TavroConfigPath}, {"ssh_host", &fields.SSHHost},
      {"ssh_config_path", &fields.SSHConfigPath},     {"ssh_private_key_path", &fields.SSHPrivateKeyPath},
  };
  for (const auto& [key, value] : expected) {
    const auto found = read.find(key);
    fuzz::Check(found != read.end(), "sandbox file key " + key + " is missing:\n" + text);
    if (fuzz::ValidUtf8(*value)) {
      fuzz::Check(found->second == *value, "sandbox file key " + key + " reads back wrong:\n" + text);
    }
  }
  fuzz::Check(read.contains("artifact_id") == fields.ArtifactID.has_value(), "artifact_id present or not wrongly");
  fuzz::Check(read.contains("version") == fields.Version.has_value(), "version present or not wrongly");
  if (fields.ArtifactID && fuzz::ValidUtf8(*fields.ArtifactID)) {
    fuzz::Check(read.at("artifact_id") == *fields.ArtifactID, "artifact_id reads back wrong");
  }
  if (fields.Version && fuzz::ValidUtf8(*fields.Version)) {
    fuzz::Check(read.at("version") == *fields.Version, "version reads back wrong");
  }
}
