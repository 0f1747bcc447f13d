/*
 * Turns free text such as aliases and dataset names into a set of failure points, each with an
 * optional status, and turns that set back into canonical words. Parse looks for "fail-" at the
 * start of a word, takes the first point name in the longest-first order that ends the word or is
 * followed by a three-digit status, and records it in a map keyed by point. With merges two
 * scripts and Status reads one point back, using a fallback when no status was given.
 */
#include "local-platform/failure_script.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace tavro::local_platform {
namespace {

bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The points ordered so that a longer name is tried before a shorter one that is its
// prefix ("provision-stall" before "provision", "setup-run" before "setup").
std::vector<FailPoint> ByNameLength() {
  auto points = AllFailPoints();
  // stable_sort keeps declaration order among names of equal length, so the order is the same on
  // every run.
  std::stable_sort(points.begin(), points.end(), [](FailPoint a, FailPoint b) {
    return FailPointName(a).size() > FailPointName(b).size();
  });
  return points;
}

// Length of the "-NNN" status suffix at `rest` (0 when there is none) and its value.
std::size_t StatusSuffix(std::string_view rest, int& status) {
  // A status is exactly three digits that end the word. "-500" and "-500 x" give 500 and a length
  // of 4, while "-5000", "-500x" and "-500-" give 0. "-000" gives status 0, which reads the same
  // as no status.
  if (rest.size() >= 4 && rest[0] == '-' && IsDigit(rest[1]) && IsDigit(rest[2]) && IsDigit(rest[3]) &&
      (rest.size() == 4 || (!IsAlnum(rest[4]) && rest[4] != '-'))) {
    status = (rest[1] - '0') * 100 + (rest[2] - '0') * 10 + (rest[3] - '0');
    return 4;
  }
  return 0;
}

// True when the word ends here: end of text or a character that cannot continue it.
bool WordEnds(std::string_view rest) { return rest.empty() || (!IsAlnum(rest[0]) && rest[0] != '-'); }

}  // namespace

std::string_view FailPointName(FailPoint point) {
  switch (point) {
    case FailPoint::kCreate: return "create";
    case FailPoint::kCreateHold: return "create-hold";
    case FailPoint::kProvision: return "provision";
    case FailPoint::kProvisionStall: return "provision-stall";
    case FailPoint::kProvisionDrop: return "provision-drop";
    case FailPoint::kSetup: return "setup";
    case FailPoint::kSetupRun: return "setup-run";
    case FailPoint::kRoot: return "root";
    case FailPoint::kSnapshot: return "snapshot";
    case FailPoint::kSnapshotStall: return "snapshot-stall";
    case FailPoint::kCheckpoint: return "checkpoint";
    case FailPoint::kCheckpointStall: return "checkpoint-stall";
    case FailPoint::kWorker: return "worker";
    case FailPoint::kWorkerRun: return "worker-run";
    case FailPoint::kHeartbeat: return "heartbeat";
    case FailPoint::kDelete: return "delete";
    case FailPoint::kDeleteOnce: return "delete-once";
    case FailPoint::kDeleteStall: return "delete-stall";
    case FailPoint::kState: return "state";
    case FailPoint::kDockerLogin: return "docker-login";
    case FailPoint::kDockerCompose: return "docker-compose";
  }
  // Reached only for a value outside the listed enumerators.
  return "";
}

const std::vector<FailPoint>& AllFailPoints() {
  static const std::vector<FailPoint> kAll = {
      FailPoint::kCreate,     FailPoint::kCreateHold,      FailPoint::kProvision,       FailPoint::kProvisionStall, FailPoint::kProvisionDrop,
      FailPoint::kSetup,      FailPoint::kSetupRun,        FailPoint::kRoot,           FailPoint::kSnapshot,
      FailPoint::kSnapshotStall, FailPoint::kCheckpoint,   FailPoint::kCheckpointStall, FailPoint::kWorker,
      FailPoint::kWorkerRun,  FailPoint::kHeartbeat,       FailPoint::kDelete,         FailPoint::kDeleteOnce,      FailPoint::kDeleteStall,
      FailPoint::kState,      FailPoint::kDockerLogin,     FailPoint::kDockerCompose,
  };
  return kAll;
}

FailureScript FailureScript::Parse(std::initializer_list<std::string_view> texts) {
  // Both statics are built once, on the first call, and are shared by every later call.
  static const std::vector<FailPoint> kOrdered = ByNameLength();
  static constexpr std::string_view kPrefix = "fail-";
  FailureScript script;
  for (std::string_view text : texts) {
    // The next search starts one character later, so in "fail-fail-root" the second "fail-" is
    // found and gives kRoot.
    for (std::size_t at = text.find(kPrefix); at != std::string_view::npos; at = text.find(kPrefix, at + 1)) {
      // Only the character before "fail-" is checked. A space or '-' allows the match, so
      // "xfail-root" is ignored but "base-fail-setup" counts.
      if (at > 0 && IsAlnum(text[at - 1])) continue;
      const std::string_view rest = text.substr(at + kPrefix.size());
      for (FailPoint point : kOrdered) {
        const std::string_view name = FailPointName(point);
        // substr clamps to the text's end, so a name longer than what is left simply fails to
        // compare equal.
        if (rest.substr(0, name.size()) != name) continue;
        const std::string_view after = rest.substr(name.size());
        int status = 0;
        if (StatusSuffix(after, status) > 0 || WordEnds(after)) {
          // operator[] inserts status 0 for a new point. A later bare word therefore keeps an
          // earlier status: "fail-setup-500 fail-setup" stays 500, while a later explicit status
          // replaces it.
          auto& slot = script.points_[point];
          if (status != 0) slot = status;
          // One point per "fail-" occurrence; the longest fitting name wins.
          break;
        }
      }
    }
  }
  return script;
}

std::optional<int> FailureScript::Status(FailPoint point, int fallback) const {
  const auto it = points_.find(point);
  if (it == points_.end()) return std::nullopt;
  // 0 stands for "no status in the word", so a word such as "fail-setup" answers with the caller's
  // fallback.
  return it->second != 0 ? it->second : fallback;
}

FailureScript FailureScript::With(const FailureScript& other) const {
  FailureScript merged = *this;
  for (const auto& [point, status] : other.points_) {
    auto& slot = merged.points_[point];
    // Same rule as Parse: the other script's explicit status wins, and its bare word leaves this
    // script's status alone.
    if (status != 0) slot = status;
  }
  return merged;
}

std::vector<std::string> FailureScript::Words() const {
  std::vector<std::string> words;
  // std::map iterates in enumerator order, so the words come out in declaration order, not in the
  // order they appeared in the text.
  for (const auto& [point, status] : points_) {
    words.push_back(status != 0 ? fmt::format("fail-{}-{}", FailPointName(point), status)
                                : fmt::format("fail-{}", FailPointName(point)));
  }
  return words;
}

}  // namespace tavro::local_platform
