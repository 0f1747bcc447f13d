// The Hub, catalogue and environment services against a real HTTPS server on loopback.

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "sdk/client/client.hpp"
#include "support/hub_server.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {
namespace {

class HubServicesTest : public ::testing::Test {
 protected:
  HubServer server_;
  TempDir work_;
  // Members are built in declaration order, so `server_` exists before `ca_` reads its certificate
  // path and before `client_` reads its base URL, and `cwd_` is switched before any call writes
  // the log. Destruction runs in reverse: the client goes first, then the environment and working
  // directory are restored, and the server stops last.
  ScopedCwd cwd_{work_.path()};  // the client's API lines land here
  // Points the client's trust at the loopback server's own certificate so the TLS check passes.
  // The CA-bundle test removes this value to show the call fails without it.
  ScopedEnv ca_{"TAVRO_CA_BUNDLE", server_.CertPath()};
  // The API base deliberately differs from the Hub base: Hub calls must not use it.
  std::shared_ptr<const sdk::TavroClient> client_ =
      sdk::NewClient("test-api-key", {sdk::WithBaseURL(server_.BaseURL()), sdk::WithHubBaseURL(server_.BaseURL()),
                                      sdk::WithRetryConfig({0, std::chrono::milliseconds(0)})});
  // One default context is passed to every call in a test.
  base::Context ctx_;

  // Returns a copy of the newest request the server recorded. If nothing was recorded, it adds a
  // non-fatal failure and returns an empty `SeenRequest`, so the caller's comparisons fail instead
  // of calling `back()` on an empty vector.
  HubServer::SeenRequest LastRequest() const {
    auto seen = server_.Requests();
    EXPECT_FALSE(seen.empty());
    return seen.empty() ? HubServer::SeenRequest{} : seen.back();
  }
};

TEST_F(HubServicesTest, GiteaOperationsDecodeTheHubAnswers) {
  // The password holds '@', ':', '/', '%' and a blank, so the comparison below shows the
  // credentials come back verbatim, neither URL-decoded nor split.
  server_.SetCredentials({"dev", "p@ss:w/rd %", "acme"});
  // Simulator 9 has no organisation or repository name and `has_repo` false, so its decoding is
  // checked with empty strings.
  server_.SetSimulators({{7, "espocrm", true, "acme", "espocrm"}, {9, "Bugsink", false, "", ""}});
  sdk::GiteaRepository repo{"espocrm", "acme/espocrm", "https://hub/acme/espocrm.git", "git@hub:acme/espocrm.git",
                            "CRM", true, true};
  // The server answers both the GET and the POST for simulator 7 with this repository.
  server_.SetRepository(7, repo);

  auto creds = client_->Gitea.GetCredentials(ctx_);
  ASSERT_TRUE(creds) << creds.error().Message();
  EXPECT_EQ(*creds, (sdk::GiteaCredentials{"dev", "p@ss:w/rd %", "acme"}));
  // Each `LastRequest` call copies the whole request list, so these two checks read the same entry
  // twice.
  EXPECT_EQ(LastRequest().path, "/gitea/credentials");
  EXPECT_EQ(LastRequest().method, "GET");

  auto sims = client_->Gitea.ListSimulators(ctx_);
  ASSERT_TRUE(sims) << sims.error().Message();
  ASSERT_EQ(sims->size(), 2u);
  // Checking the second entry also shows the list keeps the server's order.
  EXPECT_EQ((*sims)[1], (sdk::GiteaSimulator{9, "Bugsink", false, "", ""}));

  auto got = client_->Gitea.GetSimulatorRepository(ctx_, 7);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, repo);
  EXPECT_EQ(LastRequest().path, "/gitea/simulators/7/repo");

  auto created = client_->Gitea.CreateSimulatorRepository(ctx_, 7);  // answered 201
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_EQ(*created, repo);
  // Taken once because four checks read it; later calls would not change it here.
  const auto post = LastRequest();
  EXPECT_EQ(post.method, "POST");
  // The POST sends no body, yet it still carries the JSON content type and the API key header.
  EXPECT_EQ(post.body, "");
  EXPECT_EQ(post.Header("Content-Type"), "application/json");
  EXPECT_EQ(post.Header("X-API-Key"), "test-api-key");
}

// A refusal names its status and the start of its body: a page of HTML or a dump from a
// broken server is cut to a few hundred bytes, marked with an ellipsis.
TEST_F(HubServicesTest, GiteaStatusFailuresCarryStatusAndTheStartOfTheBody) {
  // 5000 bytes, far past the 300-byte cut checked below.
  const std::string long_body(5000, 'x');
  server_.Respond("GET", "/gitea/simulators/3/repo", 404, R"({"detail":"no repo"})");
  server_.Respond("POST", "/gitea/simulators/3/repo", 409, R"({"detail":"exists"})");
  server_.Respond("GET", "/gitea/credentials", 403, long_body);
  // A 302 with an empty body is reported as a failure carrying that status; the message then ends
  // right after "): ".
  server_.Respond("GET", "/gitea/simulators", 302, "");

  auto got = client_->Gitea.GetSimulatorRepository(ctx_, 3);
  ASSERT_FALSE(got);
  // A short body is quoted whole after the status.
  EXPECT_EQ(got.error().Message(), R"(API error (404): {"detail":"no repo"})");
  auto created = client_->Gitea.CreateSimulatorRepository(ctx_, 3);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().Message(), R"(API error (409): {"detail":"exists"})");
  auto creds = client_->Gitea.GetCredentials(ctx_);
  ASSERT_FALSE(creds);
  // Of the 5000 'x' bytes, exactly the first 300 are kept, followed by the single ellipsis
  // character "…".
  EXPECT_EQ(creds.error().Message(), "API error (403): " + long_body.substr(0, 300) + "…");
  auto sims = client_->Gitea.ListSimulators(ctx_);
  ASSERT_FALSE(sims);
  EXPECT_EQ(sims.error().Message(), "API error (302): ");
}

TEST_F(HubServicesTest, FirstJsonValueRuleDiffersBetweenOperations) {
  // The Hub operations and the catalogue list use the first JSON value of the body;
  // the versions call needs the body to be exactly one value.
  server_.Respond("GET", "/gitea/simulators", 200, R"([{"id":1,"name":"a","has_repo":true}] trailing)");
  // A second complete JSON value follows the array and is ignored by the catalogue list.
  server_.Respond("GET", "/simulator/list", 200, R"([{"id":4,"name":"calcom","enabled":true}] {"more":1})");
  server_.Respond("GET", "/simulator/calcom/versions", 200,
                  R"({"versions":[{"artifact_id":"a1","version":"v1","dataset":"d","created_at":"t"}]} trailing)");

  auto sims = client_->Gitea.ListSimulators(ctx_);
  ASSERT_TRUE(sims) << sims.error().Message();
  EXPECT_EQ(sims->at(0).Name, "a");
  auto list = client_->Simulator.List(ctx_);
  ASSERT_TRUE(list) << list.error().Message();
  EXPECT_EQ(list->at(0).ID, 4);
  // The JSON has no description key, so the field stays empty rather than becoming an empty
  // string.
  EXPECT_FALSE(list->at(0).Description.has_value());
  auto versions = client_->Simulator.GetVersions(ctx_, "calcom");
  // The same kind of trailing text fails here, because the versions body must be a single value.
  ASSERT_FALSE(versions);
  EXPECT_EQ(versions.error().Message().rfind("failed to decode response: ", 0), 0u) << versions.error().Message();
  // The decoder's own error is kept as the cause beneath the wrapping message.
  ASSERT_NE(versions.error().Cause(), nullptr);
}

TEST_F(HubServicesTest, CredentialsWithoutUserNameOrPasswordAreAnError) {
  const std::vector<std::pair<std::string, std::string>> answers = {
      {"{}", "incomplete credentials: the answer has no username"},
      {R"({"username":"","password":"pw","org_name":"acme"})", "incomplete credentials: the answer has no username"},
      {R"({"username":"dev","org_name":"acme"})", "incomplete credentials: the answer has no password"},
  };
  // Each pass replaces the canned answer on the same route before calling again.
  for (const auto& [body, error] : answers) {
    SCOPED_TRACE(body);
    server_.Respond("GET", "/gitea/credentials", 200, body);
    auto creds = client_->Gitea.GetCredentials(ctx_);
    ASSERT_FALSE(creds);
    EXPECT_EQ(creds.error().Message(), error);
  }
}

TEST_F(HubServicesTest, DecodingFailuresAreWrapped) {
  server_.Respond("GET", "/gitea/credentials", 200, "not json");
  // A JSON object where the list should be is a decoding failure, not an empty list.
  server_.Respond("GET", "/gitea/simulators", 200, R"({"id":1})");  // an object where a list belongs
  auto creds = client_->Gitea.GetCredentials(ctx_);
  ASSERT_FALSE(creds);
  // `rfind(prefix, 0) == 0` checks that the message starts with the prefix, because the decoder's
  // own text follows it.
  EXPECT_EQ(creds.error().Message().rfind("failed to decode response: invalid JSON", 0), 0u) << creds.error().Message();
  auto sims = client_->Gitea.ListSimulators(ctx_);
  ASSERT_FALSE(sims);
  EXPECT_EQ(sims.error().Message().rfind("failed to decode response: ", 0), 0u) << sims.error().Message();
}

// The catalogue messages hold only the status and drop the body, unlike the Gitea ones, which
// quote the body.
TEST_F(HubServicesTest, CatalogueCallsUseTheApiBaseAndReportOnlyTheStatus) {
  server_.Respond("GET", "/simulator/list", 403, R"({"detail":"forbidden"})");
  server_.Respond("GET", "/simulator/calcom/versions", 404, "gone");
  // The route is registered under the decoded name; the encoded form the client actually sent is
  // checked through `target` below.
  server_.Respond("GET", "/simulator/org/app?x y/versions", 200,
                  R"({"versions":[{"artifact_id":"a1","version":"v1","dataset":"d","created_at":"2025-01-01"}]})");

  auto list = client_->Simulator.List(ctx_);
  ASSERT_FALSE(list);
  // The body "forbidden" does not appear in the message.
  EXPECT_EQ(list.error().Message(), "unexpected status code: 403");
  auto missing = client_->Simulator.GetVersions(ctx_, "calcom");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "unexpected status code: 404");

  // A name with "/", "?" or a blank stays one path segment.
  auto versions = client_->Simulator.GetVersions(ctx_, "org/app?x y");
  ASSERT_TRUE(versions) << versions.error().Message();
  ASSERT_EQ(versions->size(), 1u);
  EXPECT_EQ(versions->at(0), (sdk::SimulatorVersion{"a1", "v1", "d", "2025-01-01"}));
  // "/" becomes %2F, "?" becomes %3F and the blank becomes %20, all under the API base's "/api"
  // path.
  EXPECT_EQ(LastRequest().target, "/api/simulator/org%2Fapp%3Fx%20y/versions");
  // An empty query shows the "?" in the name did not start a query string.
  EXPECT_EQ(LastRequest().query, "");
}

TEST_F(HubServicesTest, GetStateSendsTheMergeFlagAndUnwrapsTheState) {
  // The state sits under `data.state`; the call returns that inner object's two members, "users"
  // and "ok".
  server_.Respond("GET", "/env/grp-1/state", 200, R"({"data":{"state":{"users":[1,2],"ok":true}}})");
  auto state = client_->Environment.GetState(ctx_, "grp-1", false);
  ASSERT_TRUE(state) << state.error().Message();
  EXPECT_EQ(state->size(), 2u);
  EXPECT_EQ(state->at("users"), sdk::AnyValue::parse("[1,2]"));
  // The flag is sent as the lowercase word "false" in the query string.
  EXPECT_EQ(LastRequest().query, "merge_mutations=false");

  ASSERT_TRUE(client_->Environment.GetState(ctx_, "grp-1", true));
  EXPECT_EQ(LastRequest().query, "merge_mutations=true");
}

TEST_F(HubServicesTest, GetStateWithoutStateIsEmpty) {
  // The four shapes are: state null, data null, data absent, and the whole body null. Each must
  // give an empty map rather than an error.
  for (const std::string body : {R"({"data":{"state":null}})", R"({"data":null})", R"({})", "null"}) {
    SCOPED_TRACE(body);
    server_.Respond("GET", "/env/g/state", 200, body);
    auto state = client_->Environment.GetState(ctx_, "g", false);
    ASSERT_TRUE(state) << state.error().Message();
    EXPECT_TRUE(state->empty());
  }
}

TEST_F(HubServicesTest, GetStateFailures) {
  server_.Respond("GET", "/env/g/state", 404, "no env");
  auto missing = client_->Environment.GetState(ctx_, "g", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "API error (404): no env");

  // A state that is an array rather than an object cannot be decoded into the map.
  server_.Respond("GET", "/env/g/state", 200, R"({"data":{"state":[1]}})");
  auto wrong = client_->Environment.GetState(ctx_, "g", false);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Message().rfind("failed to decode response: ", 0), 0u) << wrong.error().Message();
}

TEST_F(HubServicesTest, EachCallLeavesOneApiLineInTheWorkingDirectory) {
  server_.SetCredentials({"dev", "secret", "acme"});
  ASSERT_TRUE(client_->Gitea.GetCredentials(ctx_));
  // The log is written under this name into the working directory that `cwd_` switched to.
  auto log = base::ReadFile(work_.Path("tavro_error.log"));
  ASSERT_TRUE(log);
  // Only the part after the bracketed prefix is checked: method, full path with "/api", and
  // status, ending in a newline.
  EXPECT_NE(log->find("] API: GET /api/gitea/credentials - STATUS: 200\n"), std::string::npos) << *log;
  // The password from the answer must not reach the log.
  EXPECT_EQ(log->find("secret"), std::string::npos);
}

// Runs without the fixture, so there is no server and no CA bundle.
TEST(HubServicesErrors, ExchangeAndRequestBuildingFailures) {
  TempDir work;
  // Moves the log the client writes into the temporary directory.
  ScopedCwd cwd(work.path());
  // Nothing listens on port 1 of the loopback address.
  auto unreachable = sdk::NewClient("k", {sdk::WithBaseURL("https://127.0.0.1:1/api"),
                                          sdk::WithHubBaseURL("https://127.0.0.1:1/api"),
                                          sdk::WithRetryConfig({0, std::chrono::milliseconds(0)})});
  const base::Context ctx;
  auto creds = unreachable->Gitea.GetCredentials(ctx);
  ASSERT_FALSE(creds);
  // A connection that cannot be made is reported under "request failed: ", and the transport error
  // is kept as the cause.
  EXPECT_EQ(creds.error().Message().rfind("request failed: ", 0), 0u) << creds.error().Message();
  ASSERT_NE(creds.error().Cause(), nullptr);
  auto state = unreachable->Environment.GetState(ctx, "g", false);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().Message().rfind("request failed: ", 0), 0u);

  // A base URL that is no URL: the Hub calls pass the client's error on as it is, the
  // state call wraps it once more.
  auto broken = sdk::NewClient("k", {sdk::WithBaseURL("::not a url"), sdk::WithHubBaseURL("::not a url")});
  auto hub = broken->Gitea.ListSimulators(ctx);
  ASSERT_FALSE(hub);
  // The request could not be built from the base URL, so nothing was sent.
  EXPECT_EQ(hub.error().Message().rfind("failed to create request: ", 0), 0u) << hub.error().Message();
  auto env = broken->Environment.GetState(ctx, "g", true);
  ASSERT_FALSE(env);
  // The prefix appears twice: once from the client and once more from the state call's own wrap.
  EXPECT_EQ(env.error().Message().rfind("failed to create request: failed to create request: ", 0), 0u)
      << env.error().Message();
}

// TAVRO_CA_BUNDLE adds certificates to the system's store for the TLS check; the check
// itself stays, and a bundle that cannot be used is said to be the cause.
TEST_F(HubServicesTest, TheCABundleAddsTrustAndABrokenOneIsNamed) {
  {
    // Unsets the bundle only until this block ends, after which the fixture's value comes back.
    ScopedEnv none("TAVRO_CA_BUNDLE", std::nullopt);
    auto unknown = client_->Gitea.GetCredentials(ctx_);
    ASSERT_FALSE(unknown);
    // Without a bundle the TLS check fails against the server's own certificate, and the error
    // does not blame the variable.
    EXPECT_EQ(unknown.error().Message().find("TAVRO_CA_BUNDLE"), std::string::npos) << unknown.error().Message();
  }
  // `Write` returns the full path of the file it created.
  const std::string garbage = work_.Write("not-a-bundle.pem", "no certificate here\n");
  ScopedEnv broken("TAVRO_CA_BUNDLE", garbage);
  auto refused = client_->Gitea.GetCredentials(ctx_);
  ASSERT_FALSE(refused);
  // The message names both the variable and the file that could not be read as PEM.
  EXPECT_NE(refused.error().Message().find("TAVRO_CA_BUNDLE " + garbage + " could not be loaded as PEM certificates"),
            std::string::npos)
      << refused.error().Message();
  // Covers both failed calls: neither the unset nor the broken bundle let an HTTP request through.
  EXPECT_TRUE(server_.Requests().empty()) << "nothing goes out over an unchecked connection";
}

}  // namespace
}  // namespace tavro::testing
