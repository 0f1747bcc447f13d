// The form: navigation, validation that blocks, completion, typed values, theme.

#include "tui/widgets/form.hpp"

#include <gtest/gtest.h>

#include "base/strings.hpp"
#include "tui/headless.hpp"
#include "tui/style/color.hpp"
#include "widget_test_util.hpp"

namespace tavro::tui {
namespace {

using testing::Trimmed;

// Builds a validator that accepts an empty value and otherwise wants a whole number in [lo, hi].
// With Range(1, 2), "x" gives "must be a number", "7" gives "must be between 1-2", and "2" or ""
// give no error.
Validator Range(long long lo, long long hi) {
  return [lo, hi](std::string_view v) -> std::string {
    if (v.empty()) return {};
    long long n = 0;
    if (!base::ParseInt(v, n)) return "must be a number";
    if (n < lo || n > hi) return "must be between " + std::to_string(lo) + "-" + std::to_string(hi);
    return {};
  };
}

// Four fields at width 50: a validated input with default 1, an input with only a placeholder, a
// yes/no confirm starting at No, and a confirm whose empty negative leaves only the Create!
// button.
Form VmForm() {
  Form form({
      FormField::Input("cpu").Title("CPU Count").Description("Number of virtual CPU cores (1-2)").Value("1").Validate(Range(1, 2)),
      FormField::Input("dataset").Title("Dataset Name").Placeholder("base"),
      FormField::Confirm("save_config").Title("Save Configuration").Affirmative("Yes").Negative("No").Selected(false),
      FormField::Confirm("submit").Title("Create VM").Description("Press enter to create").Affirmative("Create!").Negative(""),
  });
  form.SetWidth(50);
  return form;
}

TEST(FormTest, WalksThroughFieldsAndCompletes) {
  Headless h(VmForm());
  h.Init();
  EXPECT_EQ(h.model().FocusedIndex(), 0);
  // Backspace removes the default 1 before 2 is typed, so cpu ends as "2".
  h.Keys({"backspace", "2"});
  h.Key("enter");
  EXPECT_EQ(h.model().FocusedIndex(), 1);
  h.Type("big");
  h.Key("tab");
  EXPECT_EQ(h.model().FocusedIndex(), 2);
  h.Key("shift+tab");
  EXPECT_EQ(h.model().FocusedIndex(), 1);
  h.Key("enter");
  // The confirm starts at No, and right moves it to Yes. n and y then set it directly.
  h.Key("right");
  EXPECT_TRUE(h.model().GetBool("save_config"));
  h.Key("n");
  EXPECT_FALSE(h.model().GetBool("save_config"));
  h.Key("y");
  h.Key("enter");
  EXPECT_EQ(h.model().FocusedIndex(), 3);
  EXPECT_EQ(h.model().State(), FormState::kNormal);
  h.Key("enter");
  EXPECT_EQ(h.model().State(), FormState::kCompleted);
  // Completing does not quit the program, unlike ctrl+c, which aborts and requests quit.
  EXPECT_FALSE(h.QuitRequested());

  EXPECT_EQ(h.model().GetString("cpu"), "2");
  EXPECT_EQ(h.model().GetString("dataset"), "big");
  EXPECT_TRUE(h.model().GetBool("save_config"));
  // A confirm read as a string gives its affirmative label. An unknown field name gives an empty
  // string.
  EXPECT_EQ(h.model().GetString("save_config"), "Yes");
  EXPECT_EQ(h.model().GetString("missing"), "");

  // A completed form takes no more input.
  h.Key("shift+tab");
  EXPECT_EQ(h.model().State(), FormState::kCompleted);
}

TEST(FormTest, ValidationErrorsShowUnderTheFieldAndBlock) {
  Headless h(VmForm());
  h.Init();
  h.Keys({"backspace", "x"});
  h.Key("enter");
  EXPECT_EQ(h.model().FocusedIndex(), 0) << "an invalid field is not left";
  EXPECT_EQ(h.model().Error("cpu"), "must be a number");
  auto view = Trimmed(h.model().View());
  // The error line sits directly under the input, inside the focused field's border.
  EXPECT_NE(view.find("> x\n┃ * must be a number"), std::string::npos) << view;
  // The rows a short window must keep in sight: the field with its error.
  EXPECT_EQ(h.model().FocusedRows(), (std::pair{0, 3}));

  // The message follows the typing once shown.
  h.Keys({"backspace", "7"});
  EXPECT_EQ(h.model().Error("cpu"), "must be between 1-2");
  h.Keys({"backspace"});
  EXPECT_EQ(h.model().Error("cpu"), "") << "empty is accepted";
  EXPECT_EQ(Trimmed(h.model().View()).find("* must"), std::string::npos);
  h.Key("enter");
  EXPECT_EQ(h.model().FocusedIndex(), 1);
  // Under the first field and the blank row after it: "Dataset Name" and its input.
  EXPECT_EQ(h.model().FocusedRows(), (std::pair{4, 5}));
}

TEST(FormTest, LastFieldChecksEverythingBeforeCompleting) {
  // Field a has no validator. The first enter only moves to b, and the second enter, on the last
  // field, runs b's validator before completing.
  Form form({FormField::Input("a").Title("A"), FormField::Input("b").Title("B").Validate([](std::string_view v) {
               return v.empty() ? std::string("B is required") : std::string();
             })});
  Headless h(form);
  h.Key("enter");
  h.Key("enter");
  EXPECT_EQ(h.model().State(), FormState::kNormal);
  EXPECT_EQ(h.model().Error("b"), "B is required");
  h.Type("ok");
  h.Key("enter");
  EXPECT_EQ(h.model().State(), FormState::kCompleted);
}

TEST(FormTest, ViewShowsFieldsButtonsAndHelp) {
  Form form = VmForm();
  // Only the focused field carries the ┃ border. The placeholder shows as the input text, and the
  // help line lists enter only.
  EXPECT_EQ(Trimmed(form.View()),
            "┃ CPU Count\n"
            "┃ Number of virtual CPU cores (1-2)\n"
            "┃ > 1\n"
            "\n"
            "  Dataset Name\n"
            "  > base\n"
            "\n"
            "  Save Configuration\n"
            "    Yes     No\n"
            "\n"
            "  Create VM\n"
            "  Press enter to create\n"
            "    Create!\n"
            "\n"
            "enter next");
}

TEST(FormTest, PasswordFieldsAreMasked) {
  Form form({FormField::Input("pw").Title("Password").Password("•")});
  Headless h(form);
  h.Type("hunter2");
  // Seven bullets for the seven typed characters, while the stored value keeps the real text.
  EXPECT_NE(h.View().find("> •••••••"), std::string::npos);
  EXPECT_EQ(h.View().find("hunter2"), std::string::npos);
  EXPECT_EQ(h.model().GetString("pw"), "hunter2");
}

TEST(FormTest, CtrlCAborts) {
  Headless h(VmForm());
  h.Key("ctrl+c");
  EXPECT_EQ(h.model().State(), FormState::kAborted);
  EXPECT_TRUE(h.QuitRequested());
}

TEST(FormTest, ThemeOverridesColourTheFocusedField) {
  // True colour with the same colour for light and dark backgrounds makes the escape codes
  // predictable.
  const ColorEnv env{ColorProfile::kTrueColor, true};
  const Color magenta = AdaptiveColor{"#FF06B7", "#FF06B7"};
  FormTheme theme = FormTheme::Stock();
  theme.focused.base = theme.focused.base.BorderForeground(magenta);
  theme.focused.title = theme.focused.title.Foreground(magenta);
  theme.focused.text_cursor = theme.focused.text_cursor.Foreground(magenta);
  theme.focused.prompt = theme.focused.prompt.Foreground(magenta);

  // Render under a known colour environment.
  const ColorEnv saved = DefaultColorEnv();
  SetDefaultColorEnv(env);
  Form form = VmForm();
  form.SetTheme(theme);
  (void)form.Update(KeyMsg{"end"});  // shows the cursor
  const std::string view = form.View();
  SetDefaultColorEnv(saved);

  // 38;2;R;G;B is the true-colour foreground form. #FF06B7 gives R=0xFF=255, G=0x06=6, B=0xB7=183.
  // Below, 1; marks bold and 7; marks reverse video.
  const std::string code = "38;2;255;6;183";
  EXPECT_NE(view.find("\x1b[" + code + "m┃"), std::string::npos) << "border";
  EXPECT_NE(view.find("\x1b[1;" + code + "mCPU Count"), std::string::npos) << "title";
  EXPECT_NE(view.find("\x1b[" + code + "m> "), std::string::npos) << "prompt";
  EXPECT_NE(view.find("\x1b[7;" + code + "m "), std::string::npos) << "text cursor";
  // Blurred fields keep the stock look.
  EXPECT_EQ(view.find("\x1b[1;" + code + "mDataset"), std::string::npos);
}

}  // namespace
}  // namespace tavro::tui
