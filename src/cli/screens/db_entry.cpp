/*
 * Implements the database-settings form: five text inputs described by kFields, a parser that
 * turns their texts into a DBConfig, and a model that moves focus, shows errors and saves. Update
 * handles window sizes, save failures from its own origin and the navigation keys; other messages
 * go to every input. Enter in the last field runs Submit, which parses the values and, if they
 * pass, starts a task that saves them as the service's custom entry and answers with
 * dbConfigEnteredMsg or dbConfigSaveFailedMsg. saving_ blocks repeated submits until a failure
 * clears it.
 */
#include "cli/screens/db_entry.hpp"

#include <fmt/format.h>

#include <vector>

#include "base/strings.hpp"
#include "cli/app/messages.hpp"
#include "cli/components/header.hpp"
#include "cli/components/palette.hpp"
#include "cli/screens/entry_form_style.hpp"

namespace tavro::cli {

namespace {

// The order here must match inputs_ and the argument order in Submit: type, user, password, port,
// names. The third value of each entry is the input's character limit.
constexpr std::array<EntryFieldSpec, DBEntryModel::kFieldCount> kFields = {{
    {"Database Type:", "postgresql or mysql", 20},
    {"Username:", "database username", 50},
    {"Password:", "database password", 100},
    {"Port:", "5432 or 3306", 5},
    {"Database Names:", "postgres,mydb (comma-separated)", 200},
}};
// Index of the input that echoes bullets instead of its text.
constexpr int kPasswordField = 2;
constexpr int kDBInputWidth = 40;

}  // namespace

base::Result<DBConfig> ParseDBEntry(const DBEntryFields& fields) {
  DBConfig config;
  // Trimmed, then lowercased: " PostgreSQL " becomes "postgresql".
  config.DBType = base::ToLowerASCII(base::Trim(fields.dbType));
  if (config.DBType != "postgresql" && config.DBType != "mysql") {
    return base::Fail(base::Error("DB type must be 'postgresql' or 'mysql'"));
  }
  config.User = base::Trim(fields.user);
  if (config.User.empty()) return base::Fail(base::Error("Username is required"));
  // Blanks at either end may belong to a password.
  config.Password = fields.password;
  long long port = 0;
  // Trimmed before parsing, so "5432 " is accepted; "0", "70000" and "abc" all fail.
  if (!base::ParseInt(base::Trim(fields.port), port) || port < 1 || port > 65535) {
    return base::Fail(base::Error("Invalid port number"));
  }
  config.DestPort = static_cast<int>(port);
  // " a, ,b " is split into "a", " " and "b"; each piece is trimmed and blanks are dropped, giving
  // ["a","b"]. Input like ",," leaves no names and fails below.
  for (const auto& piece : base::Split(base::Trim(fields.databases), ",")) {
    if (auto name = base::Trim(piece); !name.empty()) config.Databases.push_back(std::move(name));
  }
  if (config.Databases.empty()) return base::Fail(base::Error("At least one database name is required"));
  return config;
}

DBEntryModel::DBEntryModel(std::string service) : service_(std::move(service)) {
  for (int i = 0; i < kFieldCount; ++i) {
    auto& input = inputs_[static_cast<std::size_t>(i)];
    const auto& spec = kFields[static_cast<std::size_t>(i)];
    input.SetPlaceholder(spec.placeholder);
    input.SetCharLimit(spec.limit);
    input.SetWidth(kDBInputWidth);
    if (i == kPasswordField) {
      input.SetEchoMode(tui::EchoMode::kPassword);
      input.SetEchoCharacter("•");
    }
  }
  (void)inputs_[0].Focus();  // the blink starts from Init
}

DBEntryModel NewDBEntryModel(std::string service) { return DBEntryModel(std::move(service)); }

tui::Cmd DBEntryModel::Update(const tui::Msg& msg) {
  if (const auto* size = msg.As<tui::WindowSizeMsg>()) {
    width_ = size->width;
    height_ = size->height;
    for (auto& input : inputs_) input.SetWidth(EntryInputWidth(kDBInputWidth, width_));
    return {};
  }
  if (const auto* failed = msg.As<dbConfigSaveFailedMsg>()) {
    // A failure from another form's save is ignored.
    if (failed->origin != origin_) return {};
    // Cleared so that the user can correct the entry and submit again.
    saving_ = false;
    err_ = fmt::format("Failed to save config: {}", failed->err);
    return {};
  }
  const auto* key = msg.As<tui::KeyMsg>();
  // Messages that are not keys, such as blink ticks, go to the inputs without clearing the error.
  if (key == nullptr) return ToInputs(msg);
  if (!key->paste) {
    if (key->text == "esc") return tui::Emit(NavigateMsg{ViewVMInfo});
    if (key->text == "ctrl+c") return tui::Quit();
    // Must come before the "enter" test below: in the last field enter submits, and in any other
    // field it moves to the next one.
    if (key->text == "enter" && focusIndex_ == kFieldCount - 1) return Submit();
    if (key->text == "up" || key->text == "shift+tab") return MoveFocus(-1);
    if (key->text == "down" || key->text == "tab" || key->text == "enter") return MoveFocus(+1);
  }
  // Any key typed into a field hides the previous error.
  err_.clear();
  return ToInputs(msg);
}

tui::Cmd DBEntryModel::MoveFocus(int delta) {
  // Wraps around: with focus 0 and delta -1, (0 - 1 + 5) % 5 = 4, the last field.
  focusIndex_ = (focusIndex_ + delta + kFieldCount) % kFieldCount;
  std::vector<tui::Cmd> cmds;
  for (int i = 0; i < kFieldCount; ++i) {
    auto& input = inputs_[static_cast<std::size_t>(i)];
    if (i == focusIndex_) {
      cmds.push_back(input.Focus());
    } else {
      input.Blur();
    }
  }
  return tui::Batch(std::move(cmds));
}

tui::Cmd DBEntryModel::ToInputs(const tui::Msg& msg) {
  std::vector<tui::Cmd> cmds;
  for (auto& input : inputs_) cmds.push_back(input.Update(msg));
  return tui::Batch(std::move(cmds));
}

tui::Cmd DBEntryModel::Submit() {
  if (saving_) return {};
  auto config = ParseDBEntry({inputs_[0].Value(), inputs_[1].Value(), inputs_[2].Value(), inputs_[3].Value(),
                              inputs_[4].Value()});
  if (!config) {
    err_ = config.error().Message();
    return {};
  }
  saving_ = true;
  err_.clear();
  // Takes copies of the service, the parsed config and the origin, so the save runs outside
  // Update.
  return tui::Task([service = service_, config = std::move(*config), origin = origin_]() -> tui::Msg {
    if (auto saved = SaveCustomDBConfig(service, config); !saved) return dbConfigSaveFailedMsg{saved.error(), origin};
    // The success message carries no origin; the root takes the snapshot with it.
    return dbConfigEnteredMsg{service, config};
  });
}

std::string DBEntryModel::View() const {
  EntryForm form{.title = fmt::format("Enter Database Info for '{}'", service_),
                 .focus = focusIndex_,
                 .err = err_,
                 .help = {"tab/shift+tab: navigate", "enter: submit", "esc: back without a snapshot"}};
  for (int i = 0; i < kFieldCount; ++i) {
    form.fields.push_back({kFields[static_cast<std::size_t>(i)].label, inputs_[static_cast<std::size_t>(i)].View()});
  }
  return EntryFormView(form, width_, height_);
}

}  // namespace tavro::cli
