// tavro vm list [--json] [-q]: the recorded VMs, read from ~/.tavro/vms alone (no network,
// nothing loaded that a request would need).

#include <fmt/format.h>

#include <algorithm>

#include "base/strings.hpp"
#include "cli/commands/vm/args.hpp"
#include "cli/commands/vm/vm_cli.hpp"
#include "cli/commands/vm/vm_json.hpp"
#include "tui/style/width.hpp"

namespace tavro::cli::vm {
namespace {

// Columns padded by display width, so names in any script line up.
std::string Pad(const std::string& text, std::size_t width) {
  // If the text is already as wide as the column or wider, no padding is added, which avoids an
  // unsigned underflow.
  const int shown = tui::DisplayWidth(text);
  return text + std::string(width > static_cast<std::size_t>(shown) ? width - shown : 0, ' ');
}

void PrintTable(const std::vector<VMRecord>& records) {
  const auto now = std::chrono::system_clock::now();
  // The header row is measured with the data, so each column is at least as wide as its title.
  std::vector<std::vector<std::string>> rows = {{"ID", "ALIAS", "DATASET", "STATE", "AGE", "PROJECT"}};
  for (const auto& r : records) {
    // Cells are made terminal-safe before measuring, so the widths match what is printed.
    rows.push_back({base::TerminalSafe(r.PublicID), base::TerminalSafe(r.Alias), base::TerminalSafe(r.Dataset),
                    r.State, AgeText(r.CreatedAt, now), base::TerminalSafe(r.ProjectDir)});
  }
  std::vector<std::size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], static_cast<std::size_t>(tui::DisplayWidth(row[i])));
    }
  }
  for (const auto& row : rows) {
    std::string line;
    // Every column but the last is padded to its widest cell plus two spaces; the last is left as
    // it is so lines have no trailing blanks. With an ID column of width 3, "ab" becomes "ab" plus
    // three spaces.
    for (std::size_t i = 0; i < row.size(); ++i) line += i + 1 < row.size() ? Pad(row[i], widths[i] + 2) : row[i];
    fmt::print("{}\n", line);
  }
}

}  // namespace

int ListCommand(const std::vector<std::string>& args) {
  // -q and --quiet are the same switch under two names.
  auto parsed = ParseArgs(args, {{"--json", false}, {"-q", false}, {"--quiet", false}});
  if (!parsed) return UsageError("list", parsed.error().Message());
  if (!parsed->positionals.empty() || parsed->sawDashDash) return UsageError("list", "takes no VM");
  const auto list = LoadVMRecords();
  // Unreadable records are reported on standard error but do not change the exit status.
  for (const auto& problem : list.problems) fmt::print(stderr, "tavro: record not read: {}\n", base::TerminalSafe(problem));
  // When both are given, --json wins over -q.
  if (parsed->Has("--json")) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& r : list.records) out.push_back(VMJSON(r));
    PrintJSON(out);
  } else if (parsed->Has("-q") || parsed->Has("--quiet")) {
    // One bare id per line, the form the shell completion script reads.
    for (const auto& r : list.records) fmt::print("{}\n", base::TerminalSafe(r.PublicID));
  } else if (list.records.empty()) {
    // The notice goes to standard error, so standard output stays empty when nothing is recorded.
    fmt::print(stderr, "No VMs recorded.\n");
  } else {
    PrintTable(list.records);
  }
  return kExitOK;
}

}  // namespace tavro::cli::vm
