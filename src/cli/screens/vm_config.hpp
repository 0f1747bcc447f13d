#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/messages.hpp"
#include "cli/app/origin.hpp"
#include "cli/app/provisioning.hpp"
#include "cli/app/status_channel.hpp"
#include "cli/components/stopwatch.hpp"
#include "sdk/client/client.hpp"
#include "sdk/models/records.hpp"
#include "tui/cmd.hpp"
#include "tui/msg.hpp"
#include "tui/widgets/form.hpp"
#include "tui/widgets/spinner.hpp"

namespace tavro::cli {

// Turns a choice made elsewhere into a running VM ready for SSH: on the blank-VM path a
// form first, then creation and setup as background phases whose progress lines, the
// spinner and the elapsed time are shown; one second after success it hands the VM to
// the VM management screen (navigateToVMInfoMsg). Results of work another instance of
// this screen started (another origin) are ignored.
//
// No launch leaves a VM behind: while a phase runs the root does not leave this screen;
// the VM is recorded in ~/.tavro/vms as soon as the platform names it, and ctrl+c before
// that waits for the name (a second ctrl+c quits at once); when a launch fails after the
// VM was created, the VM is deleted with everything made for it.
class VMConfigModel {
 public:
  tui::Cmd Init();
  tui::Cmd Update(const tui::Msg& msg);
  std::string View() const;

  // A phase runs or the hand-over is due: leaving now would leave a VM nobody holds.
  bool Busy() const { return creating_ || settingUp_ || handingOver_; }
  // A text field of the form has the keyboard, so "q" is a letter, not a way out.
  bool TypingText() const;

  Origin origin() const { return origin_; }
  const tui::Form& Form() const { return form_; }
  const std::vector<std::string>& StatusMessages() const { return statusMessages_; }
  bool Creating() const { return creating_; }
  bool SettingUp() const { return settingUp_; }
  bool Started() const { return started_; }
  bool SkipForm() const { return skipForm_; }
  const std::string& Dataset() const { return dataset_; }
  const sdk::SimConfigDataset& DatasetConfig() const { return datasetConfig_; }
  const std::string& Service() const { return service_; }
  const std::optional<sdk::Sandbox>& Sandbox() const { return sandbox_; }
  const Stopwatch& Timer() const { return stopwatch_; }
  // ctrl+c came while Create had not answered: the screen quits once it has.
  bool WaitingToQuit() const { return waitingToQuit_; }
  // The VM this launch made and has not seen deleted, if any.
  std::optional<VMRecord> LaunchedVM() const;
  // At the hand-over: the status lines still in the frame go above it, so the whole
  // launch stays in the terminal's scrollback when the VM screen takes the frame.
  tui::Cmd PrintRest();

 private:
  friend VMConfigModel NewVMConfigModel(std::shared_ptr<const sdk::TavroClient>,
                                        std::optional<sdk::SimulatorListItem>, std::optional<std::string>,
                                        std::optional<std::string>, std::optional<std::string>, tui::LinePrinter);
  friend VMConfigModel NewVMConfigModelFromConfig(std::shared_ptr<const sdk::TavroClient>, std::string,
                                                  sdk::SimConfigDataset, std::string, tui::LinePrinter);
  VMConfigModel(std::shared_ptr<const sdk::TavroClient> client, tui::LinePrinter printer);

  // Adds a status line (and writes it to the debug log).
  void Add(std::string line);
  tui::Cmd UpdateForm(const tui::Msg& msg);
  tui::Cmd Submit();
  tui::Cmd OnCtrlC();
  tui::Cmd OnStatus(const statusUpdateMsg& m);
  tui::Cmd OnCreated(const sandboxCreatedMsg& m);
  tui::Cmd OnSetupComplete(const sandboxSetupCompleteMsg& m);
  tui::Cmd OnDeleted(const launchVMDeletedMsg& m);
  // At the end of a phase: the lines still queued go before its result line.
  void TakeQueuedLines();
  // The creation phase on the current queue, with the spinner, the stopwatch and polling.
  tui::Cmd StartCreation(std::optional<ConfigSave> save);
  // The next wait on the current queue.
  tui::Cmd Poll();
  // Deletes the VM of a launch that failed after creating it.
  tui::Cmd DeleteLaunchedVM();
  tui::Cmd HandOver() const;
  // Something runs that the spinner stands for: a phase, or the deletion of a failed
  // launch's VM.
  bool Working() const { return creating_ || settingUp_ || deleting_; }
  std::string FormView() const;
  std::string ProvisioningTop() const;
  std::string HelpView() const;
  // Status lines that no longer fit under the header go above the frame, into the
  // terminal's scrollback, where the user can still read them.
  tui::Cmd PrintScrolledOff();

  std::shared_ptr<const sdk::TavroClient> client_;
  std::optional<sdk::SimulatorListItem> simulator_;
  std::optional<std::string> artifactID_;
  std::optional<std::string> version_;
  std::string service_;
  tui::Form form_;
  bool creating_ = false;
  bool settingUp_ = false;
  bool started_ = false;
  int width_ = 80;
  int height_ = 0;  // 0 until the window's size is known: nothing is fitted
  tui::Spinner spinner_;
  Stopwatch stopwatch_;
  std::vector<std::string> statusMessages_;
  StatusChannelPtr statusChan_;
  std::optional<sdk::Sandbox> sandbox_;
  std::string dataset_;
  sdk::SimConfigDataset datasetConfig_;
  std::string sshURL_, sshHost_, sshConfigPath_, sshPrivateKeyPath_;
  bool skipForm_ = false;

  Origin origin_;
  tui::LinePrinter printer_;
  // One wait on a queue is outstanding; the next starts when it answers.
  bool polling_ = false;
  // Where the line of the wait that was out when a phase ended belongs.
  std::optional<std::size_t> lateSlot_;
  // Setup succeeded; navigateToVMInfoMsg follows in a second.
  bool handingOver_ = false;
  // What ~/.tavro/vms holds of the VM this launch made, as far as the phases told.
  std::optional<VMRecord> record_;
  bool vmDeleted_ = false;
  // Set by the creation once Create has answered (and its VM is recorded).
  std::shared_ptr<std::atomic<bool>> createAnswered_ = std::make_shared<std::atomic<bool>>(false);
  bool waitingToQuit_ = false;
  bool deleting_ = false;
  // Status lines printed above the frame (the oldest ones).
  std::size_t printed_ = 0;
};

// The blank-VM form (no simulator), or a launch of `simulator` (latest version, or the
// artifact given). `printer` receives the masked copy of the create request.
VMConfigModel NewVMConfigModel(std::shared_ptr<const sdk::TavroClient> client,
                               std::optional<sdk::SimulatorListItem> simulator = std::nullopt,
                               std::optional<std::string> artifactID = std::nullopt,
                               std::optional<std::string> version = std::nullopt,
                               std::optional<std::string> dataset = std::nullopt, tui::LinePrinter printer = {});

// A launch of one dataset of tavro-config.yml, with the file's service.
VMConfigModel NewVMConfigModelFromConfig(std::shared_ptr<const sdk::TavroClient> client, std::string datasetName,
                                         sdk::SimConfigDataset datasetConfig, std::string service,
                                         tui::LinePrinter printer = {});

// The provisioning view's status lines, one drawn block per line, wrapped within a
// window `width` columns wide: errors ("❌") in their own colour; debug lines ("===",
// "Dataset:", "Artifact ID:", "[DEBUG]", anything with "Config:") in the detail colour;
// the newest step with the spinner's frame (none when `spinner_frame` is empty, as when
// nothing runs), earlier steps ticked; lines with their own sign as they are, details
// indented under the line above, empty lines empty.
std::vector<std::string> renderStatusBlocks(const std::vector<std::string>& lines, const std::string& spinner_frame,
                                            int width);
// The same blocks, each ended by "\n".
std::string renderStatusLines(const std::vector<std::string>& lines, const std::string& spinner_frame, int width);

}  // namespace tavro::cli
