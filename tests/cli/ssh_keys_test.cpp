// Key pairs, checked by OpenSSH's own ssh-keygen.

#include "cli/utils/ssh_keys.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string KeygenOutput(const std::vector<std::string>& args) {
  base::Command cmd;
  cmd.args = {"ssh-keygen"};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.capture = base::Capture::kSeparate;
  auto r = base::Run(cmd);
  EXPECT_TRUE(r.has_value());
  if (!r) return "";
  EXPECT_TRUE(r->status.Success()) << base::Join(args, " ") << ": " << r->error_output;
  return base::Trim(r->output);
}

class SSHKeysTest : public ::testing::Test {
 protected:
  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path()};
};

TEST_F(SSHKeysTest, KeyPairIsReadByOpenSSH) {
  auto pair = cli::GenerateSSHKeyPair(3);
  ASSERT_TRUE(pair.has_value()) << pair.error().Message();
  const std::string private_path = home_.Path(".tavro/ssh_3_key");
  EXPECT_EQ(pair->private_key_path, private_path);

  const auto words = base::Fields(pair->public_key);
  ASSERT_EQ(words.size(), 3u) << pair->public_key;
  EXPECT_EQ(words[0], "ssh-ed25519");
  EXPECT_EQ(words[2], "tavro-sandbox-3");
  EXPECT_EQ(base::ReadFile(private_path + ".pub").value_or(""), pair->public_key + "\n");

  // ssh-keygen parses our private key (check values, padding, comment) back to our line.
  EXPECT_EQ(KeygenOutput({"-y", "-f", private_path}), pair->public_key);
  const std::string from_private = KeygenOutput({"-l", "-f", private_path});
  const std::string from_public = KeygenOutput({"-l", "-f", private_path + ".pub"});
  EXPECT_EQ(from_private, from_public);
  EXPECT_TRUE(from_public.starts_with("256 SHA256:")) << from_public;
  EXPECT_TRUE(from_public.ends_with(" tavro-sandbox-3 (ED25519)")) << from_public;

  const std::string pem = base::ReadFile(private_path).value_or("");
  EXPECT_TRUE(pem.starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
  EXPECT_TRUE(pem.ends_with("\n-----END OPENSSH PRIVATE KEY-----\n"));
  for (const auto& line : base::Split(pem, "\n")) EXPECT_LE(line.size(), 70u) << line;

  const mode_t umask = base::CurrentUmask();
  EXPECT_EQ(ModeOf(home_.Path(".tavro")), 0700 & ~umask);
  EXPECT_EQ(ModeOf(private_path), 0600 & ~umask);
  EXPECT_EQ(ModeOf(private_path + ".pub"), 0644 & ~umask);
}

TEST_F(SSHKeysTest, ANumberGivenOutAgainGetsNewKeysAndForgetsTheOldHost) {
  auto first = cli::GenerateSSHKeyPair(1);
  ASSERT_TRUE(first.has_value());
  const std::string known_hosts = home_.Write(".tavro/ssh_1_known_hosts", "[localhost]:2201 ssh-ed25519 AAAA\n");
  EXPECT_EQ(cli::KnownHostsPathFor(first->private_key_path), known_hosts);

  auto second = cli::GenerateSSHKeyPair(1);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(first->public_key, second->public_key);
  EXPECT_EQ(KeygenOutput({"-y", "-f", second->private_key_path}), second->public_key);
  EXPECT_FALSE(base::Exists(known_hosts));
}

TEST_F(SSHKeysTest, CleanupRemovesThePairAndToleratesMissingFiles) {
  auto pair = cli::GenerateSSHKeyPair(5);
  ASSERT_TRUE(pair.has_value());
  home_.Write(".tavro/ssh_5_known_hosts", "x\n");
  home_.Write(".tavro/ssh_5.proxyauth", "proxy_user = vm@22\n", 0600);
  EXPECT_EQ(cli::ProxyAuthPathFor(pair->private_key_path), home_.Path(".tavro/ssh_5.proxyauth"));
  ASSERT_TRUE(cli::CleanupSSHKeyPair(pair->private_key_path).has_value());
  for (const char* name :
       {".tavro/ssh_5_key", ".tavro/ssh_5_key.pub", ".tavro/ssh_5_known_hosts", ".tavro/ssh_5.proxyauth"}) {
    EXPECT_FALSE(base::Exists(home_.Path(name))) << name;
  }
  EXPECT_TRUE(cli::CleanupSSHKeyPair(pair->private_key_path).has_value());
  EXPECT_TRUE(cli::CleanupSSHKeyPair("").has_value());
}

TEST_F(SSHKeysTest, UnwritableKeyDirectoryIsReported) {
  home_.Write(".tavro", "a file where the directory should be");
  auto pair = cli::GenerateSSHKeyPair(1);
  ASSERT_FALSE(pair.has_value());
  EXPECT_TRUE(pair.error().Message().starts_with("failed to create .tavro directory: ")) << pair.error().Message();
}

}  // namespace
}  // namespace tavro::testing
