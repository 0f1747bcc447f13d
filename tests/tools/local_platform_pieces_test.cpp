// Pieces of the local platform that decide what it answers, checked without servers.

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "local-platform/connect_proxy.hpp"
#include "local-platform/failure_script.hpp"
#include "local-platform/options.hpp"
#include "local-platform/random_ids.hpp"
#include "local-platform/request_log.hpp"
#include "local-platform/seed.hpp"
#include "local-platform/tls_cert.hpp"
#include "local-platform/vm_machine.hpp"
#include "support/temp_env.hpp"

namespace tavro::local_platform {
namespace {

using testing::TempDir;

TEST(FailureScriptTest, FindsFailWordsInAliasAndDataset) {
  // Each case parses one alias and dataset pair and asks about a single point. The status is only
  // checked when the point is expected.
  struct Case {
    std::vector<std::string_view> texts;
    FailPoint point;
    bool found;
    int status;  // expected Status(point, 400) when found
  };
  const Case cases[] = {
      {{"My Sim fail-root", "base"}, FailPoint::kRoot, true, 400},
      {{"demo", "base-fail-setup"}, FailPoint::kSetup, true, 400},
      {{"x fail-setup-500", ""}, FailPoint::kSetup, true, 500},
      // A longer point is not mistaken for its prefix, nor the prefix for it.
      {{"fail-provision-stall", ""}, FailPoint::kProvision, false, 0},
      {{"fail-provision-stall", ""}, FailPoint::kProvisionStall, true, 400},
      {{"fail-worker-run", ""}, FailPoint::kWorker, false, 0},
      {{"", "shop-fail-snapshot-stall"}, FailPoint::kSnapshotStall, true, 400},
      {{"", "shop-fail-snapshot-stall"}, FailPoint::kSnapshot, false, 0},
      {{"", "ckpt-fail-checkpoint-stall"}, FailPoint::kCheckpointStall, true, 400},
      {{"", "base-fail-setup-run"}, FailPoint::kSetup, false, 0},
      {{"", "base-fail-setup-run"}, FailPoint::kSetupRun, true, 400},
      {{"fail-root-error", ""}, FailPoint::kRoot, false, 0},
      // A word must start after a non-alphanumeric character.
      {{"nofail-setup", ""}, FailPoint::kSetup, false, 0},
      {{"fail_setup", ""}, FailPoint::kSetup, false, 0},
      {{"fail-setup-50", ""}, FailPoint::kSetup, false, 0},
      {{"", "fail-docker-login"}, FailPoint::kDockerLogin, true, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.texts[0]) + " | " + std::string(c.texts[1]));
    // Both texts are searched, and a word in either one counts, as in the second and seventh
    // cases.
    const auto script = FailureScript::Parse({c.texts[0], c.texts[1]});
    EXPECT_EQ(script.Has(c.point), c.found);
    if (c.found) {
      // With no numeric suffix, Status returns the default it is given (400). "fail-setup-500"
      // yields 500 instead.
      EXPECT_EQ(script.Status(c.point, 400), c.status);
    }
  }
  // In With, the later script's "fail-setup-503" replaces the plain "fail-setup", so Status gives
  // 503. Words keeps only the two later words, in that order.
  const auto merged = FailureScript::Parse({"fail-setup"}).With(FailureScript::Parse({"fail-setup-503 fail-snapshot"}));
  EXPECT_EQ(merged.Status(FailPoint::kSetup, 400), 503);
  EXPECT_EQ(merged.Words(), (std::vector<std::string>{"fail-setup-503", "fail-snapshot"}));
}

TEST(CommandLineTest, DurationsAndOptions) {
  EXPECT_EQ(ParseDuration("250ms").value(), std::chrono::milliseconds(250));
  EXPECT_EQ(ParseDuration("3s").value(), std::chrono::milliseconds(3000));
  // A bare number means seconds, so "1.5" becomes 1500 ms.
  EXPECT_EQ(ParseDuration("1.5").value(), std::chrono::milliseconds(1500));
  EXPECT_EQ(ParseDuration("2m").value(), std::chrono::minutes(2));
  EXPECT_EQ(ParseDuration("0").value(), std::chrono::milliseconds(0));
  // Rejected: empty, a unit with no number, a negative value, an unknown unit, a value too large
  // ("1e400") and nan.
  for (const char* bad : {"", "s", "-1s", "3x", "1e400", "nan"}) EXPECT_FALSE(ParseDuration(bad)) << bad;

  // A value may follow as the next argument or after '='. --no-mariadb clears mariadb while
  // postgres keeps its default of true.
  auto cl = ParseCommandLine({"--state", "/tmp/x", "--idle-timeout=500ms", "--api-port", "8123", "--no-mariadb"});
  ASSERT_TRUE(cl) << cl.error().Message();
  EXPECT_EQ(cl->platform.state_dir, "/tmp/x");
  EXPECT_EQ(cl->platform.idle_timeout, std::chrono::milliseconds(500));
  EXPECT_EQ(cl->platform.api_port, 8123);
  EXPECT_FALSE(cl->platform.mariadb);
  EXPECT_TRUE(cl->platform.postgres);

  // With no arguments, the missing --state is reported with this exact message.
  EXPECT_EQ(ParseCommandLine({}).error().Message(), "--state DIR is required");
  EXPECT_EQ(ParseCommandLine({"--state", "x", "--bogus"}).error().Message(), "unknown option: --bogus");
  // A port above 65535, --state with no value, and a hub user containing a space are all errors.
  EXPECT_FALSE(ParseCommandLine({"--state", "x", "--api-port", "70000"}));
  EXPECT_FALSE(ParseCommandLine({"--state"}));
  EXPECT_FALSE(ParseCommandLine({"--state", "x", "--hub-user", "a b"}));
}

TEST(ProxyCredentialsTest, BasicHeaderAndProxyUser) {
  std::string user, password;
  // "sbx-1@22:kavimlo" and a password that holds a colon.
  ASSERT_TRUE(ParseBasicCredentials("Basic c2J4LTFAMjI6a2F2aW1sbw==", user, password));
  EXPECT_EQ(user, "sbx-1@22");
  EXPECT_EQ(password, "kavimlo");
  // The scheme word matches regardless of case. The password is everything after the first colon,
  // so "u:p:q" gives "p:q".
  ASSERT_TRUE(ParseBasicCredentials("basic dTpwOnE=", user, password));  // "u:p:q"
  EXPECT_EQ(password, "p:q");
  // Rejected: empty, a scheme with no payload, another scheme, invalid base64, and one well-formed
  // base64 payload that the parser still refuses.
  for (const char* bad : {"", "Basic", "Bearer abc", "Basic !!!!", "Basic bm9jb2xvbg=="}) {
    EXPECT_FALSE(ParseBasicCredentials(bad, user, password)) << bad;
  }

  std::string id;
  int port = 0;
  ASSERT_TRUE(ParseProxyUser("sbx-1@22", id, port));
  EXPECT_EQ(id, "sbx-1");
  EXPECT_EQ(port, 22);
  // The split is at the last '@', so "odd@name@5432" keeps "odd@name" as the id.
  ASSERT_TRUE(ParseProxyUser("odd@name@5432", id, port));
  EXPECT_EQ(id, "odd@name");
  // Both parts must be non-empty, and the port must be plain digits in 1..65535. That rules out 0,
  // 65536, trailing letters and a leading plus.
  for (const char* bad : {"sbx-1", "@22", "sbx-1@", "sbx-1@0", "sbx-1@65536", "sbx-1@22x", "sbx-1@+22"}) {
    EXPECT_FALSE(ParseProxyUser(bad, id, port)) << bad;
  }
}

TEST(RequestLogTest, MasksCredentialsAndSecretValues) {
  TempDir dir;
  // The second argument lists secret values to mask wherever they appear, not just in known
  // fields.
  RequestLog log(dir.Path("requests.jsonl"), {"the-api-key", "hub:pass@word"});
  LoggedRequest r;
  r.server = "api";
  r.method = "POST";
  r.path = "/api/public-build/vm/create";
  r.headers = {{"X-API-Key", "the-api-key"}, {"Authorization", "Basic xyz"}, {"User-Agent", "the-api-key-agent"}};
  r.body = R"({"tavro_dataset_config":{"listeners":{"db":{"db_password":"pw1","db_user":"u"}}},)"
           R"("list":[{"db_password":"pw2"}],"note":"my hub:pass@word",)"
           R"("tavro_config":"listeners:\n    db:\n        db_password: pw3\n        db_user: u\n"})";
  r.status = 201;
  log.Append(r);
  r.body = std::string("\x00\x01binary", 8);
  log.Append(r);

  auto lines = log.Read();
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 2u);
  const Json& e = (*lines)[0];
  // Credential headers are masked whole; in User-Agent only the secret substring is replaced,
  // leaving "-agent".
  EXPECT_EQ(e["headers"]["X-API-Key"], "********");
  EXPECT_EQ(e["headers"]["Authorization"], "********");
  EXPECT_EQ(e["headers"]["User-Agent"], "********-agent");
  // db_password is masked at any depth, including inside arrays, while sibling fields such as
  // db_user are kept.
  EXPECT_EQ(e["body"]["tavro_dataset_config"]["listeners"]["db"]["db_password"], "********");
  EXPECT_EQ(e["body"]["tavro_dataset_config"]["listeners"]["db"]["db_user"], "u");
  EXPECT_EQ(e["body"]["list"][0]["db_password"], "********");
  EXPECT_EQ(e["body"]["note"], "my ********");
  // Inside the YAML text held in tavro_config, the password becomes the quoted '********' and the
  // rest of the text is unchanged.
  EXPECT_EQ(e["body"]["tavro_config"], "listeners:\n    db:\n        db_password: '********'\n        db_user: u\n");
  // Entries are numbered from 0.
  EXPECT_EQ(e["seq"], 0);
  // A body holding NUL bytes is logged only by its size, 8 bytes here.
  EXPECT_FALSE((*lines)[1].contains("body"));  // binary bodies only by size
  EXPECT_EQ((*lines)[1]["body_bytes"], 8);
  EXPECT_EQ(log.Read(1)->size(), 1u);

  // Searching the raw file, not the parsed entries, shows that no secret reached disk in any form.
  const std::string raw = base::ReadFile(dir.Path("requests.jsonl")).value();
  for (const char* secret : {"the-api-key", "pw1", "pw2", "pw3", "hub:pass@word"}) {
    EXPECT_EQ(raw.find(secret), std::string::npos) << secret;
  }
}

TEST(SeedTest, DefaultSeedAndRejectedSeeds) {
  const Seed& seed = DefaultSeed();
  int enabled = 0, disabled = 0, with_repo = 0;
  for (const auto& s : seed.simulators) {
    (s.item.Enabled ? enabled : disabled)++;
    with_repo += s.repo_files.has_value() ? 1 : 0;
  }
  // The default seed must hold enabled and disabled simulators, at least one with repository
  // files, and some artifacts.
  EXPECT_GT(enabled, 0);
  EXPECT_GT(disabled, 0);
  EXPECT_GT(with_repo, 0);
  EXPECT_FALSE(seed.artifacts.empty());

  struct Bad {
    const char* json;
    const char* message_part;
  };
  const Bad bad[] = {
      {R"({"simulators":[{"id":1,"name":"../x"}]})", "unsafe name"},
      {R"({"simulators":[{"id":1,"name":"a"},{"id":1,"name":"b"}]})", "appears twice"},
      {R"({"simulators":[{"id":1,"name":"a"},{"id":2,"name":"A"}]})", "appears twice"},
      {R"({"simulators":[{"id":0,"name":"a"}]})", "positive"},
      {R"({"simulators":[{"id":1,"name":"a","repo":{"files":{"../up":"x"}}}]})", "bad repository file"},
      {R"({"simulators":[{"id":1,"name":"a","repo":{"files":{".git/config":"x"}}}]})", "bad repository file"},
      {R"({"artifacts":[{"simulator":"nobody","artifact_id":"a1"}]})", "unknown simulator"},
      {R"([1,2])", "must be an object"},
      {R"({"simulators": )", "seed:"},
  };
  // Each bad seed must fail, and its message must contain the listed part. The cases cover a path
  // name, a repeated id, names differing only in case, a zero id, repo files that climb out or
  // land in .git, an artifact for an unknown simulator, a non-object top level, and truncated
  // JSON.
  for (const auto& b : bad) {
    auto r = ParseSeed(b.json);
    ASSERT_FALSE(r) << b.json;
    EXPECT_NE(r.error().Message().find(b.message_part), std::string::npos) << r.error().Message();
  }
}

TEST(PublicKeyLineTest, OnlyPlainKeysAreAuthorized) {
  const std::string key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGUUb5H0no8M3O5eRObHhczcm8C3cCxjG21ZNSN+3EDw";
  // A key is accepted alone or followed by a trailing comment word.
  EXPECT_TRUE(IsPlainPublicKeyLine(key));
  EXPECT_TRUE(IsPlainPublicKeyLine(key + " tavro-sandbox-1"));
  // Options in front of a key, or a second line, would change what the key may do.
  EXPECT_FALSE(IsPlainPublicKeyLine("command=\"sh\" " + key));
  EXPECT_FALSE(IsPlainPublicKeyLine(key + "\nssh-ed25519 AAAA other"));
  // A key type with no key data, a non-base64 character and an empty line are all refused.
  EXPECT_FALSE(IsPlainPublicKeyLine("ssh-ed25519"));
  EXPECT_FALSE(IsPlainPublicKeyLine("ssh-ed25519 not*base64"));
  EXPECT_FALSE(IsPlainPublicKeyLine(""));
}

TEST(SecretsTest, HubPasswordNeedsEscapingInURLs) {
  // Each of 20 fresh passwords must contain every one of @ / % : # and must not start with '@', so
  // any URL carrying one has to escape it.
  for (int i = 0; i < 20; ++i) {
    const std::string pw = NewHubPassword();
    for (char c : std::string("@/%:#")) EXPECT_NE(pw.find(c), std::string::npos) << pw;
    EXPECT_NE(pw[0], '@');
  }
  // Two calls give different passwords.
  EXPECT_NE(NewHubPassword(), NewHubPassword());
  EXPECT_TRUE(SecretEquals("abc", "abc"));
  EXPECT_FALSE(SecretEquals("abc", "abd"));
  // A length difference alone makes the secrets unequal.
  EXPECT_FALSE(SecretEquals("abc", "abcd"));
}

TEST(TlsCertTest, MadeOnceAndKept) {
  TempDir dir;
  // The first call creates the certificate and key under the tls directory.
  auto first = EnsureSelfSignedCert(dir.Path("tls"));
  ASSERT_TRUE(first) << first.error().Message();
  const std::string cert = base::ReadFile(first->cert_path).value();
  EXPECT_NE(cert.find("BEGIN CERTIFICATE"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(first->key_path.c_str(), &st), 0);
  // The key file must be readable and writable by its owner only (mode 0600).
  EXPECT_EQ(st.st_mode & 0777, 0600);
  auto second = EnsureSelfSignedCert(dir.Path("tls"));
  ASSERT_TRUE(second);
  // A second call on the same directory reuses the pair, so the certificate text is unchanged.
  EXPECT_EQ(base::ReadFile(second->cert_path).value(), cert);
  // A broken pair is replaced.
  ASSERT_TRUE(base::WriteFile(first->key_path, "garbage", 0600));
  // After the key is overwritten with garbage, the next call produces a certificate whose text
  // differs from the first one.
  auto third = EnsureSelfSignedCert(dir.Path("tls"));
  ASSERT_TRUE(third);
  EXPECT_NE(base::ReadFile(third->cert_path).value(), cert);
}

}  // namespace
}  // namespace tavro::local_platform
