#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/app/messages.hpp"
#include "cli/app/origin.hpp"
#include "cli/utils/vm_records.hpp"
#include "sdk/client/client.hpp"
#include "tui/cmd.hpp"
#include "tui/msg.hpp"
#include "tui/widgets/list.hpp"
#include "tui/widgets/spinner.hpp"

namespace tavro::cli {

// A VM of ~/.tavro/vms in the Running VMs list.
struct runningVMItem final : tui::Item {
  runningVMItem(VMRecord r, bool g, std::string a) : record(std::move(r)), gone(g), age(std::move(a)) {}
  // "<alias> · <id>"
  std::string Title() const override;
  // "<dataset> · <project directory> · <age> · <state>", or why it is gone.
  std::string Description() const override;
  std::string FilterValue() const override { return record.Alias + " " + record.PublicID; }

  VMRecord record;
  bool gone = false;
  std::string age;
};

// Every VM tavro recorded and has not seen deleted, from any project and any earlier run:
// enter resumes one (after one heartbeat says it still runs), d closes one (or, for a VM
// the platform no longer has, removes what tavro kept of it), r reads the records again.
class RunningVMsModel {
 public:
  // An empty list until the records are read (Init).
  RunningVMsModel();
  RunningVMsModel(std::shared_ptr<const sdk::TavroClient> client, std::chrono::milliseconds deleteTimeout);

  tui::Cmd Init();
  tui::Cmd Update(const tui::Msg& msg);
  std::string View() const;

  // A heartbeat or a close is under way for the VM named here.
  bool Busy() const { return !busyWith_.empty(); }
  const tui::List& List() const { return list_; }
  // What the screen has said, newest last.
  const std::vector<std::string>& Lines() const { return lines_; }
  // The VM a close waits to be confirmed for ("y"), if any.
  const std::optional<std::string>& Confirming() const { return confirming_; }
  Origin origin() const { return origin_; }

 private:
  tui::Cmd Route(const tui::Msg& msg);
  // Sizes the list to the room the header, the lines below it and the key hints leave.
  void Layout();
  std::string Top() const;
  // The selected VM's project, the last lines said and the spinner's line.
  std::string Below() const;
  // The confirmation asked for, if any, and the key hints.
  std::string Bottom() const;
  void SetRecords(const VMRecordList& list);
  void Say(std::string line);
  tui::Cmd OnKey(const tui::KeyMsg& key, const tui::Msg& msg);
  tui::Cmd OnConfirmKey(const tui::KeyMsg& key);
  tui::Cmd Resume(const runningVMItem& item);
  tui::Cmd StartBusy(std::string what, tui::Cmd work);
  tui::Cmd OnProbed(const vmProbedMsg& m);
  tui::Cmd OnClosed(const recordedVMClosedMsg& m);
  const runningVMItem* Selected() const;

  std::shared_ptr<const sdk::TavroClient> client_;
  std::chrono::milliseconds deleteTimeout_{10000};
  tui::List list_;
  tui::Spinner spinner_;
  std::vector<std::string> lines_;
  std::set<std::string> gone_;
  std::optional<std::string> confirming_;
  std::string busyWith_;  // the line shown with the spinner while work runs
  bool loaded_ = false;
  int width_ = 80;
  int height_ = 0;  // 0 until the window's size is known
  Origin origin_;
};

RunningVMsModel NewRunningVMsModel(std::shared_ptr<const sdk::TavroClient> client,
                                   std::chrono::milliseconds deleteTimeout);

}  // namespace tavro::cli
