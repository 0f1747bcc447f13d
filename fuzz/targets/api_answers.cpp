// Answers of the platform and the Hub, as a hostile or broken server might send them:
// every operation with any status and any body, the event stream in any pieces, and
// the records decoded from JSON.

#include <algorithm>
#include <cstdio>
#include <memory>

#include "base/channel.hpp"
#include "fuzz_target.hpp"
#include "sdk/client/client_interface.hpp"
#include "sdk/models/codec.hpp"
#include "sdk/services/environment.hpp"
#include "sdk/services/gitea.hpp"
#include "sdk/services/sandbox.hpp"
#include "sdk/services/simulator.hpp"

namespace tavro::fuzz {
namespace {

// A body handed out in pieces of the sizes the input chose, as a network would.
class PiecewiseBody final : public sdk::BodySource {
 public:
  PiecewiseBody(std::string data, std::string sizes) : data_(std::move(data)), sizes_(std::move(sizes)) {}
  base::Result<std::size_t> Read(char* buf, std::size_t n) override {
    // Each turn's size comes from the next sizes byte, cycling: 1 + byte * 64, so byte 0 gives 1
    // and byte 2 gives 129. With empty sizes a read fills the whole buffer.
    std::size_t want = sizes_.empty() ? n : 1 + static_cast<unsigned char>(sizes_[turn_++ % sizes_.size()]) * 64;
    // Capped by the buffer and by what is left; once offset_ reaches the end, want is 0, which
    // ends the body.
    want = std::min({want, n, data_.size() - offset_});
    std::copy_n(data_.data() + offset_, want, buf);
    offset_ += want;
    return want;
  }

 private:
  std::string data_;
  std::string sizes_;
  std::size_t offset_ = 0;
  std::size_t turn_ = 0;
};

// Every request gets the one scripted answer.
class ScriptedClient final : public sdk::ClientInterface {
 public:
  ScriptedClient(int status, std::string body, std::string sizes)
      : status_(status), body_(std::move(body)), sizes_(std::move(sizes)) {}
  base::Result<sdk::Response> Do(sdk::Request request) const override {
    // Each Do builds a new PiecewiseBody from copies of the body and sizes, so every request reads
    // the same answer from its start, cut the same way.
    return sdk::Response(status_, {}, std::make_unique<PiecewiseBody>(body_, sizes_), request.max_body);
  }
  std::string GetBaseURL() const override { return "http://fuzz/api"; }
  base::Result<sdk::Request> NewHubRequest(const base::Context& ctx, std::string_view method, std::string_view path,
                                           std::optional<std::string> body) const override {
    return NewRequest(ctx, method, path, std::move(body));
  }
  base::Result<sdk::Request> NewRequest(const base::Context& ctx, std::string_view method, std::string_view path,
                                        std::optional<std::string> body) const override {
    sdk::Request r;
    r.method = std::string(method);
    r.url = "http://fuzz/api" + std::string(path);
    r.body = std::move(body);
    r.ctx = ctx;
    return r;
  }

 private:
  int status_;
  std::string body_;
  std::string sizes_;
};

// Chosen by an input byte modulo 14: byte 20 gives index 6, which is 401.
constexpr int kStatuses[] = {200, 201, 202, 204, 301, 400, 401, 403, 404, 409, 422, 500, 502, 503};

// A record decoded from JSON is written and read back unchanged.
template <typename T>
void RoundTrip(std::string_view body) {
  // Only the first JSON value of the body is decoded, while the written text is read back in the
  // default mode.
  auto decoded = sdk::DecodeJSON<T>(body, sdk::JsonInput::kFirstValue);
  if (!decoded) return;
  const std::string written = sdk::EncodeJSON(*decoded);
  auto again = sdk::DecodeJSON<T>(written);
  // The check needs T to compare with ==; the written JSON is put in the message so a finding
  // shows it.
  Check(again.has_value() && *again == *decoded, "a record changed when written and read back: " + written);
}

template <typename T>
void Outcome(const base::Result<T>& r) {
  // Errors must say something: an empty one would reach the user as a blank line.
  if (!r) Check(!r.error().Message().empty(), "an error without text");
}

// Equal when both succeed, or when both fail with the same message text.
bool SameOutcome(const base::Result<void>& a, const base::Result<void>& b) {
  return a.has_value() == b.has_value() && (a.has_value() || a.error().Message() == b.error().Message());
}

}  // namespace
}  // namespace tavro::fuzz

TAVRO_FUZZ_TARGET(api_answers) {
  using namespace tavro;
  // The static initializer runs only once per process, so stdout is redirected before the first
  // input and stays that way.
  static const bool quiet = [] { return std::freopen("/dev/null", "w", stdout) != nullptr; }();
  (void)quiet;  // Create prints its request; nobody reads it here
  fuzz::Input in(data);
  // Input layout: an operation byte, a status byte, the read sizes up to the first NUL, then the
  // body.
  const std::uint8_t operation = in.Byte();
  const int status = fuzz::kStatuses[in.Byte() % std::size(fuzz::kStatuses)];
  const std::string sizes(in.Piece());
  const std::string body(in.Rest());
  const fuzz::ScriptedClient client(status, body, sizes);
  const base::Context ctx;
  const sdk::GiteaService gitea(client);
  const sdk::SimulatorService simulators(client);
  const sdk::EnvironmentService environment(client);
  const sdk::SandboxService sandbox(client);
  sdk::CreateSnapshotRequest snapshot;
  snapshot.Dataset = "base";
  // Operation modulo 20: values 0–14 call a service, and 15–19 round-trip a record type. For
  // example, byte 35 gives 15, which is TavroConfig.
  switch (operation % 20) {
    case 0: {
      auto creds = gitea.GetCredentials(ctx);
      fuzz::Outcome(creds);
      // A successful answer must carry both halves of the login, not just decode.
      if (creds) fuzz::Check(!creds->Username.empty() && !creds->Password.empty(), "credentials without a login");
      break;
    }
    case 1: fuzz::Outcome(gitea.ListSimulators(ctx)); break;
    case 2: fuzz::Outcome(gitea.GetSimulatorRepository(ctx, 7)); break;
    case 3: fuzz::Outcome(gitea.CreateSimulatorRepository(ctx, 7)); break;
    case 4: fuzz::Outcome(simulators.List(ctx)); break;
    case 5: fuzz::Outcome(simulators.GetVersions(ctx, "crm")); break;
    case 6: fuzz::Outcome(environment.GetState(ctx, "job", true)); break;
    case 7: fuzz::Outcome(sandbox.Create(ctx, {}, "base", "vm", std::nullopt, "", std::nullopt)); break;
    case 8: fuzz::Outcome(sandbox.SetupSandbox(ctx, "job", {}, "base", "key")); break;
    case 9: fuzz::Outcome(sandbox.SetupRootPassword(ctx, "pub", "key")); break;
    case 10: fuzz::Outcome(sandbox.SendHeartbeat(ctx, "grp")); break;
    case 11: fuzz::Outcome(sandbox.DeleteVM(ctx, "pub")); break;
    case 12: fuzz::Outcome(sandbox.CreateSnapshot(ctx, "pub", snapshot)); break;
    case 13: fuzz::Outcome(sandbox.CreateCheckpoint(ctx, "pub", snapshot)); break;
    case 14: fuzz::Outcome(sandbox.StartWorker(ctx, "pub", {})); break;
    case 15: fuzz::RoundTrip<sdk::TavroConfig>(body); break;
    case 16: fuzz::RoundTrip<std::vector<sdk::SimulatorListItem>>(body); break;
    case 17: fuzz::RoundTrip<sdk::Sandbox>(body); break;
    case 18: fuzz::RoundTrip<sdk::CreateSnapshotResponse>(body); break;
    default: fuzz::RoundTrip<std::vector<sdk::GiteaSimulator>>(body); break;
  }
}

// The event stream in any pieces: both ways of following it agree on the outcome, and
// how the bytes were cut up changes neither the outcome nor the progress lines.
TAVRO_FUZZ_TARGET(event_stream) {
  using namespace tavro;
  fuzz::Input in(data);
  // A first byte below 240 fixes status 200, so about 94% of inputs test a successful stream.
  // Otherwise a second byte picks from kStatuses.
  const int status = in.Byte() < 240 ? 200 : fuzz::kStatuses[in.Byte() % std::size(fuzz::kStatuses)];
  // The sizes end at a 0xff byte here, not NUL, so NUL bytes can appear in the cut sizes.
  const std::string sizes(in.Piece('\xff'));
  const std::string stream(in.Rest());
  // With null lines, the stream is followed by MonitorOperation. Otherwise
  // MonitorOperationWithEvents queues progress lines into a large channel, which is drained only
  // after the call returns.
  const auto follow = [&](const std::string& cuts, std::vector<std::string>* lines) {
    const fuzz::ScriptedClient client(status, stream, cuts);
    const sdk::SandboxService sandbox(client);
    if (lines == nullptr) return sandbox.MonitorOperation({}, "corr", std::chrono::minutes(1));
    base::Channel<std::string> queue(1 << 20);
    auto r = sandbox.MonitorOperationWithEvents({}, "corr", std::chrono::minutes(1), queue);
    while (auto line = queue.TryReceive()) lines->push_back(std::move(*line));
    return r;
  };
  std::vector<std::string> cut_lines, whole_lines;
  const auto cut = follow(sizes, &cut_lines);
  // Empty cuts make every read fill the buffer it is given, which is the reference the cut run is
  // compared with.
  const auto whole = follow("", &whole_lines);
  // The same cuts without events, so the third check compares the two ways of following under
  // identical reads.
  const auto plain = follow(sizes, nullptr);
  fuzz::Check(fuzz::SameOutcome(cut, whole), "the outcome depends on how the stream arrived");
  fuzz::Check(cut_lines == whole_lines, "the progress lines depend on how the stream arrived");
  fuzz::Check(fuzz::SameOutcome(cut, plain), "the two ways of following a stream disagree");
}
