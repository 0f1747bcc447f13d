// The two entry forms of the advanced tools: the flow form and the tunnel-port form.

#include <gtest/gtest.h>

#include "cli/app/messages.hpp"
#include "cli/screens/flow_entry.hpp"
#include "cli/screens/proxytunnel_port.hpp"
#include "shell_fixture.hpp"
#include "tui/widgets/textinput.hpp"

namespace tavro::testing {
namespace {

using namespace cli;

// Builds the flow form in a headless runner and runs its Init before any test sends keys.
class FlowEntryTest : public ShellTest {
 protected:
  tui::Headless<FlowEntryModel> Form(const std::string& url = "https://vm-1.example",
                                     const std::string& path = "/p/flows.yml") {
    tui::Headless<FlowEntryModel> h{NewFlowEntryModel(url, path)};
    h.Init();
    return h;
  }
  // Replaces the focused input's text.
  static void Retype(tui::Headless<FlowEntryModel>& h, std::string_view text) {
    h.Key("ctrl+u");
    h.Type(text);
  }
};

TEST_F(FlowEntryTest, StartsWithTheDefaultsAndTheURLFocused) {
  auto h = Form();
  EXPECT_TRUE(Yields<tui::InitialBlinkMsg>(h.model().Init()));
  EXPECT_EQ(h.model().FocusIndex(), 0);
  EXPECT_TRUE(h.model().Input(0).Focused());
  EXPECT_EQ(h.model().Input(0).Value(), "https://vm-1.example");
  EXPECT_EQ(h.model().Input(1).Value(), "/p/flows.yml");
  EXPECT_EQ(h.model().Input(2).Value(), "login");
  EXPECT_EQ(h.model().Width(), 100);
  // Character limits in input order are URL 200, flow path 300 and flow name 100; every input is
  // 60 wide.
  const int limits[] = {200, 300, 100};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(h.model().Input(i).CharLimit(), limits[i]);
    EXPECT_EQ(h.model().Input(i).Width(), 60);
  }
  const std::string view = Trimmed(h.View());
  for (const char* part : {"Run Flow Configuration", "  Target URL:", "  Flow File Path:", "  Flow Name:",
                           "  tab/shift+tab: navigate • enter: submit • esc: back"}) {
    EXPECT_TRUE(Contains(view, part)) << part << "\n" << view;
  }

  // A VM without a URL and a dataset without flows: placeholders, empty values.
  auto empty = Form("", "");
  EXPECT_EQ(empty.model().Input(0).Value(), "");
  EXPECT_TRUE(Contains(empty.View(), "http://localhost:8080"));
  EXPECT_TRUE(Contains(empty.View(), "./flows.yml or /path/to/flows.yml"));
}

TEST_F(FlowEntryTest, FocusCyclesBothWaysAndEnterMovesOnUntilTheLastInput) {
  auto h = Form();
  struct Step {
    const char* key;
    int focus;
  };
  // Enter advances only while it is not on the last input. Tab, down, shift+tab and up wrap at
  // both ends, as the moves from 2 to 0 and from 0 to 2 show.
  const Step steps[] = {{"enter", 1}, {"enter", 2}, {"tab", 0}, {"down", 1}, {"up", 0},
                        {"shift+tab", 2}, {"shift+tab", 1}, {"up", 0}, {"up", 2}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.key);
    h.Key(s.key);
    EXPECT_EQ(h.model().FocusIndex(), s.focus);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(h.model().Input(i).Focused(), i == s.focus);
    EXPECT_EQ(h.Last<flowConfigEnteredMsg>(), nullptr) << "moving the focus submits nothing";
  }
}

TEST_F(FlowEntryTest, SubmitChecksInOrderAndSendsTrimmedValues) {
  struct Case {
    const char* name;
    const char* url;
    const char* path;
    const char* flow;
    const char* err;
  };
  // The checks run URL, then path, then name, so the no-scheme case reports the URL although path
  // and name are empty too. A capital HTTP scheme is refused, so the scheme test is
  // case-sensitive.
  const Case cases[] = {
      {"empty URL", "   ", "/p/f.yml", "login", "URL is required"},
      {"ftp", "ftp://vm.example", "/p/f.yml", "login", "URL must start with http:// or https://"},
      {"capital scheme", "HTTP://vm.example", "/p/f.yml", "login", "URL must start with http:// or https://"},
      {"no scheme, empty path too", "vm.example", "", "", "URL must start with http:// or https://"},
      {"empty path", "http://vm.example", " ", "login", "Flow file path is required"},
      {"empty name", "https://vm.example", "/p/f.yml", "", "Flow name is required"},
      {"accepted", "  https://vm.example:8443/app ", " ./my flows/it's.yml ", " sign up ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = Form();
    Retype(h, c.url);
    h.Key("tab");
    Retype(h, c.path);
    h.Key("tab");
    Retype(h, c.flow);
    // Enter on the last input is a submit, not a focus move, so every case reaches validation.
    h.Key("enter");
    EXPECT_EQ(h.model().Err(), c.err);
    EXPECT_EQ(h.model().FocusIndex(), 2) << "a failed submit keeps the focus";
    const auto* sent = h.Last<flowConfigEnteredMsg>();
    if (std::string(c.err).empty()) {
      ASSERT_NE(sent, nullptr);
      // Values are trimmed at both ends only; inner spaces and the quote in the path and name are
      // sent as typed.
      EXPECT_EQ(sent->url, "https://vm.example:8443/app");
      EXPECT_EQ(sent->flowPath, "./my flows/it's.yml");
      EXPECT_EQ(sent->flowName, "sign up");
    } else {
      EXPECT_EQ(sent, nullptr);
      EXPECT_TRUE(Contains(h.View(), std::string("⚠ ") + c.err)) << h.View();
    }
  }
}

TEST_F(FlowEntryTest, TheErrorStaysWhileMovingAndGoesWithTheNextKeyTyped) {
  auto h = Form("ftp://x");
  // Two tabs reach the flow name so that enter submits; the default path and name pass, and only
  // the URL check fails.
  h.Keys({"tab", "tab", "enter"});
  ASSERT_EQ(h.model().Err(), "URL must start with http:// or https://");
  h.Key("shift+tab");
  EXPECT_FALSE(h.model().Err().empty());
  // Typing clears the error, and the x lands in input 1 because shift+tab moved the focus back
  // there.
  h.Key("x");
  EXPECT_TRUE(h.model().Err().empty());
  EXPECT_EQ(h.model().Input(1).Value(), "/p/flows.ymlx") << "only the focused input takes the key";
  EXPECT_EQ(h.model().Input(2).Value(), "login");
}

TEST_F(FlowEntryTest, PastedTextIsTypedNotObeyed) {
  auto h = Form("");
  // A paste of the word esc is inserted as text rather than read as the esc key, so no navigation
  // follows.
  h.Paste("esc");
  EXPECT_EQ(h.model().Input(0).Value(), "esc");
  EXPECT_EQ(h.Last<NavigateMsg>(), nullptr);
}

class ProxytunnelPortTest : public ShellTest {
 protected:
  // Every form is made for the VM id pub-7, which the tunnel message must carry.
  tui::Headless<ProxytunnelPortModel> Form() {
    tui::Headless<ProxytunnelPortModel> h{NewProxytunnelPortModel("pub-7")};
    h.Init();
    return h;
  }
};

TEST_F(ProxytunnelPortTest, PortsFromOneTo65535OpenATunnelForTheVM) {
  struct Case {
    const char* typed;
    int port;  // 0: refused
  };
  // Surrounding spaces are trimmed before parsing, but 0, values above 65535, signs, letters and
  // inner spaces are refused.
  const Case cases[] = {{"1", 1}, {"65535", 65535}, {" 8080 ", 8080}, {"5432", 5432}, {"0", 0}, {"65536", 0},
                        {"70000", 0}, {"abc", 0}, {"", 0}, {"-1", 0}, {"80a", 0}, {"8 0", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    auto h = Form();
    h.Type(c.typed);
    h.Key("enter");
    const auto* sent = h.Last<openTunnelMsg>();
    if (c.port == 0) {
      EXPECT_EQ(sent, nullptr);
      EXPECT_EQ(h.model().Err(), "Invalid port (must be 1-65535)");
      EXPECT_TRUE(Contains(h.View(), "⚠ Invalid port (must be 1-65535)"));
      // Backspace here shows that the message clears on any key, not only on a typed character.
      h.Key("backspace");
      EXPECT_EQ(h.model().Err(), "") << "any key afterwards clears the message";
    } else {
      ASSERT_NE(sent, nullptr);
      EXPECT_EQ(sent->publicID, "pub-7");
      EXPECT_EQ(sent->remotePort, c.port);
      EXPECT_EQ(h.model().Err(), "");
    }
  }
}

TEST_F(ProxytunnelPortTest, InputViewAndKeys) {
  auto h = Form();
  EXPECT_TRUE(Yields<tui::InitialBlinkMsg>(h.model().Init()));
  EXPECT_TRUE(h.model().Input().Focused());
  h.Type("1234567");
  // Five characters is the length of 65535, so the sixth and seventh typed are dropped.
  EXPECT_EQ(h.model().Input().Value(), "12345") << "five characters at most";
  h.Resize(90, 30);
  EXPECT_EQ(h.model().Width(), 90);

  const std::string view = Trimmed(h.View());
  for (const char* part : {"Enter Remote Port for Proxytunnel", "  Remote port:",
                           "  enter: open tunnel • esc: back to VM info • ctrl+c: quit"}) {
    EXPECT_TRUE(Contains(view, part)) << part << "\n" << view;
  }
  // Checked on a fresh form whose input is still empty.
  EXPECT_TRUE(Contains(Form().View(), "Enter port number (1-65535)"));

  auto back = h.Key("esc");
  ASSERT_TRUE(Yields<NavigateMsg>(back));
  // Esc returns to the VM info view, while ctrl+c yields a quit instead of a navigation.
  EXPECT_EQ(Yields<NavigateMsg>(back)->view, ViewVMInfo);
  EXPECT_TRUE(Quits(h.Key("ctrl+c")));
}

TEST_F(FlowEntryTest, EscGoesBackAndCtrlCQuits) {
  auto h = Form();
  auto back = h.Key("esc");
  ASSERT_TRUE(Yields<NavigateMsg>(back));
  EXPECT_EQ(Yields<NavigateMsg>(back)->view, ViewVMInfo);
  EXPECT_TRUE(Quits(h.Key("ctrl+c")));
  // A resize sets the width the model reports, here 70.
  h.Resize(70, 20);
  EXPECT_EQ(h.model().Width(), 70);
}

}  // namespace
}  // namespace tavro::testing
