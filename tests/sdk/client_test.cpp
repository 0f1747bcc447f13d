// The API client against a real HTTP server on loopback.

#include "sdk/client/client.hpp"
#include "sdk/utils/network.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_env.hpp"

namespace tavro::sdk {
namespace {

using namespace std::chrono_literals;
using tavro::testing::ScopedCwd;
using tavro::testing::ScopedEnv;
using tavro::testing::TempDir;

struct SeenRequest {
  std::string method;
  std::string path;
  std::string query;
  std::string body;
  httplib::Headers headers;
};

// An HTTP server on a free loopback port that records what it receives and answers
// through a handler the test sets.
class ApiServer {
 public:
  using Handler = std::function<void(int attempt, const httplib::Request&, httplib::Response&)>;

  explicit ApiServer(Handler handler) : handler_(std::move(handler)) {
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      int attempt = 0;
      {
        std::lock_guard lock(mu_);
        std::string query;
        for (const auto& [k, v] : req.params) query += (query.empty() ? "" : "&") + k + "=" + v;
        seen_.push_back({req.method, req.path, query, req.body, req.headers});
        attempt = static_cast<int>(seen_.size()) - 1;
      }
      handler_(attempt, req, res);
    };
    server_.Get(".*", record);
    server_.Post(".*", record);
    server_.Delete(".*", record);
    server_.Put(".*", record);
    server_.Patch(".*", record);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ApiServer() {
    server_.stop();
    thread_.join();
  }

  std::string URL(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<SeenRequest> Seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  Handler handler_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<SeenRequest> seen_;
};

// A client whose waits are recorded instead of slept.
struct TestClient {
  std::vector<std::chrono::milliseconds> waits;
  std::shared_ptr<const TavroClient> client;

  TestClient(const std::string& base, std::vector<ClientOption> extra = {}) {
    std::vector<ClientOption> options = {
        WithBaseURL(base), WithHubBaseURL(base),
        WithSleeper([this](const base::Context&, std::chrono::milliseconds d) { waits.push_back(d); })};
    options.insert(options.end(), extra.begin(), extra.end());
    client = NewClient("key-123", options);
  }
};

std::vector<std::string> LogLines(const TempDir& dir) {
  auto text = base::ReadFile(dir.Path("tavro_error.log"));
  if (!text) return {};
  auto lines = base::Split(*text, "\n");
  lines.pop_back();
  return lines;
}

// "[2025-12-23 04:28:21] API: ..." → the part after the timestamp.
std::string WithoutTimestamp(const std::string& line) {
  EXPECT_EQ(line.size() > 22 && line[0] == '[' && line[20] == ']', true) << line;
  return line.substr(22);
}

class ClientTest : public ::testing::Test {
 protected:
  TempDir work_;
  ScopedCwd cwd_{work_.path()};
};

TEST_F(ClientTest, RetriesServerErrorsWithGrowingWaitsThenReturnsTheAnswer) {
  ApiServer server([](int attempt, const httplib::Request&, httplib::Response& res) {
    if (attempt < 3) {
      res.status = 503;
      res.set_content("busy", "text/plain");
    } else {
      res.set_content(R"({"ok":true})", "application/json");
    }
  });
  TestClient tc(server.URL("/api"));
  auto req = tc.client->NewRequest({}, "GET", "/simulator/list?x=1", std::nullopt);
  ASSERT_TRUE(req);
  auto res = tc.client->Do(*req);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->ReadAll().value(), R"({"ok":true})");
  EXPECT_EQ(server.Seen().size(), 4u);
  EXPECT_EQ(tc.waits, (std::vector<std::chrono::milliseconds>{1000ms, 2000ms, 3000ms}));
  const auto lines = LogLines(work_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(WithoutTimestamp(lines[0]), "API: GET /api/simulator/list - STATUS: 200");
}

TEST_F(ClientTest, ClientErrorsReturnAtOnce) {
  ApiServer server([](int, const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no such thing", "text/plain");
  });
  TestClient tc(server.URL("/api"));
  auto res = tc.client->Do(*tc.client->NewRequest({}, "DELETE", "/public-build/vm/abc", std::nullopt));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->ReadAll().value(), "no such thing");
  EXPECT_EQ(server.Seen().size(), 1u);
  EXPECT_TRUE(tc.waits.empty());
  const auto lines = LogLines(work_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(WithoutTimestamp(lines[0]), "API: DELETE /api/public-build/vm/abc - STATUS: 404");
}

TEST_F(ClientTest, PersistentServerErrorsComeBackAsTheLastResponse) {
  ApiServer server([](int attempt, const httplib::Request&, httplib::Response& res) {
    res.status = 502;
    res.set_content("bad gateway " + std::to_string(attempt), "text/plain");
  });
  TestClient tc(server.URL("/api"), {WithRetryConfig({.MaxRetries = 3, .RetryDelay = 7ms})});
  auto res = tc.client->Do(*tc.client->NewRequest({}, "GET", "/env/g1/state", std::nullopt));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 502);
  EXPECT_EQ(res->ReadAll().value(), "bad gateway 3");
  EXPECT_EQ(server.Seen().size(), 4u);
  EXPECT_EQ(tc.waits, (std::vector<std::chrono::milliseconds>{7ms, 14ms, 21ms}));
  const auto lines = LogLines(work_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(WithoutTimestamp(lines[0]), "API: GET /api/env/g1/state - ERROR: request failed after retries");
}

TEST_F(ClientTest, PostBodyIsSentInFullOnEveryAttempt) {
  const std::string body = R"({"alias":")" + std::string(5000, 'x') + R"("})";
  ApiServer server([](int attempt, const httplib::Request&, httplib::Response& res) {
    res.status = attempt == 0 ? 503 : 201;
  });
  TestClient tc(server.URL("/api"));
  auto res = tc.client->Do(*tc.client->NewRequest({}, "POST", "/public-build/vm/create", body));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 201);
  const auto seen = server.Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body, body);
  EXPECT_EQ(seen[1].body, body);
}

TEST_F(ClientTest, AChangeIsNotSentAgainOnceTheServerMayHaveActedOnIt) {
  // Each server error is the answer to a request that may have been carried out.
  for (const int status : {500, 502, 504}) {
    SCOPED_TRACE(status);
    ApiServer server([status](int, const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content("failed", "text/plain");
    });
    TestClient tc(server.URL("/api"));
    for (const char* method : {"POST", "PUT", "PATCH"}) {
      auto res = tc.client->Do(*tc.client->NewRequest({}, method, "/public-build/vm/create", "{}"));
      ASSERT_TRUE(res) << res.error().Message();
      EXPECT_EQ(res->status, status);
      EXPECT_EQ(res->ReadAll().value(), "failed");
    }
    EXPECT_EQ(server.Seen().size(), 3u);
    EXPECT_TRUE(tc.waits.empty());
  }
  const auto lines = LogLines(work_);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(WithoutTimestamp(lines[0]), "API: POST /api/public-build/vm/create - STATUS: 500");
}

// Answers each connection with `answer` once the request's head has arrived (an empty
// answer closes the connection without a word); counts the connections.
class RawHttpServer {
 public:
  explicit RawHttpServer(std::function<void(int fd)> answer)
      : answer_(std::move(answer)), server_([this](testing::Socket conn, int) {
          ++connections_;
          std::string head;
          while (head.find("\r\n\r\n") == std::string::npos) {
            const std::string more = testing::ReceiveUpTo(conn.fd(), 1, 2s);
            if (more.empty()) return;
            head += more;
          }
          answer_(conn.fd());
        }) {}
  std::string URL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + path;
  }
  int Connections() const { return connections_; }

 private:
  std::function<void(int)> answer_;
  std::atomic<int> connections_{0};
  testing::LoopbackServer server_;
};

TEST_F(ClientTest, AConnectionLostAfterTheRequestRepeatsOnlyWhatChangesNothing) {
  RawHttpServer server([](int) {});  // reads the request, then hangs up
  TestClient tc(server.URL("/api"));
  auto create = tc.client->Do(*tc.client->NewRequest({}, "POST", "/public-build/vm/create", "{}"));
  ASSERT_FALSE(create);
  EXPECT_EQ(server.Connections(), 1);
  auto list = tc.client->Do(*tc.client->NewRequest({}, "GET", "/simulator/list", std::nullopt));
  ASSERT_FALSE(list);
  EXPECT_EQ(server.Connections(), 5);
  EXPECT_EQ(tc.waits.size(), 3u);
}

TEST_F(ClientTest, UnreachableHostFailsAfterFourAttemptsWhateverTheMethod) {
  // Nothing was sent, so no server can have acted: even a create is tried again.
  const int port = FindFreePort().value();
  TestClient tc("http://127.0.0.1:" + std::to_string(port) + "/api");
  auto res = tc.client->Do(*tc.client->NewRequest({}, "POST", "/public-build/vm/create", "{}"));
  ASSERT_FALSE(res);
  EXPECT_EQ(tc.waits.size(), 3u);
}

// The caps, each against the kind of answer that used to fill memory. A refusal for size
// is final: fetching the same answer again would cost as much again.
TEST_F(ClientTest, AnswersLargerThanTheirCapAreErrorsAndNotFetchedAgain) {
  // 64 MiB of zeros, packed into about 64 KiB.
  auto packed = base::Run({.args = {"sh", "-c", "head -c 67108864 /dev/zero | gzip -1"}});
  ASSERT_TRUE(packed && packed->status.Success());
  // Empty deflate blocks: megabytes on the wire that unpack to nothing at all.
  std::string empty_blocks = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  for (int i = 0; i < (9 << 20) / 5; ++i) empty_blocks.append("\x00\x00\x00\xff\xff", 5);
  std::string endless_headers = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 20000; ++i) endless_headers += "X-Filler-" + std::to_string(i) + ": " + std::string(20, 'h') + "\r\n";

  struct Case {
    std::string name;
    std::string head;
    std::string body;
    std::string error;
  };
  const auto answer = [](const std::string& encoding, std::size_t length) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + encoding +
           "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  const std::string plain(9 << 20, 'x');
  const std::vector<Case> cases = {
      {"plain", answer("", plain.size()), plain, "response body larger than 8 MiB"},
      {"unpacks to a gigabyte", answer("Content-Encoding: gzip\r\n", packed->output.size()), packed->output,
       "response body larger than 8 MiB"},
      {"packed bytes without end", answer("Content-Encoding: gzip\r\n", empty_blocks.size()), empty_blocks,
       "compressed response body larger than 8 MiB"},
      {"headers without end", endless_headers, "", "response headers larger than 256 KiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpServer server([&c](int fd) { testing::SendAll(fd, c.head) && testing::SendAll(fd, c.body); });
    TestClient tc(server.URL("/api"));  // a GET, with the usual retries
    auto res = tc.client->Do(*tc.client->NewRequest({}, "GET", "/gitea/credentials", std::nullopt));
    ASSERT_FALSE(res);
    EXPECT_TRUE(res.error().Message().ends_with("\": " + c.error)) << res.error().Message();
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_TRUE(tc.waits.empty());
  }
}

// The cap at its edge, plain and packed: a body of exactly the cap is read whole, one
// byte more makes Do itself fail, so a caller that looks only at the status (a deletion
// answered 200) never takes an answer past the cap.
TEST_F(ClientTest, TheCapHoldsToTheByte) {
  constexpr std::size_t kCap = kDefaultMaxBody;
  const auto gzip = [](std::size_t bytes) {
    auto packed = base::Run({.args = {"sh", "-c", "head -c " + std::to_string(bytes) + " /dev/zero | gzip -1"}});
    EXPECT_TRUE(packed && packed->status.Success());
    return packed ? packed->output : std::string();
  };
  struct Case {
    std::string name;
    std::string encoding;
    std::string body;
    std::size_t unpacked;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"plain, the cap", "", std::string(kCap, 'x'), kCap, true},
      {"plain, one byte more", "", std::string(kCap + 1, 'x'), kCap + 1, false},
      {"packed, unpacks to the cap", "Content-Encoding: gzip\r\n", gzip(kCap), kCap, true},
      {"packed, unpacks to one byte more", "Content-Encoding: gzip\r\n", gzip(kCap + 1), kCap + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string head = "HTTP/1.1 200 OK\r\n" + c.encoding + "Content-Length: " + std::to_string(c.body.size()) +
                             "\r\n\r\n";
    RawHttpServer server([&](int fd) { testing::SendAll(fd, head) && testing::SendAll(fd, c.body); });
    TestClient tc(server.URL("/api"));
    auto res = tc.client->Do(*tc.client->NewRequest({}, "DELETE", "/public-build/vm/vm-1", std::nullopt));
    if (!c.taken) {
      ASSERT_FALSE(res) << "status " << res->status;
      EXPECT_TRUE(res.error().Message().ends_with("\": response body larger than 8 MiB")) << res.error().Message();
      continue;
    }
    ASSERT_TRUE(res) << res.error().Message();
    auto body = res->ReadAll();
    ASSERT_TRUE(body) << body.error().Message();
    EXPECT_EQ(body->size(), c.unpacked);
  }
}

TEST_F(ClientTest, ARequestMayRaiseItsCap) {
  const std::string big(10 << 20, 'y');
  ApiServer server([&big](int, const httplib::Request&, httplib::Response& res) { res.set_content(big, "text/plain"); });
  TestClient tc(server.URL("/api"));
  auto req = tc.client->NewRequest({}, "GET", "/env/j/state", std::nullopt);
  req->max_body = 16 << 20;
  auto res = tc.client->Do(*req);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->ReadAll().value().size(), big.size());
}

TEST_F(ClientTest, AStreamsBodyIsCappedWhenReadWholeAndItsHeadersAreDueInTime) {
  // A refusal of a stream is read whole for its message: not without end.
  RawHttpServer refusing([](int fd) {
    if (!testing::SendAll(fd, "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'z') + "\r\n";
    while (testing::SendAll(fd, chunk)) {
    }
  });
  TestClient tc(refusing.URL("/api"), {WithRetryConfig({.MaxRetries = 0}), WithTimeout(300ms)});
  auto req = tc.client->NewRequest({}, "GET", "/public-build/events/c1", std::nullopt);
  req->streaming = true;
  auto res = tc.client->Do(*req);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 404);
  auto body = res->ReadAll();
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().Message(), "response body larger than 8 MiB");

  // A server that takes the stream's request and never answers costs the request time-out.
  RawHttpServer silent([](int fd) { testing::ReceiveUpTo(fd, 1, 10s); });
  TestClient quiet(silent.URL("/api"), {WithRetryConfig({.MaxRetries = 0}), WithTimeout(300ms)});
  auto stream = quiet.client->NewRequest(base::Context::WithTimeout({}, 20s), "GET", "/public-build/events/c1",
                                         std::nullopt);
  stream->streaming = true;
  auto never = quiet.client->Do(*stream);
  ASSERT_FALSE(never);
  EXPECT_NE(never.error().Message().find("no response headers within the request time-out"), std::string::npos)
      << never.error().Message();
}

TEST_F(ClientTest, UnreachableHostFailsAfterFourAttempts) {
  // A port that was free a moment ago: nothing listens there.
  const int port = FindFreePort().value();  // free: nothing listens there
  TestClient tc("http://127.0.0.1:" + std::to_string(port) + "/api");
  auto res = tc.client->Do(*tc.client->NewRequest({}, "GET", "/simulator/list", std::nullopt));
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().Message().find("GET \"http://127.0.0.1:"), std::string::npos) << res.error().Message();
  EXPECT_EQ(tc.waits.size(), 3u);
  const auto lines = LogLines(work_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(WithoutTimestamp(lines[0]), "API: GET /api/simulator/list - ERROR: " + res.error().Message());
}

TEST_F(ClientTest, EveryRequestCarriesTheFixedHeadersThenTheExtraOnes) {
  ApiServer server([](int, const httplib::Request&, httplib::Response& res) { res.status = 204; });
  TestClient tc(server.URL("/api"), {WithHeader("X-Trace", "t1"), WithHeader("accept", "text/plain")});
  ASSERT_TRUE(tc.client->Do(*tc.client->NewRequest({}, "GET", "/a", std::nullopt)));
  ASSERT_TRUE(tc.client->Do(*tc.client->NewRequest({}, "POST", "/b", std::nullopt)));
  for (const auto& seen : server.Seen()) {
    EXPECT_EQ(std::string(httplib::detail::get_header_value(seen.headers, "X-API-Key", 0, "")), "key-123");
    EXPECT_EQ(std::string(httplib::detail::get_header_value(seen.headers, "Content-Type", 0, "")), "application/json");
    EXPECT_EQ(std::string(httplib::detail::get_header_value(seen.headers, "Accept", 0, "")), "text/plain");
    EXPECT_EQ(seen.headers.count("Accept"), 1u);
    EXPECT_EQ(std::string(httplib::detail::get_header_value(seen.headers, "X-Trace", 0, "")), "t1");
  }
  EXPECT_EQ(server.Seen()[1].body, "");
}

TEST_F(ClientTest, PathsAreAppendedToTheBaseAsPlainText) {
  ApiServer server([](int, const httplib::Request&, httplib::Response& res) { res.status = 200; });
  TestClient slash(server.URL("/api/"));
  ASSERT_TRUE(slash.client->Do(*slash.client->NewRequest({}, "GET", "/simulator/list", std::nullopt)));
  TestClient plain(server.URL("/api"));
  ASSERT_TRUE(plain.client->Do(*plain.client->NewRequest({}, "GET", "/simulator/a/b/versions", std::nullopt)));
  const auto seen = server.Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/api//simulator/list");
  EXPECT_EQ(seen[1].path, "/api/simulator/a/b/versions");
}

TEST_F(ClientTest, MalformedURLsFailToBuild) {
  auto client = NewClient("k", {WithBaseURL("::not a url")});
  auto req = client->NewRequest({}, "GET", "/x", std::nullopt);
  ASSERT_FALSE(req);
  EXPECT_EQ(req.error().Message().rfind("failed to create request: ", 0), 0u) << req.error().Message();
}

TEST_F(ClientTest, ACallersDeadlineBoundsTheRequest) {
  ApiServer server([](int, const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(600ms);
    res.status = 200;
  });
  TestClient tc(server.URL("/api"), {WithRetryConfig({.MaxRetries = 0})});
  auto ctx = base::Context::WithTimeout({}, 100ms);
  auto res = tc.client->Do(*tc.client->NewRequest(ctx, "GET", "/slow", std::nullopt));
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().Has(ETIMEDOUT)) << "no answer in time, not a refusal: " << res.error().Message();

  // The client's own limit on an attempt is a time-out too; a refused connection is not.
  TestClient limited(server.URL("/api"), {WithRetryConfig({.MaxRetries = 0}), WithTimeout(100ms)});
  auto slow = limited.client->Do(*limited.client->NewRequest({}, "GET", "/slow", std::nullopt));
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().Has(ETIMEDOUT)) << slow.error().Message();
  TestClient nowhere("http://127.0.0.1:9/api", {WithRetryConfig({.MaxRetries = 0})});
  auto refused = nowhere.client->Do(*nowhere.client->NewRequest({}, "GET", "/x", std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().Has(ETIMEDOUT)) << refused.error().Message();
}

TEST_F(ClientTest, TheOverallTimeOutAppliesToEachAttempt) {
  ApiServer server([](int attempt, const httplib::Request&, httplib::Response& res) {
    if (attempt == 0) std::this_thread::sleep_for(600ms);
    res.status = 200;
  });
  TestClient tc(server.URL("/api"), {WithTimeout(100ms)});
  auto res = tc.client->Do(*tc.client->NewRequest({}, "GET", "/slow-once", std::nullopt));
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(tc.waits.size(), 1u);
}

TEST_F(ClientTest, AnUnwritableWorkingDirectoryDoesNotStopRequests) {
  if (::geteuid() == 0) GTEST_SKIP() << "root can write anywhere";
  ApiServer server([](int, const httplib::Request&, httplib::Response& res) { res.status = 200; });
  const std::string locked = work_.Path("locked");
  ASSERT_TRUE(base::MkdirAll(locked, 0555));
  ScopedCwd inside(locked);
  TestClient tc(server.URL("/api"));
  auto res = tc.client->Do(*tc.client->NewRequest({}, "GET", "/x", std::nullopt));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_FALSE(base::Exists(base::JoinPath(locked, "tavro_error.log")));
}

TEST_F(ClientTest, TheLogFileCannotBeOpenedWhenItIsADirectory) {
  // The root-proof variant of an unwritable log: the request still succeeds.
  ApiServer server([](int, const httplib::Request&, httplib::Response& res) { res.status = 200; });
  ASSERT_TRUE(base::MkdirAll(work_.Path("tavro_error.log"), 0755));
  TestClient tc(server.URL("/api"));
  auto res = tc.client->Do(*tc.client->NewRequest({}, "GET", "/x", std::nullopt));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

// Configuration from the environment and `.env`.
class ClientEnvironmentTest : public ClientTest {
 protected:
  ScopedEnv key_{"TAVRO_API_KEY", std::nullopt};
  ScopedEnv base_{"TAVRO_BASE_URL", std::nullopt};
  ScopedEnv hub_{"TAVRO_HUB_API_URL", std::nullopt};
  ScopedEnv public_{"TAVRO_PUBLIC_API_URL", "https://public.example/api"};
};

TEST_F(ClientEnvironmentTest, DotEnvFillsOnlyWhatTheShellLeftUnset) {
  work_.Write(".env", "# comment\nTAVRO_API_KEY=from-file\nexport TAVRO_BASE_URL=\"http://localhost:1/api\"\n");
  {
    auto client = NewClientFromEnvironment().value();
    EXPECT_EQ(client->APIKey(), "from-file");
    EXPECT_EQ(client->GetBaseURL(), "http://localhost:1/api");
  }
  ::setenv("TAVRO_API_KEY", "from-shell", 1);
  auto client = NewClientFromEnvironment().value();
  EXPECT_EQ(client->APIKey(), "from-shell");
}

TEST_F(ClientEnvironmentTest, HubBaseDoesNotFollowTheAPIBase) {
  ::setenv("TAVRO_BASE_URL", "http://localhost:8080/api", 1);
  auto client = NewClientFromEnvironment().value();
  EXPECT_EQ(client->GetBaseURL(), "http://localhost:8080/api");
  EXPECT_EQ(client->HubBaseURL(), "https://public.example/api");
  EXPECT_EQ(client->NewHubRequest({}, "GET", "/gitea/credentials", std::nullopt)->url,
            "https://public.example/api/gitea/credentials");

  ::setenv("TAVRO_HUB_API_URL", "http://localhost:9090/hub", 1);
  EXPECT_EQ(NewClientFromEnvironment().value()->HubBaseURL(), "http://localhost:9090/hub");
}

TEST_F(ClientEnvironmentTest, MissingDotEnvAndMissingKeyAreFine) {
  auto client = NewClientFromEnvironment().value();
  EXPECT_EQ(client->APIKey(), "");
  EXPECT_EQ(client->GetBaseURL(), "https://public.example/api");
  auto req = client->NewRequest({}, "GET", "/x", std::nullopt);
  ASSERT_TRUE(req);
  EXPECT_EQ(req->Header("X-API-Key"), "");
}

}  // namespace
}  // namespace tavro::sdk
