/*
 * Runs the VM launch screen: an optional form for CPU, memory, disk and dataset, then a
 * provisioning log while a VM is created, set up and handed to the VM screen. Creation and setup
 * run as background commands that report progress on a status channel; Poll keeps one wait on it
 * outstanding, OnStatus adds each line and waits again, and OnCreated and OnSetupComplete drain
 * leftover lines with TakeQueuedLines before acting on the outcome. A failure after the platform
 * has named the VM deletes it. Lines that no longer fit are printed above the frame, printed_
 * counting them, so View draws only the rest.
 */
#include "cli/screens/vm_config.hpp"

#include <fmt/format.h>

#include "base/strings.hpp"
#include "cli/app/provisioning.hpp"
#include "cli/components/fit.hpp"
#include "cli/components/header.hpp"
#include "cli/components/palette.hpp"
#include "cli/components/status_lines.hpp"
#include "cli/screens/vm_config_form.hpp"
#include "cli/utils/logger.hpp"
#include "cli/utils/next_steps.hpp"
#include "tui/style/frame.hpp"
#include "tui/style/width.hpp"
#include "tui/style/wrap.hpp"

namespace tavro::cli {
namespace {

// How long the success line stays before the VM management screen opens.
constexpr std::chrono::seconds kHandOverDelay{1};
// The form's width when the window has room for it.
constexpr int kConfigFormWidth = 50;

// Empty or unparsable text gives the fallback: "8" gives 8, "abc" gives the fallback.
int NumberOr(const std::string& text, int fallback) {
  long long n = 0;
  return !text.empty() && base::ParseInt(text, n) ? static_cast<int>(n) : fallback;
}

}  // namespace

VMConfigModel::VMConfigModel(std::shared_ptr<const sdk::TavroClient> client, tui::LinePrinter printer)
    : client_(std::move(client)),
      spinner_(NewStatusSpinner()),
      stopwatch_(NewStopwatch()),
      origin_(NewOrigin()),
      printer_(std::move(printer)) {}

// With a simulator the form is skipped and creation starts from Init with the default sizes;
// without one the form asks first. The dataset defaults to "base".
VMConfigModel NewVMConfigModel(std::shared_ptr<const sdk::TavroClient> client,
                               std::optional<sdk::SimulatorListItem> simulator, std::optional<std::string> artifactID,
                               std::optional<std::string> version, std::optional<std::string> dataset,
                               tui::LinePrinter printer) {
  VMConfigModel m(std::move(client), std::move(printer));
  m.simulator_ = std::move(simulator);
  m.artifactID_ = std::move(artifactID);
  m.version_ = std::move(version);
  m.dataset_ = dataset.value_or("base");
  m.form_ = NewVMConfigForm();
  // The screen draws the form's key hints itself, at the bottom of the window.
  m.form_.SetShowHelp(false);
  if (m.simulator_) {
    // All three set: View shows the log at once and UpdateForm ignores input.
    m.creating_ = m.started_ = m.skipForm_ = true;
    m.statusMessages_ = {fmt::format("Starting VM creation for {}...", m.simulator_->Name)};
    m.statusChan_ = NewStatusChannel();
    m.datasetConfig_ = buildConfig(m.simulator_, kDefaultCpus, kDefaultMemoryMB, kDefaultDiskMB);
  }
  return m;
}

// A config-file launch always skips the form; an empty form is kept, never shown.
VMConfigModel NewVMConfigModelFromConfig(std::shared_ptr<const sdk::TavroClient> client, std::string datasetName,
                                         sdk::SimConfigDataset datasetConfig, std::string service,
                                         tui::LinePrinter printer) {
  VMConfigModel m(std::move(client), std::move(printer));
  m.creating_ = m.started_ = m.skipForm_ = true;
  m.statusMessages_ = {fmt::format("Starting VM creation for dataset: {}...", datasetName)};
  m.statusChan_ = NewStatusChannel();
  m.dataset_ = std::move(datasetName);
  m.datasetConfig_ = std::move(datasetConfig);
  m.service_ = std::move(service);
  m.form_ = EmptyVMConfigForm();
  return m;
}

void VMConfigModel::Add(std::string line) {
  // The debug log keeps every line, also those that leave the screen.
  LogDebug("Provisioning: {}", line);
  statusMessages_.push_back(std::move(line));
}

tui::Cmd VMConfigModel::Init() {
  // Without a form there is nothing to save, so creation starts with no ConfigSave.
  if (skipForm_) return StartCreation(std::nullopt);
  return form_.Init();
}

// True only while the form shows and its focused field is a text input; a focus index outside the
// fields, such as -1, gives false.
bool VMConfigModel::TypingText() const {
  if (skipForm_ || started_) return false;
  const int i = form_.FocusedIndex();
  const auto& fields = form_.Fields();
  return i >= 0 && i < static_cast<int>(fields.size()) && fields[i].kind() == tui::FormField::Kind::kInput;
}

tui::Cmd VMConfigModel::Update(const tui::Msg& msg) {
  // ctrl+c is handled before anything else, so it works in every state, mid-form included.
  if (const auto* key = msg.As<tui::KeyMsg>(); key && !key->paste && key->text == "ctrl+c") return OnCtrlC();
  // Spinner and stopwatch messages return directly: they change no status line, so nothing needs
  // printing.
  if (msg.Is<tui::SpinnerTickMsg>()) return spinner_.Update(msg);
  if (msg.Is<StartStopMsg>() || msg.Is<ResetMsg>() || msg.Is<TickMsg>()) return stopwatch_.Update(msg);
  // What changes the status lines, or the room for them, may move lines above the frame:
  // that is looked at once the change is made.
  tui::Cmd cmd;
  if (const auto* size = msg.As<tui::WindowSizeMsg>()) {
    width_ = size->width;
    height_ = size->height;
    // The form is at most 50 columns wide, narrower when the text width minus 2 is smaller.
    if (!skipForm_) form_.SetWidth(std::min(kConfigFormWidth, TextWidth(width_) - 2));
    cmd = UpdateForm(msg);
  } else if (const auto* m = msg.As<statusUpdateMsg>()) {
    cmd = OnStatus(*m);
  } else if (const auto* m = msg.As<sandboxCreatedMsg>()) {
    cmd = OnCreated(*m);
  } else if (const auto* m = msg.As<sandboxSetupCompleteMsg>()) {
    cmd = OnSetupComplete(*m);
  } else if (const auto* m = msg.As<launchVMDeletedMsg>()) {
    cmd = OnDeleted(*m);
  } else {
    // Everything else goes only to the form and cannot move status lines.
    return UpdateForm(msg);
  }
  return tui::Batch(std::move(cmd), PrintScrolledOff());
}

tui::Cmd VMConfigModel::OnCtrlC() {
  // Quitting stays possible in every state. Once the platform has named the VM, its record
  // lets the next tavro resume or close it; before that, a VM created a moment after
  // quitting would be known to nobody, so the first ctrl+c waits for the answer (bounded
  // by the request's own deadline) and a second one quits at once.
  if (!creating_ || waitingToQuit_ || createAnswered_->load()) return tui::Quit();
  waitingToQuit_ = true;
  Add("Waiting for the VM's identifier so that it can be recorded before quitting... (ctrl+c again quits at once)");
  return PrintScrolledOff();
}

std::optional<VMRecord> VMConfigModel::LaunchedVM() const {
  // A deleted VM has nothing left to resume or close, so no record is reported.
  if (vmDeleted_) return std::nullopt;
  return record_;
}

tui::Cmd VMConfigModel::UpdateForm(const tui::Msg& msg) {
  if (skipForm_ || started_) return {};
  tui::Cmd cmd = form_.Update(msg);
  // The creating_ and started_ checks keep a completed form from submitting twice.
  if (form_.Completed() && !creating_ && !started_) return tui::Batch(std::move(cmd), Submit());
  return cmd;
}

tui::Cmd VMConfigModel::Submit() {
  // Empty or invalid entries fall back to the defaults.
  const int cpu = NumberOr(form_.GetString("cpu"), kDefaultCpus);
  const int memory = NumberOr(form_.GetString("memory"), kDefaultMemoryMB);
  const int disk = NumberOr(form_.GetString("disk"), kDefaultDiskMB);
  datasetConfig_ = buildConfig(simulator_, cpu, memory, disk);
  const std::string typed_dataset = form_.GetString("dataset");
  // An empty dataset field means "base", as for launches without a form.
  dataset_ = typed_dataset.empty() ? "base" : typed_dataset;

  std::optional<ConfigSave> save;
  // The service typed goes only into the saved file; Create gets the screen's own.
  if (form_.GetBool("save_config")) save = ConfigSave{dataset_, datasetConfig_, form_.GetString("service")};

  creating_ = started_ = true;
  statusMessages_ = {"Starting VM creation..."};
  // Each creation gets a fresh channel, so lines from an earlier one cannot mix in.
  statusChan_ = NewStatusChannel();
  return StartCreation(std::move(save));
}

tui::Cmd VMConfigModel::StartCreation(std::optional<ConfigSave> save) {
  SandboxLaunch launch{client_, datasetConfig_, dataset_, artifactID_, service_, origin_, printer_};
  launch.version = version_;
  launch.answered = createAnswered_;
  // Spinner, stopwatch, the create request and the first wait on the channel start together.
  return tui::Batch(spinner_.Tick(), stopwatch_.Start(), createSandbox(std::move(launch), statusChan_, std::move(save)),
                    Poll());
}

tui::Cmd VMConfigModel::Poll() {
  // polling_ marks a wait as outstanding; OnStatus clears it and OnCreated checks it, so two waits
  // never run at once.
  polling_ = true;
  return waitForStatusUpdates(statusChan_, origin_);
}

tui::Cmd VMConfigModel::OnStatus(const statusUpdateMsg& m) {
  if (m.origin != origin_) return {};
  polling_ = false;
  // The case OnCtrlC waited for: the platform has answered, so quitting no longer loses the VM.
  if (waitingToQuit_ && createAnswered_->load()) return tui::Quit();
  if (lateSlot_) {
    // Taken from the queue before the lines TakeQueuedLines found there (but never
    // among the lines already printed above the frame, where it could not be seen).
    const std::size_t slot = std::max(*lateSlot_, printed_);
    if (!m.message.empty()) {
      LogDebug("Provisioning: {}", m.message);
      statusMessages_.insert(statusMessages_.begin() + static_cast<std::ptrdiff_t>(slot), m.message);
    }
    lateSlot_.reset();
  } else if (!m.message.empty()) {
    Add(m.message);
  }
  // The wait is renewed only while creation or setup runs and a channel exists, so the answer
  // after both end stops polling.
  if ((creating_ || settingUp_) && statusChan_) return Poll();
  return {};
}

void VMConfigModel::TakeQueuedLines() {
  // The wait still out holds the line before these, if any.
  if (polling_) lateSlot_ = statusMessages_.size();
  if (!statusChan_) return;
  // TryReceive drains without blocking; empty lines are skipped as in OnStatus.
  while (auto line = statusChan_->TryReceive()) {
    if (!line->empty()) Add(std::move(*line));
  }
}

tui::Cmd VMConfigModel::OnCreated(const sandboxCreatedMsg& m) {
  // Once creating_ is false a repeated or late answer is dropped.
  if (m.origin != origin_ || !creating_) return {};
  creating_ = false;
  // The user chose to wait for this answer before quitting, and it has now come.
  if (waitingToQuit_) return tui::Quit();
  TakeQueuedLines();
  // A record arriving in the message is preferred; otherwise one is built here, and only when the
  // platform returned an identifier.
  if (!m.sandbox.PublicId.empty()) {
    record_ = m.record.PublicID.empty() ? NewVMRecord(m.sandbox, SandboxAlias(datasetConfig_), dataset_, service_, "",
                                                      artifactID_, version_)
                                        : m.record;
  }
  if (m.err) {
    Add(fmt::format("❌ VM provisioning failed: {}", *m.err));
    Add(NextStepLine(StepFor(*m.err, LaunchAgainStep())));
    // Create itself failed: there is no VM. Otherwise its provisioning did.
    if (m.sandbox.PublicId.empty()) return stopwatch_.Stop();
    sandbox_ = m.sandbox;
    // The VM exists but its provisioning failed, so it is deleted rather than left running.
    return tui::Batch(stopwatch_.Stop(), DeleteLaunchedVM());
  }
  sandbox_ = m.sandbox;
  settingUp_ = true;
  // The wait still on the creation queue answers within one interval, and the next
  // wait takes the setup's queue.
  statusChan_ = NewStatusChannel();
  // Artifact launches only set up SSH; others set up from the dataset config.
  tui::Cmd setup = artifactID_ ? setupSSHForArtifact(client_, *record_, statusChan_, origin_)
                               : setupSandboxFromConfig(client_, *record_, datasetConfig_, dataset_, statusChan_, origin_);
  // A wait still out on the old channel is renewed by OnStatus through Poll, which then reads the
  // new statusChan_, so no second wait starts here.
  return tui::Batch(std::move(setup), polling_ ? tui::Cmd{} : Poll());
}

tui::Cmd VMConfigModel::OnSetupComplete(const sandboxSetupCompleteMsg& m) {
  if (m.origin != origin_ || !settingUp_) return {};
  settingUp_ = false;
  TakeQueuedLines();
  // A full record from setup replaces the one held; otherwise only its SSH fields are filled in.
  if (record_) {
    if (!m.record.PublicID.empty()) {
      record_ = m.record;
    } else {
      record_->SSHHost = m.sshHost;
      record_->SSHConfigPath = m.sshConfigPath;
      record_->SSHPrivateKeyPath = m.sshPrivateKeyPath;
    }
  }
  if (m.err) {
    Add(fmt::format("❌ Sandbox setup failed: {}", *m.err));
    Add(NextStepLine(StepFor(*m.err, LaunchAgainStep())));
    // The error text is also written out by writeSetupError before the VM is deleted.
    return tui::Batch(stopwatch_.Stop(), writeSetupError(m.err->Message()), DeleteLaunchedVM());
  }
  Add(fmt::format("✓ Sandbox setup complete! (took {})", stopwatch_.View()));
  sshURL_ = m.sshURL;
  sshHost_ = m.sshHost;
  sshConfigPath_ = m.sshConfigPath;
  sshPrivateKeyPath_ = m.sshPrivateKeyPath;
  handingOver_ = true;
  return tui::Batch(stopwatch_.Stop(), HandOver());
}

tui::Cmd VMConfigModel::HandOver() const {
  navigateToVMInfoMsg next{*sandbox_,       dataset_,   sshURL_,    sshHost_, sshConfigPath_, sshPrivateKeyPath_,
                           artifactID_.has_value(), artifactID_, version_, record_.value_or(VMRecord{})};
  // The message is sent after kHandOverDelay, one second, so the success line stays readable.
  return tui::Tick(kHandOverDelay, [next = std::move(next)]() -> tui::Msg { return next; });
}

tui::Cmd VMConfigModel::DeleteLaunchedVM() {
  Add(fmt::format("Deleting VM {} so that no VM is left running...", record_->PublicID));
  // deleting_ stays set until OnDeleted answers.
  deleting_ = true;
  return deleteLaunchedVM(client_, *record_, origin_);
}

tui::Cmd VMConfigModel::OnDeleted(const launchVMDeletedMsg& m) {
  if (m.origin != origin_) return {};
  deleting_ = false;
  // On failure vmDeleted_ stays false, so LaunchedVM still reports the VM and it stays resumable.
  if (m.err) {
    Add(fmt::format(
        "❌ VM {} could not be deleted: {}. It stays recorded: Main Menu → Running VMs → close it again", m.publicID,
        *m.err));
  } else {
    vmDeleted_ = true;
    Add(fmt::format("✓ VM {} deleted; its local files removed", m.publicID));
  }
  return {};
}

std::string VMConfigModel::View() const {
  if (!started_) return FormView();
  // The spinner frame is passed only while Working(), so a finished log shows no spinner.
  const std::vector<std::string> blocks = renderStatusBlocks(statusMessages_, Working() ? spinner_.View() : "", width_);
  std::string body;
  // Blocks already printed above the frame are skipped; the min keeps the start within range.
  for (std::size_t i = std::min(printed_, blocks.size()); i < blocks.size(); ++i) {
    if (!body.empty()) body += "\n";
    body += blocks[i];
  }
  return tui::FitFrame({.top = ProvisioningTop(), .body = body, .bottom = HelpView(), .follow_end = true}, height_);
}

std::string VMConfigModel::FormView() const {
  const auto headerStyle = tui::Style().Foreground(vmMagenta).Bold().MarginLeft(2).MarginTop(1).MarginBottom(1);
  const auto baseStyle = tui::Style().MarginLeft(2);
  // The focused rows let FitFrame scroll the form to keep the focused field visible, showing the
  // hints where rows are cut.
  const auto [first, last] = form_.FocusedRows();
  return tui::FitFrame({.top = RenderHeader(width_) + "\n" + headerStyle.Render("Configure Virtual Machine"),
                        .body = baseStyle.Render(form_.View()),
                        .bottom = HelpView(),
                        .focus_first = first,
                        .focus_last = last,
                        .hint_above = tui::Style().Foreground(kFormHintColor).Render("  ↑ more above"),
                        .hint_below = tui::Style().Foreground(kFormHintColor).Render("  ↓ more below")},
                       height_);
}

std::string VMConfigModel::ProvisioningTop() const {
  std::string top = RenderHeader(width_);
  // The elapsed-time line shows only while the stopwatch runs.
  if (stopwatch_.Running()) {
    const auto timeStyle = tui::Style().Foreground(kAccentColor).Bold().MarginLeft(2);
    top += "\n" + timeStyle.Render(fmt::format("  ⏱  {} elapsed", stopwatch_.View())) + "\n";
  }
  return top;
}

std::string VMConfigModel::HelpView() const {
  std::vector<std::string> keys;
  // Three help sets: the form's own keys, the busy state, and the finished state.
  if (!started_) {
    for (const auto& binding : form_.ShortHelp()) keys.push_back(binding.help_key + ": " + binding.help_desc);
    keys.insert(keys.end(), {"esc: launch menu", "ctrl+c: quit"});
  } else if (Busy()) {
    keys = {"ctrl+c: quit (the VM keeps running)"};
  } else {
    keys = {"q/esc: back", "ctrl+c: quit"};
  }
  return HelpLine(keys, width_, tui::Style().Foreground(kFormHintColor).MarginTop(1).MarginLeft(2));
}

tui::Cmd VMConfigModel::PrintScrolledOff() {
  // Nothing is printed before provisioning starts, before the window height is known, or with no
  // lines.
  if (!started_ || height_ <= 0 || statusMessages_.empty()) return {};
  const int room = tui::BodyRoom(height_, ProvisioningTop(), HelpView());
  const auto blocks = renderStatusBlocks(statusMessages_, Working() ? spinner_.View() : "", width_);
  // The newest lines that fit stay; the newest of all stays even when it alone does not.
  std::size_t keep = blocks.size() - 1;
  int rows = tui::Height(blocks[keep]);
  while (keep > printed_ && rows + tui::Height(blocks[keep - 1]) <= room) rows += tui::Height(blocks[--keep]);
  if (keep <= printed_) return {};
  // Printed as earlier lines are drawn: ticked, without the spinner.
  const std::vector<std::string> leaving(statusMessages_.begin() + static_cast<std::ptrdiff_t>(printed_),
                                         statusMessages_.begin() + static_cast<std::ptrdiff_t>(keep));
  printed_ = keep;
  // Rendered with no spinner frame, so the lines leave as finished ones.
  return tui::Println(renderStatusLines(leaving, "", width_));
}

tui::Cmd VMConfigModel::PrintRest() {
  // Prints every line not yet above the frame and marks them all printed.
  if (!started_ || printed_ >= statusMessages_.size()) return {};
  const std::vector<std::string> rest(statusMessages_.begin() + static_cast<std::ptrdiff_t>(printed_),
                                      statusMessages_.end());
  printed_ = statusMessages_.size();
  return tui::Println(renderStatusLines(rest, "", width_));
}

// One block per input line, in the same order, so block indices match statusMessages_ and
// printed_.
std::vector<std::string> renderStatusBlocks(const std::vector<std::string>& lines, const std::string& spinner_frame,
                                            int width) {
  const auto color = [](const tui::Color& c) { return tui::Style().Foreground(c); };
  const auto isDebug = [](const std::string& line) {
    return line.starts_with("===") || line.starts_with("Dataset:") || line.starts_with("Artifact ID:") ||
           line.starts_with("[DEBUG]") || line.find("Config:") != std::string::npos;
  };
  // The spinner stands beside the newest step under way; an error after a step ended it.
  std::size_t spin = lines.size();
  for (std::size_t i = lines.size(); !spinner_frame.empty() && i-- > 0;) {
    if (lines[i].starts_with("❌")) break;
    if (ClassifyStatus(lines[i]) == StatusKind::kStep && !isDebug(lines[i])) {
      spin = i;
      break;
    }
  }
  const int room = TextWidth(width);
  // The lead is four spaces, the spinner's display width and one space; a one-column frame gives
  // six columns.
  const std::string spin_lead(static_cast<std::size_t>(4 + tui::DisplayWidth(spinner_frame) + 1), ' ');
  std::vector<std::string> blocks;
  blocks.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Status lines carry the platform's event texts and error bodies.
    const std::string line = base::TerminalSafe(lines[i]);
    std::vector<std::string> rows;
    tui::Style style = color(kSecondaryColor);
    if (line.starts_with("❌")) {
      rows = tui::WrapLines(line, room, "      ", "        ");
      style = color(kErrorStatusColor);
    } else if (isDebug(line)) {
      // Wrapped rows, and the lines of a block ("Config:" and its JSON), stand under
      // the line's text.
      rows = tui::WrapLines(line, room, "      ", "        ");
      style = color(kDetailStatusColor);
    } else if (i == spin) {
      rows = tui::WrapLines(line, room, spin_lead, "      ");
      style = color(kBodyColor);
    } else {
      switch (ClassifyStatus(line)) {
        case StatusKind::kEmpty: rows = {""}; break;
        case StatusKind::kDetail:
          rows = tui::WrapLines(line, room, "      ", "      ");
          style = color(kBodyColor);
          break;
        case StatusKind::kMarked: rows = tui::WrapLines(line, room, "      ", "        "); break;
        // Steps other than the spinning one get a tick, as finished.
        case StatusKind::kStep: rows = tui::WrapLines("✓ " + line, room, "      ", "        "); break;
      }
    }
    std::string block;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (r > 0) block += "\n";
      if (i == spin && r == 0) {
        // The spinner keeps its own colour, in the room kept for it.
        block += "    " + spinner_frame + " " + style.Render(rows[0].substr(spin_lead.size()));
      } else {
        block += style.Render(rows[r]);
      }
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

std::string renderStatusLines(const std::vector<std::string>& lines, const std::string& spinner_frame, int width) {
  std::string out;
  // Each block ends with a newline, so empty input gives an empty string.
  for (const auto& block : renderStatusBlocks(lines, spinner_frame, width)) out += block + "\n";
  return out;
}

}  // namespace tavro::cli
