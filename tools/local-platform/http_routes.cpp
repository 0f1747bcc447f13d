/*
 * Wires two httplib servers to one PlatformCore. The API server carries the platform endpoints,
 * the "/_local" observations and a plain-text page per VM. The Hub server carries git smart HTTP,
 * handed to the core's HubRepos, plus the Hub API. Both go through InstallCommon (thread pool,
 * timeouts, JSON error bodies, the request log and the exception handler) and run CheckApiKey
 * first in pre-routing, which also stamps the start time the logger uses for durations. Handlers
 * mostly delegate to the core and turn its Reply into the response with Send. StreamEvents serves
 * an operation's events as Server-Sent Events through a chunked provider that polls the operation.
 */
#include "local-platform/http_routes.hpp"

#include <fmt/format.h>

#include <chrono>

#include "base/strings.hpp"
#include "local-platform/connect_proxy.hpp"
#include "local-platform/random_ids.hpp"
#include "local-platform/seed.hpp"

namespace tavro::local_platform {
namespace {

using httplib::Request;
using httplib::Response;
using httplib::Server;

// Per thread, because a request runs from pre-routing to the logger on one pool thread. Both
// servers set it through CheckApiKey, so the logger reads the value of the same request.
thread_local std::chrono::steady_clock::time_point request_started;

void Send(Response& res, const Reply& r) {
  res.status = r.status;
  // A text reply wins over the JSON body and carries its own content type.
  if (r.text) {
    res.set_content(*r.text, r.content_type);
  } else {
    res.set_content(r.body.dump(), "application/json");
  }
}

void SendJson(Response& res, int status, const Json& body) { Send(res, Reply{status, body}); }

// The request body as JSON; an unreadable body answers 422 as the platform's framework does.
std::optional<Json> BodyJson(const Request& req, Response& res) {
  // An empty body is not an error; handlers get a JSON null.
  if (req.body.empty()) return Json(nullptr);
  // With exceptions disabled, bad input yields a discarded value instead of a throw.
  Json parsed = Json::parse(req.body, nullptr, false);
  if (parsed.is_discarded()) {
    SendJson(res, 422,
             Json{{"detail", Json::array({Json{{"loc", Json::array({"body"})},
                                              {"msg", "request body is not valid JSON"},
                                              {"type", "value_error.jsondecode"}}})}});
    // The 422 has already been written, so callers must only act on a value.
    return std::nullopt;
  }
  return parsed;
}

bool IsPseudoHeader(const std::string& name) {
  // httplib lists the peer and local address as headers; they are kept out of the logged headers.
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// Observation paths and pages are not part of what tavro does; they stay out of the log.
bool Logged(const std::string& path) { return path.starts_with("/api") || path.find(".git/") != std::string::npos; }

void InstallCommon(Server& server, PlatformCore& core, const char* name, time_t keep_alive_seconds) {
  // Each request runs on one of 32 pool threads, including the long-lived event streams.
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  server.set_keep_alive_timeout(keep_alive_seconds);
  server.set_read_timeout(30);
  server.set_write_timeout(30);
  // The logger keeps references to core and name, so both must outlive the server; the callers
  // pass string literals as names.
  server.set_logger([&core, name](const Request& req, const Response& res) {
    if (!Logged(req.path)) return;
    LoggedRequest r;
    r.server = name;
    r.method = req.method;
    r.path = req.path;
    for (const auto& [k, v] : req.params) r.query.emplace_back(k, v);
    for (const auto& [k, v] : req.headers) {
      if (!IsPseudoHeader(k)) r.headers.emplace_back(k, v);
    }
    r.body = req.body;
    r.status = res.status;
    r.duration_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - request_started).count();
    r.remote = fmt::format("{}:{}", req.remote_addr, req.remote_port);
    core.Log().Append(r);
  });
  // Only empty bodies are filled, so a handler's own 404 JSON is kept. An unmatched route gets
  // {"detail":"Not Found"}.
  server.set_error_handler(Server::HandlerWithResponse([](const Request&, Response& res) {
    if (!res.body.empty()) return Server::HandlerResponse::Unhandled;
    const char* text = res.status == 404 ? "Not Found" : res.status == 405 ? "Method Not Allowed" : "Error";
    res.set_content(Json{{"detail", text}}.dump(), "application/json");
    return Server::HandlerResponse::Handled;
  }));
  server.set_exception_handler([&core](const Request& req, Response& res, std::exception_ptr ep) {
    std::string what = "unknown error";
    try {
      // A null exception pointer leaves "unknown error".
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    core.Note(fmt::format("internal error on {} {}: {}", req.method, req.path, what));
    SendJson(res, 500, Json{{"detail", "internal error: " + what}});
  });
}

// The API key guards everything under /api, on both servers.
Server::HandlerResponse CheckApiKey(PlatformCore& core, const Request& req, Response& res) {
  request_started = std::chrono::steady_clock::now();
  // Exactly "/api" or paths under "/api/" are guarded; "/apis" is not.
  if (req.path != "/api" && !req.path.starts_with("/api/")) return Server::HandlerResponse::Unhandled;
  // A matching key lets routing go on; Unhandled here means "continue", not "reject".
  if (SecretEquals(req.get_header_value("X-API-Key"), core.Addr().api_key)) return Server::HandlerResponse::Unhandled;
  SendJson(res, 401, Json{{"detail", "Invalid or missing API key"}});
  return Server::HandlerResponse::Handled;
}

void RegisterHubApi(Server& server, PlatformCore& core) {
  server.Get("/api/gitea/credentials", [&core](const Request&, Response& res) { Send(res, core.HubCredentials()); });
  server.Get("/api/gitea/simulators", [&core](const Request&, Response& res) { Send(res, core.HubSimulators()); });
  server.Get(R"(/api/gitea/simulators/([^/]+)/repo)",
             [&core](const Request& req, Response& res) { Send(res, core.HubRepository(req.matches[1], false)); });
  // Same path as the GET above; only the boolean passed to HubRepository differs.
  server.Post(R"(/api/gitea/simulators/([^/]+)/repo)",
              [&core](const Request& req, Response& res) { Send(res, core.HubRepository(req.matches[1], true)); });
}

void StreamEvents(PlatformCore& core, const Request& req, Response& res) {
  auto op = core.Ops().Find(req.matches[1]);
  // Answers 404 before any stream headers are set.
  if (!op) return SendJson(res, 404, Json{{"detail", fmt::format("Unknown correlation id {}", std::string(req.matches[1]))}});
  // Both headers keep caches and buffering proxies such as nginx from holding events back.
  res.set_header("Cache-Control", "no-cache");
  res.set_header("X-Accel-Buffering", "no");
  struct Cursor {
    bool attached = false;
    std::size_t next = 0;
    std::chrono::steady_clock::time_point last_write = std::chrono::steady_clock::now();
  };
  // Shared because httplib copies the provider and calls it again and again; the cursor must
  // survive between calls.
  auto cursor = std::make_shared<Cursor>();
  res.set_chunked_content_provider("text/event-stream", [&core, op, cursor](std::size_t, httplib::DataSink& sink) {
    auto write = [&](const std::string& text) {
      cursor->last_write = std::chrono::steady_clock::now();
      return sink.write(text.data(), text.size());
    };
    // The first call only sends the connected event, even when the operation has already finished.
    if (!cursor->attached) {
      cursor->attached = true;
      return write(SseData(ConnectedEvent(op->CorrelationId())));
    }
    // Ends the stream at shutdown so a waiting reader does not hold its thread.
    if (core.Stopping()) {
      sink.done();
      return true;
    }
    // Blocks up to 500 ms. `next` advances only when an event is written, so each event goes out
    // once and in order.
    if (auto event = op->WaitEvent(cursor->next, std::chrono::milliseconds(500))) {
      ++cursor->next;
      return write(SseData(*event));
    }
    // Checked only after no event was pending, so every queued event is sent before the stream
    // closes. Any other ending keeps the stream open with keep-alives.
    const StreamEnd end = op->Ending();
    if (end == StreamEnd::kComplete || end == StreamEnd::kDrop) {
      sink.done();
      return true;
    }
    // A comment now and then tells a waiting reader (and any proxy) the stream lives.
    if (std::chrono::steady_clock::now() - cursor->last_write > std::chrono::seconds(5)) return write(": keep-alive\n\n");
    // Returning true without writing asks httplib to call the provider again.
    return true;
  });
}

// A missing parameter reads as "", the same as an empty value.
std::string Param(const Request& req, const char* key) { return req.has_param(key) ? req.get_param_value(key) : ""; }

void RegisterLocal(Server& server, PlatformCore& core) {
  server.Get("/_local", [](const Request&, Response& res) {
    SendJson(res, 200,
             Json{{"endpoints",
                   Json::array({"/_local/status", "/_local/environment", "/_local/vms", "/_local/vms/{public_id}",
                                "/_local/artifacts", "/_local/heartbeats", "/_local/tunnels", "/_local/requests?since=N",
                                "/_local/repos", "/_local/operations"})}});
  });
  server.Get("/_local/status", [&core](const Request&, Response& res) { SendJson(res, 200, core.LocalStatus()); });
  server.Get("/_local/environment", [&core](const Request&, Response& res) { SendJson(res, 200, core.LocalEnvironment()); });
  server.Get("/_local/vms", [&core](const Request& req, Response& res) {
    // Only "1" and "true" turn live mode on; "yes" does not.
    SendJson(res, 200, core.LocalVms(Param(req, "live") == "1" || Param(req, "live") == "true"));
  });
  server.Get(R"(/_local/vms/([^/]+))", [&core](const Request& req, Response& res) {
    auto vm = core.LocalVm(req.matches[1]);
    if (!vm) return SendJson(res, 404, Json{{"detail", "no such VM"}});
    SendJson(res, 200, *vm);
  });
  server.Get("/_local/artifacts", [&core](const Request&, Response& res) { SendJson(res, 200, core.LocalArtifacts()); });
  server.Get("/_local/heartbeats", [&core](const Request&, Response& res) { SendJson(res, 200, core.LocalHeartbeats()); });
  server.Get("/_local/tunnels", [&core](const Request&, Response& res) { SendJson(res, 200, core.LocalTunnels()); });
  server.Get("/_local/repos", [&core](const Request&, Response& res) { SendJson(res, 200, core.LocalRepos()); });
  server.Get("/_local/operations", [&core](const Request&, Response& res) { SendJson(res, 200, core.LocalOperations()); });
  server.Get("/_local/requests", [&core](const Request& req, Response& res) {
    long long since = 0;
    // No "since" means 0, while "-1" or "abc" answers 422.
    if (!Param(req, "since").empty() && (!base::ParseInt(Param(req, "since"), since) || since < 0)) {
      return SendJson(res, 422, Json{{"detail", "since must be a number"}});
    }
    SendJson(res, 200, core.LocalRequests(static_cast<std::size_t>(since)));
  });
}

}  // namespace

void RegisterApiServer(Server& server, PlatformCore& core) {
  // The short 2-second idle limit applies only to the API server; the Hub below explains why it
  // needs more.
  InstallCommon(server, core, "api", 2);
  server.set_pre_routing_handler([&core](const Request& req, Response& res) { return CheckApiKey(core, req, res); });

  server.Post("/api/public-build/vm/create", [&core](const Request& req, Response& res) {
    // When BodyJson returns nothing, the 422 has already been sent.
    if (auto body = BodyJson(req, res)) Send(res, core.CreateVm(*body));
  });
  server.Get(R"(/api/public-build/events/([^/]+))",
             [&core](const Request& req, Response& res) { StreamEvents(core, req, res); });
  server.Post(R"(/api/public-build/vm/([^/]+)/setup-sandbox)", [&core](const Request& req, Response& res) {
    if (auto body = BodyJson(req, res)) Send(res, core.SetupSandbox(req.matches[1], *body));
  });
  server.Post(R"(/api/public-build/vm/([^/]+)/setup-root-access)", [&core](const Request& req, Response& res) {
    if (auto body = BodyJson(req, res)) Send(res, core.SetupRootAccess(req.matches[1], *body));
  });
  server.Post(R"(/api/public-build/vm/([^/]+)/snapshot)", [&core](const Request& req, Response& res) {
    if (auto body = BodyJson(req, res)) Send(res, core.Snapshot(req.matches[1], *body, false));
  });
  server.Post(R"(/api/public-build/vm/([^/]+)/checkpoint)", [&core](const Request& req, Response& res) {
    if (auto body = BodyJson(req, res)) Send(res, core.Snapshot(req.matches[1], *body, true));
  });
  server.Post(R"(/api/public-build/vm/([^/]+)/start-worker)", [&core](const Request& req, Response& res) {
    if (auto body = BodyJson(req, res)) Send(res, core.StartWorker(req.matches[1], *body));
  });
  server.Delete(R"(/api/public-build/vm/([^/]+))",
                [&core](const Request& req, Response& res) { Send(res, core.DeleteVm(req.matches[1])); });
  server.Post(R"(/api/env/([^/]+)/heartbeat)",
              [&core](const Request& req, Response& res) { Send(res, core.Heartbeat(req.matches[1])); });
  server.Get(R"(/api/env/([^/]+)/state)", [&core](const Request& req, Response& res) {
    std::optional<std::string> merge;
    // An absent parameter stays nullopt, which is distinct from "merge_mutations=" with an empty
    // value.
    if (req.has_param("merge_mutations")) merge = req.get_param_value("merge_mutations");
    Send(res, core.EnvState(req.matches[1], merge));
  });
  server.Get("/api/simulator/list", [&core](const Request&, Response& res) { Send(res, core.SimulatorList()); });
  // "(.+)" lets a simulator name contain slashes, unlike the "[^/]+" of the other routes.
  server.Get(R"(/api/simulator/(.+)/versions)",
             [&core](const Request& req, Response& res) { Send(res, core.SimulatorVersions(req.matches[1])); });
  RegisterHubApi(server, core);
  RegisterLocal(server, core);

  server.Get("/", [&core](const Request&, Response& res) {
    res.set_content(fmt::format("tavro local platform\n\nAPI:   {}\nHub:   {}\nProxy: {}\nObservations: {}\n",
                                core.Addr().api_url, core.Addr().hub_url, core.Addr().proxy, core.Addr().local_url),
                    "text/plain; charset=utf-8");
  });
  // The page's own "delete" button: a VM deleted outside tavro, as from the platform's web page.
  server.Post(R"(/vm/([^/]+)/delete)", [&core](const Request& req, Response& res) {
    // false means no VM had that public id.
    if (!core.DeleteVmFromPage(req.matches[1])) {
      res.status = 404;
      return res.set_content("no such VM\n", "text/plain; charset=utf-8");
    }
    res.set_content("deleted\n", "text/plain; charset=utf-8");
  });
  // Also matches "/vm/<id>/" with a trailing slash.
  server.Get(R"(/vm/([^/]+)/?)", [&core](const Request& req, Response& res) {
    auto vm = core.LocalVm(req.matches[1]);
    if (!vm) {
      res.status = 404;
      return res.set_content("no such VM\n", "text/plain; charset=utf-8");
    }
    // All four fields are read as strings; a throw here reaches the exception handler and answers
    // 500.
    res.set_content(fmt::format("VM {}\nstatus: {}\nalias: {}\ndataset: {}\n", (*vm)["public_id"].get<std::string>(),
                                (*vm)["status"].get<std::string>(), (*vm)["alias"].get<std::string>(),
                                (*vm)["dataset"].get<std::string>()),
                    "text/plain; charset=utf-8");
  });
}

void RegisterHubServer(Server& server, PlatformCore& core) {
  // git keeps its connection idle while it builds a pack (seconds for ten thousand files
  // on a busy machine) and then sends the pack on it; libcurl does not send a POST again
  // when the server closed the connection meanwhile, so a short idle limit broke large
  // pushes. Hosted Hubs keep idle connections far longer than that.
  InstallCommon(server, core, "hub", 20);
  server.set_pre_routing_handler([&core](const Request& req, Response& res) {
    // An "/api" request with a bad key gets its 401 here and is not asked for Basic credentials.
    if (auto handled = CheckApiKey(core, req, res); handled == Server::HandlerResponse::Handled) return handled;
    if (req.path.starts_with("/api/")) return Server::HandlerResponse::Unhandled;
    // Repositories are private: every git request logs in with the Hub user.
    std::string user, password;
    // Every other path, including "/" and unknown ones, needs the Hub login.
    if (!ParseBasicCredentials(req.get_header_value("Authorization"), user, password) ||
        !core.HubLoginMatches(user, password)) {
      res.status = 401;
      // The challenge makes git send its credentials and retry.
      res.set_header("WWW-Authenticate", "Basic realm=\"Tavro Hub\"");
      res.set_content("authentication required\n", "text/plain; charset=utf-8");
      return Server::HandlerResponse::Handled;
    }
    return Server::HandlerResponse::Unhandled;
  });
  RegisterHubApi(server, core);

  auto git = [&core](const Request& req, Response& res) {
    const std::string org = req.matches[1];
    const std::string name = req.matches[2];
    // Checked before git runs: the org must match the core's, the name must pass IsSafeName and
    // the bare repository must exist, or the answer is 404.
    if (org != core.Hub().Org() || !IsSafeName(name) || !core.Hub().Exists(name)) {
      res.status = 404;
      return res.set_content("repository not found\n", "text/plain; charset=utf-8");
    }
    GitHttpRequest g;
    g.method = req.method;
    g.path_info = req.path;
    std::vector<std::string> query;
    // Rebuilt from httplib's parsed parameters; for git's "service=git-upload-pack" this gives
    // back the same string.
    for (const auto& [k, v] : req.params) query.push_back(k + "=" + v);
    g.query = base::Join(query, "&");
    g.content_type = req.get_header_value("Content-Type");
    g.git_protocol = req.get_header_value("Git-Protocol");
    g.body = req.body;
    // The configured Hub user; the login was already checked against it in pre-routing.
    g.remote_user = core.Options().hub_user;
    g.remote_addr = req.remote_addr;
    auto reply = core.Hub().Serve(g);
    if (!reply) {
      core.Note("git http-backend failed: " + reply.error().Message());
      res.status = 500;
      return res.set_content("git failed\n", "text/plain; charset=utf-8");
    }
    res.status = reply->status;
    std::string type = "application/octet-stream";
    // Matching is case-insensitive. Content-Type goes to set_content, and Content-Length is
    // dropped because httplib sets it from the body.
    for (const auto& [k, v] : reply->headers) {
      if (base::ToLowerASCII(k) == "content-type") {
        type = v;
      } else if (base::ToLowerASCII(k) != "content-length") {
        res.set_header(k, v);
      }
    }
    res.set_content(reply->body, type);
  };
  // Group 1 is the org and group 2 the name without ".git". Only these git subpaths reach
  // http-backend.
  const char* pattern = R"(/([^/]+)/([^/]+)\.git/(info/refs|HEAD|git-upload-pack|git-receive-pack|objects/.+))";
  server.Get(pattern, git);
  server.Post(pattern, git);
}

}  // namespace tavro::local_platform
