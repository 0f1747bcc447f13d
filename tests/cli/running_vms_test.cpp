// Running VMs: the main menu's entry while records exist, the list with its keys, and the
// root's resume of a recorded VM onto the VM screen.

#include "cli/screens/running_vms.hpp"

#include <gtest/gtest.h>

#include "cli/app/messages.hpp"
#include "cli/app/model.hpp"
#include "cli/screens/main_menu.hpp"
#include "shell_fixture.hpp"

namespace tavro::testing {
namespace {

using namespace cli;

VMRecord Recorded(std::string id, std::string state = kVMStateReady) {
  VMRecord r;
  r.PublicID = std::move(id);
  r.JobGroupID = "grp-" + r.PublicID;
  r.URL = "https://vm.example/" + r.PublicID;
  r.Alias = "crm";
  r.Dataset = "base";
  r.ProjectDir = "/home/dev/crm";
  r.CreatedAt = FormatUTC(std::chrono::system_clock::now() - std::chrono::minutes(12));
  r.State = std::move(state);
  if (r.State != kVMStateProvisioning) {
    r.SSHHost = "sandbox-3";
    r.SSHConfigPath = "/h/.tavro/ssh_3.conf";
    r.SSHPrivateKeyPath = "/h/.tavro/ssh_3_key";
  }
  return r;
}

// Wraps the records in the message that both the running VMs list and the main menu take, leaving
// the list's second member empty.
vmRecordsLoadedMsg Loaded(std::vector<VMRecord> records) { return vmRecordsLoadedMsg{VMRecordList{std::move(records), {}}}; }

class RunningVMsTest : public ShellTest {
 protected:
  // The screen is built with kKeepTasks, so the commands it returns stay pending and the tests can
  // count them with runner().PendingTasks(). The records are sent before the view is returned, so
  // every test starts from a filled list.
  tui::Headless<RunningVMsModel> List(std::vector<VMRecord> records) {
    tui::Headless<RunningVMsModel> h(NewRunningVMsModel(Client(), std::chrono::seconds(1)), kKeepTasks);
    h.Send(Loaded(std::move(records)));
    return h;
  }
};

// The "Running VMs (n)" entry sits between "Launch Environment" and "Configuration" only while at
// least one record exists, and an empty load takes it away again.
TEST_F(RunningVMsTest, TheMainMenuOffersRunningVMsWhileRecordsExist) {
  tui::Headless<MainMenuModel> h(MainMenuModel(false));
  auto titles = [&] {
    std::vector<std::string> out;
    for (const auto& item : h.model().Choices().Items()) out.push_back(item->Title());
    return out;
  };
  EXPECT_EQ(titles(), (std::vector<std::string>{"Launch Environment", "Configuration", "Quit"}));
  h.Key("down");  // on "Configuration"
  h.Send(Loaded({Recorded("sbx-1"), Recorded("sbx-2")}));
  EXPECT_EQ(titles(), (std::vector<std::string>{"Launch Environment", "Running VMs (2)", "Configuration", "Quit"}));
  EXPECT_EQ(h.model().Choices().SelectedItem()->Title(), "Configuration") << "the cursor stays on its item";
  // The entry was inserted just above the cursor, so one step up lands on it and enter must
  // navigate to the list.
  h.Key("up");
  const auto next = Yields<NavigateMsg>(h.Key("enter"));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->view, ViewRunningVMs);
  h.Send(Loaded({}));
  EXPECT_EQ(titles(), (std::vector<std::string>{"Launch Environment", "Configuration", "Quit"}));
}

TEST_F(RunningVMsTest, TheListSaysWhereEachVMCameFrom) {
  // The second record is closing, so its row ends in "· closing" instead of "· ready"; "12m" comes
  // from Recorded's CreatedAt.
  auto h = List({Recorded("sbx-1"), Recorded("sbx-2", kVMStateClosing)});
  const std::string view = h.View();
  EXPECT_TRUE(Contains(view, "crm · sbx-1")) << view;
  EXPECT_TRUE(Contains(view, "base · /home/dev/crm · 12m · ready")) << view;
  EXPECT_TRUE(Contains(view, "· closing")) << view;
  EXPECT_TRUE(Contains(view, "enter: resume • d: close VM")) << view;

  auto empty = List({});
  EXPECT_TRUE(Contains(empty.View(), "No VMs recorded")) << empty.View();
  // With no records, q still leaves for the main menu.
  EXPECT_EQ(Yields<NavigateMsg>(empty.Key("q"))->view, ViewMainMenu);
}

TEST_F(RunningVMsTest, EnterResumesAVMThatAnswersAHeartbeat) {
  // Enter starts one heartbeat and marks the screen busy; a second enter returns nothing while it
  // runs.
  auto h = List({Recorded("sbx-1")});
  h.Key("enter");
  EXPECT_TRUE(h.model().Busy());
  EXPECT_EQ(h.runner().PendingTasks().size(), 1u) << "one heartbeat";
  EXPECT_TRUE(Contains(h.View(), "Checking that VM sbx-1 still runs...")) << h.View();
  EXPECT_FALSE(h.Key("enter")) << "nothing more while it runs";

  // The answer carries the screen's own origin, says the VM is not gone and has no error, so the
  // screen yields a resume of that record and is no longer busy.
  const auto resume = Yields<resumeVMMsg>(h.Send(vmProbedMsg{Recorded("sbx-1"), false, std::nullopt, h.model().origin()}));
  ASSERT_TRUE(resume);
  EXPECT_EQ(resume->record.PublicID, "sbx-1");
  EXPECT_FALSE(h.model().Busy());
}

TEST_F(RunningVMsTest, AGoneVMOffersToRemoveItsFiles) {
  auto h = List({Recorded("sbx-1")});
  h.Key("enter");
  // The probe says the VM is gone; the reload that follows must keep the gone note on its row.
  h.Send(vmProbedMsg{Recorded("sbx-1"), true, std::nullopt, h.model().origin()});
  h.Send(Loaded({Recorded("sbx-1")}));  // the list read again
  EXPECT_TRUE(Contains(h.View(), "gone: the platform no longer has this VM • d: remove its local files")) << h.View();
  EXPECT_TRUE(Contains(h.model().Lines().back(), "no longer exists on the platform"));

  // The pending task count after clearing is the baseline, so the close shows as exactly one more
  // task.
  h.runner().ClearMessages();
  const auto tasks = h.runner().PendingTasks().size();
  h.Key("d");
  EXPECT_TRUE(Contains(h.View(), "Remove the local files of VM sbx-1? (y/n)")) << h.View();
  h.Key("n");
  EXPECT_FALSE(h.model().Confirming());
  EXPECT_EQ(h.runner().PendingTasks().size(), tasks) << "n closes nothing";
  h.Keys({"d", "y"});
  EXPECT_TRUE(h.model().Busy());
  EXPECT_EQ(h.runner().PendingTasks().size(), tasks + 1) << "the close";

  // The close's answer ends the busy state, and its status line replaces the confirmation.
  h.Send(recordedVMClosedMsg{"sbx-1", true, {"✓ VM sbx-1 was already gone; its local files removed"}, h.model().origin()});
  EXPECT_FALSE(h.model().Busy());
  EXPECT_TRUE(Contains(h.View(), "✓ VM sbx-1 was already gone; its local files removed")) << h.View();
}

// Neither case may yield a resume. A provisioning record sends no heartbeat and only says d closes
// it; an unreachable platform turns the heartbeat's error into a hint to retry with enter.
TEST_F(RunningVMsTest, WhatCannotBeResumedSaysWhatToDo) {
  struct Case {
    const char* name;
    VMRecord record;
    std::optional<vmProbedMsg> probe;  // the heartbeat's answer, when one is sent
    std::string line;
  };
  const std::vector<Case> cases = {
      {"setup never finished", Recorded("sbx-1", kVMStateProvisioning), std::nullopt,
       "VM sbx-1 never finished its setup, so there is no SSH access to resume; d closes it"},
      {"platform unreachable", Recorded("sbx-1"),
       vmProbedMsg{Recorded("sbx-1"), false, base::Error("heartbeat request failed: connection refused")},
       "   Check TAVRO_BASE_URL and your network, then press enter to try again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = List({c.record});
    h.Key("enter");
    if (c.probe) {
      // The answer is copied and stamped with the origin of this screen, which exists only once
      // the list is built.
      auto answer = *c.probe;
      answer.origin = h.model().origin();
      EXPECT_FALSE(Yields<resumeVMMsg>(h.Send(answer)));
    }
    EXPECT_EQ(h.model().Lines().back(), c.line);
    EXPECT_FALSE(h.model().Busy());
  }
}

// The root model copies the record's identifiers, SSH settings and project directory onto the VM
// screen, marks the VM as coming from an existing sim, and adds the record to the VMs it holds.
TEST_F(RunningVMsTest, TheRootResumesARecordOntoTheVMScreen) {
  tui::Headless<Model> h{Model{ConfigModel{Client()}}, kKeepTasks};
  h.Init();
  h.Send(NavigateMsg{ViewRunningVMs});
  EXPECT_EQ(h.model().CurrentView(), ViewRunningVMs);
  EXPECT_TRUE(h.model().VMsHeld().empty());

  VMRecord record = Recorded("sbx-9");
  record.ArtifactID = "art-1";
  record.ProjectDir = work_.path();
  h.Send(resumeVMMsg{record});
  ASSERT_EQ(h.model().CurrentView(), ViewVMInfo);
  const auto& vm = h.model().VMInfo();
  EXPECT_EQ(vm.Sandbox().PublicId, "sbx-9");
  EXPECT_EQ(vm.Sandbox().JobGroupId, "grp-sbx-9");
  EXPECT_EQ(vm.SSHHost(), "sandbox-3");
  EXPECT_EQ(vm.SSHConfigPath(), "/h/.tavro/ssh_3.conf");
  EXPECT_EQ(vm.SSHPrivateKeyPath(), "/h/.tavro/ssh_3_key");
  EXPECT_EQ(vm.ProjectDir(), work_.path());
  EXPECT_TRUE(vm.FromExistingSim());
  EXPECT_TRUE(Contains(h.View(), "Resumed VM sbx-9")) << h.View();
  ASSERT_EQ(h.model().VMsHeld().size(), 1u);
  EXPECT_EQ(h.model().VMsHeld()[0].PublicID, "sbx-9");
}

}  // namespace
}  // namespace tavro::testing
