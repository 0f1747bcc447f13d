/*
 * Shows the recorded VMs as a list and drives resuming and closing them. Update routes each
 * message and then lays the list out again. The records, heartbeat replies and close results come
 * from the commands in running_vms_commands, and a reply is used only when its origin matches this
 * screen's. While one heartbeat or close runs, busyWith_ shows a spinner line and r, enter, d and
 * list moves are ignored. d asks for y before closing. gone_ keeps the ids a heartbeat found
 * missing, so their rows and prompts still say so after a reload.
 */
#include "cli/screens/running_vms.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/strings.hpp"
#include "cli/components/fit.hpp"
#include "cli/components/header.hpp"
#include "cli/components/palette.hpp"
#include "cli/components/status_lines.hpp"
#include "cli/screens/running_vms_commands.hpp"
#include "tui/style/frame.hpp"
#include "tui/style/wrap.hpp"

namespace tavro::cli {
namespace {

// Only the last four lines said are drawn below the list; older ones stay in lines_.
constexpr std::size_t kLinesShown = 4;
// The list keeps at least four rows even when the lines below it leave less room.
constexpr int kMinListRows = 4;

std::vector<std::string> HelpKeys() { return {"enter: resume", "d: close VM", "r: refresh", "q/esc: back", "ctrl+c: quit"}; }

std::string Rows(const std::vector<std::string>& rows) { return base::Join(rows, "\n"); }

tui::List NewVMList() {
  // The size is 80 by 14 until Layout fits the list. Layout also falls back to 14 rows while the
  // window height is unknown.
  tui::List list({}, tui::NewDefaultDelegate(), 80, 14);
  list.SetShowStatusBar(false);
  list.SetFilteringEnabled(false);
  list.SetShowHelp(false);
  return list;
}

}  // namespace

std::string runningVMItem::Title() const {
  // Names and ids come from the platform: drawn as text only.
  const std::string id = base::TerminalSafe(record.PublicID);
  return record.Alias.empty() ? id : fmt::format("{} · {}", base::TerminalSafe(record.Alias), id);
}

std::string runningVMItem::Description() const {
  if (gone) return "gone: the platform no longer has this VM • d: remove its local files";
  const std::string project = record.ProjectDir.empty() ? "?" : base::TerminalSafe(record.ProjectDir);
  const std::string dataset = record.Dataset.empty() ? "no dataset" : base::TerminalSafe(record.Dataset);
  return fmt::format("{} · {} · {} · {}", dataset, project, age, record.State);
}

RunningVMsModel::RunningVMsModel() : list_(NewVMList()), spinner_(NewStatusSpinner()), origin_(NewOrigin()) {}

RunningVMsModel::RunningVMsModel(std::shared_ptr<const sdk::TavroClient> client,
                                 std::chrono::milliseconds deleteTimeout)
    : client_(std::move(client)),
      deleteTimeout_(deleteTimeout),
      list_(NewVMList()),
      spinner_(NewStatusSpinner()),
      origin_(NewOrigin()) {}

RunningVMsModel NewRunningVMsModel(std::shared_ptr<const sdk::TavroClient> client,
                                   std::chrono::milliseconds deleteTimeout) {
  return RunningVMsModel(std::move(client), deleteTimeout);
}

tui::Cmd RunningVMsModel::Init() { return loadVMRecords(); }

void RunningVMsModel::SetRecords(const VMRecordList& list) {
  loaded_ = true;
  const auto now = std::chrono::system_clock::now();
  std::string selected;
  if (const auto* item = Selected()) selected = item->record.PublicID;
  std::vector<tui::ItemPtr> items;
  // keep starts at 0, so if the selected VM is no longer recorded the top row is selected. With
  // records A, B and C and B selected before, keep becomes 1 and B stays selected.
  int keep = 0;
  for (const auto& record : list.records) {
    if (record.PublicID == selected) keep = static_cast<int>(items.size());
    items.push_back(
        std::make_shared<runningVMItem>(record, gone_.contains(record.PublicID), AgeText(record.CreatedAt, now)));
  }
  list_.SetItems(std::move(items));
  list_.Select(keep);
  // Each record that could not be read adds one warning line instead of a row.
  for (const auto& problem : list.problems) Say("⚠️  Record not read: " + base::TerminalSafe(problem));
}

void RunningVMsModel::Say(std::string line) { lines_.push_back(std::move(line)); }

// Null when the list is empty or the selected item is not a runningVMItem.
const runningVMItem* RunningVMsModel::Selected() const {
  const auto item = list_.SelectedItem();
  return dynamic_cast<const runningVMItem*>(item.get());
}

tui::Cmd RunningVMsModel::Update(const tui::Msg& msg) {
  tui::Cmd cmd = Route(msg);
  // The lines below the list, or the window, may have changed; a spinner's turn changes
  // neither.
  if (!msg.Is<tui::SpinnerTickMsg>()) Layout();
  return cmd;
}

tui::Cmd RunningVMsModel::Route(const tui::Msg& msg) {
  if (const auto* m = msg.As<vmRecordsLoadedMsg>()) {
    SetRecords(m->list);
    return {};
  }
  // Replies to commands started by another instance carry a different origin and are dropped.
  if (const auto* m = msg.As<vmProbedMsg>()) return m->origin == origin_ ? OnProbed(*m) : tui::Cmd{};
  if (const auto* m = msg.As<recordedVMClosedMsg>()) return m->origin == origin_ ? OnClosed(*m) : tui::Cmd{};
  if (msg.Is<tui::SpinnerTickMsg>()) {
    auto next = spinner_.Update(msg);
    // Ticks keep coming only while busy. Once busyWith_ is cleared, the next tick returns no
    // command and the spinner stops.
    return Busy() ? next : tui::Cmd{};
  }
  // The size is only stored here; the Layout call in Update applies it.
  if (const auto* size = msg.As<tui::WindowSizeMsg>()) {
    width_ = size->width;
    height_ = size->height;
    return {};
  }
  if (const auto* key = msg.As<tui::KeyMsg>()) return OnKey(*key, msg);
  return {};
}

tui::Cmd RunningVMsModel::OnKey(const tui::KeyMsg& key, const tui::Msg& msg) {
  if (key.paste) return {};
  if (key.text == "ctrl+c") return tui::Quit();
  // While a close waits to be confirmed, every other key answers it, so q or esc cancel the close
  // instead of leaving.
  if (confirming_) return OnConfirmKey(key);
  if (key.text == "q" || key.text == "esc") return tui::Emit(NavigateMsg{ViewMainMenu});
  // Ignoring these keys while busy means at most one heartbeat or close runs, and the selection
  // cannot move under it.
  if (Busy()) return {};
  if (key.text == "r") return loadVMRecords();
  const auto* item = Selected();
  if (key.text == "enter") return item ? Resume(*item) : tui::Cmd{};
  if (key.text == "d") {
    // d only records the id; the close starts when a following y confirms it.
    if (item) confirming_ = item->record.PublicID;
    return {};
  }
  return list_.Update(msg);
}

tui::Cmd RunningVMsModel::OnConfirmKey(const tui::KeyMsg& key) {
  // The id is copied first because reset destroys the string that confirming_ holds.
  const std::string id = *confirming_;
  if (key.text != "y") {
    confirming_.reset();
    return {};
  }
  confirming_.reset();
  const auto* item = Selected();
  // If the selection changed meanwhile, for example because a reload dropped that VM, the y closes
  // nothing.
  if (item == nullptr || item->record.PublicID != id) return {};
  return StartBusy(fmt::format("Closing VM {}...", base::TerminalSafe(id)),
                   closeRecordedVM(client_, item->record, deleteTimeout_, origin_));
}

// Gone VMs and records that are not Resumable only get a line. Otherwise a heartbeat starts, and
// only its reply (OnProbed) decides whether resumeVMMsg is emitted.
tui::Cmd RunningVMsModel::Resume(const runningVMItem& item) {
  const std::string id = base::TerminalSafe(item.record.PublicID);
  if (item.gone) {
    Say(fmt::format("VM {} no longer exists on the platform; d removes its local files", id));
    return {};
  }
  if (!item.record.Resumable()) {
    Say(fmt::format("VM {} never finished its setup, so there is no SSH access to resume; d closes it", id));
    return {};
  }
  return StartBusy(fmt::format("Checking that VM {} still runs...", id), probeRecordedVM(client_, item.record, origin_));
}

tui::Cmd RunningVMsModel::StartBusy(std::string what, tui::Cmd work) {
  busyWith_ = std::move(what);
  // The spinner's first tick is started with the work; later ticks return through Route while
  // Busy.
  return tui::Batch(spinner_.Tick(), std::move(work));
}

// A failed check changes nothing, so enter can retry it. A gone reply adds the id to gone_ and
// reloads, so the row's description changes. A live VM emits resumeVMMsg with its record.
tui::Cmd RunningVMsModel::OnProbed(const vmProbedMsg& m) {
  busyWith_.clear();
  const std::string id = base::TerminalSafe(m.record.PublicID);
  if (m.err) {
    Say(fmt::format("❌ VM {} could not be checked: {}", id, base::TerminalSafe(m.err->Message())));
    Say("   Check TAVRO_BASE_URL and your network, then press enter to try again");
    return {};
  }
  if (m.gone) {
    gone_.insert(m.record.PublicID);
    Say(fmt::format("VM {} no longer exists on the platform (deleted, or timed out); d removes its local files", id));
    return loadVMRecords();
  }
  return tui::Emit(resumeVMMsg{m.record});
}

tui::Cmd RunningVMsModel::OnClosed(const recordedVMClosedMsg& m) {
  busyWith_.clear();
  for (const auto& line : m.lines) Say(line);
  // A closed VM's id is dropped from gone_; the reload then shows only the records that remain.
  if (m.closed) gone_.erase(m.publicID);
  return loadVMRecords();
}

std::string RunningVMsModel::Top() const {
  const auto title = tui::Style().Bold().Foreground(vmInfoIndigo).Padding(0, 1, 0, 2);
  return RenderHeader(width_) + "\n" + title.Render("Running VMs");
}

std::string RunningVMsModel::Bottom() const {
  const auto prompt = tui::Style().Foreground(kDetailStatusColor).Bold().MarginLeft(2);
  const auto help = tui::Style().Foreground(kFormHintColor).MarginLeft(2).MarginTop(1);
  std::string out;
  if (confirming_) {
    const bool gone = gone_.contains(*confirming_);
    const std::string id = base::TerminalSafe(*confirming_);
    const std::string question =
        gone ? fmt::format("Remove the local files of VM {}? (y/n)", id)
             : fmt::format("Close VM {}: delete it on the platform and remove its local files? (y/n)", id);
    // Two columns less than the text width make room for the prompt's left margin.
    out += prompt.Render(Rows(tui::WrapLines(question, TextWidth(width_) - 2))) + "\n";
  }
  return out + HelpLine(HelpKeys(), width_, help);
}

std::string RunningVMsModel::Below() const {
  const int room = TextWidth(width_) - 2;
  std::vector<std::string> rows;
  // The selected VM's project whole: the list cuts what does not fit its row.
  if (const auto* item = Selected(); item && !item->record.ProjectDir.empty()) {
    // Continuation rows get nine spaces so they line up under the text after "Project: ".
    for (auto& row : tui::WrapLines(base::TerminalSafe(item->record.ProjectDir), room, "Project: ", "         ")) {
      rows.push_back(std::move(row));
    }
  }
  const std::size_t first = lines_.size() > kLinesShown ? lines_.size() - kLinesShown : 0;
  for (std::size_t i = first; i < lines_.size(); ++i) {
    for (auto& row : tui::WrapLines(lines_[i], room, "", "   ")) rows.push_back(std::move(row));
  }
  if (Busy()) {
    for (auto& row : tui::WrapLines(spinner_.View() + " " + busyWith_, room, "", "  ")) rows.push_back(std::move(row));
  }
  return Rows(rows);
}

void RunningVMsModel::Layout() {
  const std::string below = Below();
  // The newlines plus one give the text rows, and one more is for the blank line View puts before
  // them. So "a\nb" counts as 3 rows.
  const int belowRows = below.empty() ? 0 : static_cast<int>(std::count(below.begin(), below.end(), '\n')) + 2;
  const int room = tui::BodyRoom(height_, Top(), Bottom());
  // room is not positive while the height is unknown, and then 14 rows are used. Otherwise, with
  // room 20 and 3 rows below, the list gets 17 rows, and never fewer than 4.
  const int rows = room > 0 ? std::max(kMinListRows, room - belowRows) : 14;
  FitMenu(list_, TextWidth(width_), rows);
  list_.SetShowTitle(false);  // the title stays in the top, which never scrolls away
}

std::string RunningVMsModel::View() const {
  const auto body = tui::Style().Foreground(kBodyColor).MarginLeft(2);

  std::string out;
  // Until the first records arrive the body says they are being read; an empty record list gets
  // its own sentence instead of an empty list.
  if (!loaded_) {
    out += body.Render("Reading the VM records...");
  } else if (list_.Items().empty()) {
    out += body.Render(Rows(tui::WrapLines("No VMs recorded: every VM tavro launched has been deleted.",
                                           TextWidth(width_) - 2)));
  } else {
    out += list_.View();
  }
  if (const std::string below = Below(); !below.empty()) out += "\n\n" + body.Render(below);
  // The newest lines and the spinner are at the end: a body too tall shows its end.
  return tui::FitFrame({.top = Top(), .body = out, .bottom = Bottom(), .follow_end = true}, height_);
}

}  // namespace tavro::cli
