#include "cli/screens/vm_config.hpp"

#include <fmt/format.h>

#include "base/strings.hpp"
#include "cli/app/provisioning.hpp"
#include "cli/components/header.hpp"
#include "cli/components/palette.hpp"
#include "cli/screens/vm_config_form.hpp"

namespace tavro::cli {
namespace {

// How long the success line stays before the VM management screen opens.
constexpr std::chrono::seconds kHandOverDelay{1};

int NumberOr(const std::string& text, int fallback) {
  long long n = 0;
  return !text.empty() && base::ParseInt(text, n) ? static_cast<int>(n) : fallback;
}

}  // namespace

VMConfigModel::VMConfigModel(std::shared_ptr<const sdk::TavroClient> client, tui::LinePrinter printer)
    : client_(std::move(client)),
      spinner_(tui::DotSpinner()),
      stopwatch_(NewStopwatch()),
      origin_(NewOrigin()),
      printer_(std::move(printer)) {
  spinner_.SetStyle(tui::Style().Foreground(kSpinnerColor));
}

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
  if (m.simulator_) {
    m.creating_ = m.started_ = m.skipForm_ = true;
    m.statusMessages_ = {fmt::format("Starting VM creation for {}...", m.simulator_->Name)};
    m.statusChan_ = NewStatusChannel();
    m.datasetConfig_ = buildConfig(m.simulator_, kDefaultCpus, kDefaultMemoryMB, kDefaultDiskMB);
  }
  return m;
}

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

tui::Cmd VMConfigModel::Init() {
  if (skipForm_) return StartCreation(std::nullopt);
  return form_.Init();
}

bool VMConfigModel::TypingText() const {
  if (skipForm_ || started_) return false;
  const int i = form_.FocusedIndex();
  const auto& fields = form_.Fields();
  return i >= 0 && i < static_cast<int>(fields.size()) && fields[i].kind() == tui::FormField::Kind::kInput;
}

tui::Cmd VMConfigModel::Update(const tui::Msg& msg) {
  if (const auto* key = msg.As<tui::KeyMsg>(); key && !key->paste && key->text == "ctrl+c") return OnCtrlC();
  if (const auto* size = msg.As<tui::WindowSizeMsg>()) {
    width_ = size->width;
    return UpdateForm(msg);
  }
  if (msg.Is<tui::SpinnerTickMsg>()) return spinner_.Update(msg);
  if (msg.Is<StartStopMsg>() || msg.Is<ResetMsg>() || msg.Is<TickMsg>()) return stopwatch_.Update(msg);
  if (const auto* m = msg.As<statusUpdateMsg>()) return OnStatus(*m);
  if (const auto* m = msg.As<sandboxCreatedMsg>()) return OnCreated(*m);
  if (const auto* m = msg.As<sandboxSetupCompleteMsg>()) return OnSetupComplete(*m);
  if (const auto* m = msg.As<launchVMDeletedMsg>()) return OnDeleted(*m);
  return UpdateForm(msg);
}

tui::Cmd VMConfigModel::OnCtrlC() {
  // Quitting stays possible in every state. Once the platform has named the VM, its record
  // lets the next tavro resume or close it; before that, a VM created a moment after
  // quitting would be known to nobody, so the first ctrl+c waits for the answer (bounded
  // by the request's own deadline) and a second one quits at once.
  if (!creating_ || waitingToQuit_ || createAnswered_->load()) return tui::Quit();
  waitingToQuit_ = true;
  statusMessages_.push_back("Waiting for the VM's identifier so that it can be recorded before quitting... "
                            "(ctrl+c again quits at once)");
  return {};
}

std::optional<VMRecord> VMConfigModel::LaunchedVM() const {
  if (vmDeleted_) return std::nullopt;
  return record_;
}

tui::Cmd VMConfigModel::UpdateForm(const tui::Msg& msg) {
  if (skipForm_ || started_) return {};
  tui::Cmd cmd = form_.Update(msg);
  if (form_.Completed() && !creating_ && !started_) return tui::Batch(std::move(cmd), Submit());
  return cmd;
}

tui::Cmd VMConfigModel::Submit() {
  const int cpu = NumberOr(form_.GetString("cpu"), kDefaultCpus);
  const int memory = NumberOr(form_.GetString("memory"), kDefaultMemoryMB);
  const int disk = NumberOr(form_.GetString("disk"), kDefaultDiskMB);
  datasetConfig_ = buildConfig(simulator_, cpu, memory, disk);
  const std::string typed_dataset = form_.GetString("dataset");
  dataset_ = typed_dataset.empty() ? "base" : typed_dataset;

  std::optional<ConfigSave> save;
  // The service typed goes only into the saved file; Create gets the screen's own.
  if (form_.GetBool("save_config")) save = ConfigSave{dataset_, datasetConfig_, form_.GetString("service")};

  creating_ = started_ = true;
  statusMessages_ = {"Starting VM creation..."};
  statusChan_ = NewStatusChannel();
  return StartCreation(std::move(save));
}

tui::Cmd VMConfigModel::StartCreation(std::optional<ConfigSave> save) {
  SandboxLaunch launch{client_, datasetConfig_, dataset_, artifactID_, service_, origin_, printer_};
  launch.version = version_;
  launch.answered = createAnswered_;
  return tui::Batch(spinner_.Tick(), stopwatch_.Start(), createSandbox(std::move(launch), statusChan_, std::move(save)),
                    Poll());
}

tui::Cmd VMConfigModel::Poll() {
  polling_ = true;
  return waitForStatusUpdates(statusChan_, origin_);
}

tui::Cmd VMConfigModel::OnStatus(const statusUpdateMsg& m) {
  if (m.origin != origin_) return {};
  polling_ = false;
  if (waitingToQuit_ && createAnswered_->load()) return tui::Quit();
  if (lateSlot_) {
    // Taken from the queue before the lines TakeQueuedLines found there.
    if (!m.message.empty()) statusMessages_.insert(statusMessages_.begin() + static_cast<std::ptrdiff_t>(*lateSlot_), m.message);
    lateSlot_.reset();
  } else if (!m.message.empty()) {
    statusMessages_.push_back(m.message);
  }
  if ((creating_ || settingUp_) && statusChan_) return Poll();
  return {};
}

void VMConfigModel::TakeQueuedLines() {
  // The wait still out holds the line before these, if any.
  if (polling_) lateSlot_ = statusMessages_.size();
  if (!statusChan_) return;
  while (auto line = statusChan_->TryReceive()) {
    if (!line->empty()) statusMessages_.push_back(std::move(*line));
  }
}

tui::Cmd VMConfigModel::OnCreated(const sandboxCreatedMsg& m) {
  if (m.origin != origin_ || !creating_) return {};
  creating_ = false;
  if (waitingToQuit_) return tui::Quit();
  TakeQueuedLines();
  if (!m.sandbox.PublicId.empty()) {
    record_ = m.record.PublicID.empty() ? NewVMRecord(m.sandbox, SandboxAlias(datasetConfig_), dataset_, service_, "",
                                                      artifactID_, version_)
                                        : m.record;
  }
  if (m.err) {
    statusMessages_.push_back(fmt::format("❌ VM provisioning failed: {}", *m.err));
    // Create itself failed: there is no VM. Otherwise its provisioning did.
    if (m.sandbox.PublicId.empty()) return stopwatch_.Stop();
    sandbox_ = m.sandbox;
    return tui::Batch(stopwatch_.Stop(), DeleteLaunchedVM());
  }
  sandbox_ = m.sandbox;
  settingUp_ = true;
  // The wait still on the creation queue answers within one interval, and the next
  // wait takes the setup's queue.
  statusChan_ = NewStatusChannel();
  tui::Cmd setup = artifactID_ ? setupSSHForArtifact(client_, *record_, statusChan_, origin_)
                               : setupSandboxFromConfig(client_, *record_, datasetConfig_, dataset_, statusChan_, origin_);
  return tui::Batch(std::move(setup), polling_ ? tui::Cmd{} : Poll());
}

tui::Cmd VMConfigModel::OnSetupComplete(const sandboxSetupCompleteMsg& m) {
  if (m.origin != origin_ || !settingUp_) return {};
  settingUp_ = false;
  TakeQueuedLines();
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
    statusMessages_.push_back(fmt::format("❌ Sandbox setup failed: {}", *m.err));
    return tui::Batch(stopwatch_.Stop(), writeSetupError(m.err->Message()), DeleteLaunchedVM());
  }
  statusMessages_.push_back(fmt::format("✓ Sandbox setup complete! (took {})", stopwatch_.View()));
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
  return tui::Tick(kHandOverDelay, [next = std::move(next)]() -> tui::Msg { return next; });
}

tui::Cmd VMConfigModel::DeleteLaunchedVM() {
  statusMessages_.push_back(fmt::format("Deleting VM {} so that no VM is left running...", record_->PublicID));
  return deleteLaunchedVM(client_, *record_, origin_);
}

tui::Cmd VMConfigModel::OnDeleted(const launchVMDeletedMsg& m) {
  if (m.origin != origin_) return {};
  if (m.err) {
    statusMessages_.push_back(fmt::format(
        "❌ VM {} could not be deleted: {}. It stays recorded: Main Menu → Running VMs → close it again", m.publicID,
        *m.err));
  } else {
    vmDeleted_ = true;
    statusMessages_.push_back(fmt::format("✓ VM {} deleted; its local files removed", m.publicID));
  }
  return {};
}

std::string VMConfigModel::View() const {
  if (!started_) {
    const auto headerStyle = tui::Style().Foreground(vmMagenta).Bold().MarginLeft(2).MarginTop(1).MarginBottom(1);
    const auto baseStyle = tui::Style().MarginLeft(2);
    return RenderHeader() + "\n" + headerStyle.Render("Configure Virtual Machine") + "\n" + baseStyle.Render(form_.View());
  }
  std::string out = RenderHeader() + "\n";
  if (stopwatch_.Running()) {
    const auto timeStyle = tui::Style().Foreground(kAccentColor).Bold().MarginLeft(2);
    out += timeStyle.Render(fmt::format("  ⏱  {} elapsed", stopwatch_.View())) + "\n\n";
  }
  return out + renderStatusLines(statusMessages_, spinner_.View(), width_);
}

std::string renderStatusLines(const std::vector<std::string>& lines, const std::string& spinner_frame, int width) {
  const auto style = tui::Style().Foreground(kBodyColor).MarginLeft(2);
  const auto body = tui::Style().Foreground(kBodyColor);
  const auto statusStyle = tui::Style().Foreground(kSecondaryColor).MarginLeft(4);
  const int error_width = std::max(1, width - 8);
  const auto errorStyle = tui::Style().Foreground(kErrorStatusColor).MarginLeft(4).Width(error_width).MaxWidth(error_width);
  const auto debugStyle = tui::Style().Foreground(kDetailStatusColor).MarginLeft(4);

  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Status lines carry the platform's event texts and error bodies.
    const std::string line = base::TerminalSafe(lines[i]);
    const bool error = line.starts_with("❌");
    const bool debug = line.starts_with("===") || line.starts_with("Dataset:") || line.starts_with("Artifact ID:") ||
                       line.find("Config:") != std::string::npos;
    if (error) {
      out += errorStyle.Render("  " + line);
    } else if (debug) {
      out += debugStyle.Render("  " + line);
    } else if (i + 1 == lines.size()) {
      out += style.Render("  " + spinner_frame + " " + body.Render(line));
    } else {
      out += statusStyle.Render("  ✓ " + line);
    }
    out += "\n";
  }
  return out;
}

}  // namespace tavro::cli
