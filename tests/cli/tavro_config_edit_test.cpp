// Saving a configured dataset into tavro-config.yml: the user's file keeps everything it
// held, byte for byte, except the new dataset and the service.

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "cli/project/tavro_config.hpp"
#include "cli/project/tavro_config_edit.hpp"
#include "sdk/models/codec.hpp"
#include "support/temp_env.hpp"

namespace tavro::testing {
namespace {

using cli::AddDatasetToYAML;

// Every field except cpus is fixed, so Dataset(2) differs from Dataset() only in cpus.
sdk::SimConfigDataset Dataset(int cpus = 1) {
  sdk::SimConfigDataset ds;
  ds.Compute = {cpus, 512, 10240, 8080, 7000};
  ds.Metadata.Name = "Tavro Simulator";
  ds.Metadata.Variables = {{"TAVRO_API_KEY", "your-api-key"}};
  ds.Services.emplace();
  ds.Listeners.emplace();
  return ds;
}

// The dataset as the writer puts it under "datasets:", its key at `indent` columns.
std::string Entry(const std::string& name, int indent, const std::string& eol = "\n") {
  // The writer's own output for a file with this one dataset is the reference. The empty piece
  // after the final newline is dropped, and the first line is skipped. substr(4) removes the four
  // columns each dataset line is indented by, and the lines are then re-indented to `indent` with
  // the chosen line end.
  const std::string written = sdk::EncodeYAML(sdk::TavroConfig{"", {{name, Dataset()}}});
  std::string out;
  auto lines = base::Split(written, "\n");
  lines.pop_back();
  for (std::size_t i = 1; i < lines.size(); ++i) out += std::string(indent, ' ') + lines[i].substr(4) + eol;
  return out;
}

// What a new file holds.
std::string NewFile(const std::string& service, const std::string& name) {
  return sdk::EncodeYAML(sdk::TavroConfig{service, {{name, Dataset()}}});
}

// The file mixes a top comment, a trailing comment on service, a nested mapping, a flow-style
// dataset, a blank line, a later comment and a quoted '007'. Every one of these must come through
// an edit unchanged.
const std::string kProject =
    "# project file\n"
    "service: shop   # the Hub name\n"
    "owner:\n"
    "  team: web\n"
    "datasets:\n"
    "  base:\n"
    "    compute:\n"
    "      cpus: 2\n"
    "    custom_key: kept\n"
    "  sales:\n"
    "    compute: {cpus: 1}\n"
    "\n"
    "# flows live here\n"
    "flows: [a, '007']\n";

// The new entry takes the indent of the existing dataset keys: 2 in kProject, 4 under the "base:
// {}" written at 4. An empty or absent datasets key gets 4. A typed service replaces the file's
// value and keeps its comment, with the gap before it cut to one space.
TEST(AddDatasetToYAMLTest, EditsTheTextAndKeepsEverythingElse) {
  struct Case {
    std::string name;
    std::string text;
    std::string service;  // typed
    std::string want;
    std::string want_service;
  };
  const std::string tail = "\n# flows live here\nflows: [a, '007']\n";
  const std::string head_lines = "owner:\n  team: web\ndatasets:\n  base:\n    compute:\n      cpus: 2\n"
                                 "    custom_key: kept\n  sales:\n    compute: {cpus: 1}\n";
  const std::vector<Case> cases = {
      {"an empty file becomes the new file", "", "", NewFile("my-service", "qa"), "my-service"},
      {"comments stay above the new content", "# to do\n", "api", "# to do\n" + NewFile("api", "qa"), "api"},
      {"a third dataset, the file's own service kept", kProject, "",
       "# project file\nservice: shop   # the Hub name\n" + head_lines + Entry("qa", 2) + tail, "shop"},
      {"the typed service replaces the file's, its comment stays", kProject, "crm",
       "# project file\nservice: crm # the Hub name\n" + head_lines + Entry("qa", 2) + tail, "crm"},
      {"no service: one is put above the first key", "# top\ndatasets:\n    base: {}\n", "",
       "# top\nservice: my-service\ndatasets:\n    base: {}\n" + Entry("qa", 4), "my-service"},
      {"a service below the datasets", "datasets:\n  base: {}\nservice: 'old'\n", "new",
       "datasets:\n  base: {}\n" + Entry("qa", 2) + "service: new\n", "new"},
      {"empty datasets", "service: s\ndatasets:   # none yet\n", "", "service: s\ndatasets: # none yet\n" + Entry("qa", 4),
       "s"},
      {"datasets written as {}", "service: s\ndatasets: {}\n", "", "service: s\ndatasets:\n" + Entry("qa", 4), "s"},
      {"no datasets key", "service: s\nother: 1", "", "service: s\nother: 1\ndatasets:\n" + Entry("qa", 4), "s"},
      {"a last line without its end", "service: s\ndatasets:\n  base: {}", "",
       "service: s\ndatasets:\n  base: {}\n" + Entry("qa", 2), "s"},
      {"CRLF line ends are kept", "service: s\r\ndatasets:\r\n  base: {}\r\n", "",
       "service: s\r\ndatasets:\r\n  base: {}\r\n" + Entry("qa", 2, "\r\n"), "s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty typed service keeps the file's own, or falls back to my-service when the file has
    // none.
    auto added = AddDatasetToYAML(c.text, "qa", Dataset(), c.service);
    ASSERT_TRUE(added) << added.error().Message();
    EXPECT_FALSE(added->already_there);
    EXPECT_EQ(added->text, c.want);
    EXPECT_EQ(added->service, c.want_service);
    // The edited text must parse again, and the added dataset must read back equal to the one
    // passed in.
    auto back = sdk::DecodeTavroConfigYAML(added->text);
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(sdk::EncodeYAML(back->Datasets.at("qa")), sdk::EncodeYAML(Dataset()));
  }
}

TEST(AddDatasetToYAMLTest, ADatasetOfThatNameIsNeverReplaced) {
  // The typed "crm" is ignored here too: the text is returned as it was and the service stays
  // shop.
  auto added = AddDatasetToYAML(kProject, "base", Dataset(), "crm");
  ASSERT_TRUE(added) << added.error().Message();
  EXPECT_TRUE(added->already_there);
  EXPECT_EQ(added->text, kProject);
  EXPECT_EQ(added->service, "shop");
}

TEST(AddDatasetToYAMLTest, FilesItCannotExtendSafelyAreRefused) {
  struct Case {
    std::string name;
    std::string text;
    std::string error_part;
  };
  // An empty error_part matches any message, so that case checks only that the file is refused.
  const std::vector<Case> cases = {
      {"not YAML", "service: [shop\n", "yaml"},
      {"not a project file", "datasets: [a, b]\n", ""},
      {"two documents", "service: a\n---\nservice: b\n", "2 YAML documents"},
      {"datasets in flow style", "datasets: {base: {compute: {cpus: 1}}}\n", "cannot be extended"},
      {"a whole file in flow style", "{service: s, datasets: {}}\n", "cannot be extended"},
      {"a service over two lines", "service: my\n  shop\ndatasets: {}\n", "would change"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto added = AddDatasetToYAML(c.text, "qa", Dataset(), "crm");
    ASSERT_FALSE(added);
    EXPECT_NE(added.error().Message().find(c.error_part), std::string::npos) << added.error().Message();
  }
}

// Each test runs in its own temporary directory with umask 022, so a newly created file comes out
// 0644.
class SaveDatasetTest : public ::testing::Test {
 protected:
  TempDir work_;
  ScopedCwd cwd_{work_.path()};
  ScopedUmask umask_{022};
};

TEST_F(SaveDatasetTest, ANewFileIsTheServiceAndTheOneDataset) {
  // An empty service writes my-service, which is exactly what NewFile produces.
  auto saved = cli::SaveDatasetToTavroConfig("base", Dataset(), "");
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_EQ(base::ReadFile(work_.Path("tavro-config.yml")).value(), NewFile("my-service", "base"));
  EXPECT_EQ(FileMode(work_.Path("tavro-config.yml")), 0644u);
}

TEST_F(SaveDatasetTest, AnExistingFileIsExtendedInPlaceAndKeepsItsMode) {
  const std::string path = work_.Write("tavro-config.yml", kProject, 0600);
  auto saved = cli::SaveDatasetToTavroConfig("qa", Dataset(), "");
  ASSERT_TRUE(saved) << saved.error().Message();
  const std::string text = base::ReadFile(path).value();
  EXPECT_TRUE(text.starts_with("# project file\nservice: shop   # the Hub name\n")) << text;
  EXPECT_TRUE(text.ends_with("# flows live here\nflows: [a, '007']\n")) << text;
  EXPECT_EQ(FileMode(path), 0600u);

  // A second save under the same name, with other values and another service, changes nothing in
  // the file.
  auto again = cli::SaveDatasetToTavroConfig("qa", Dataset(2), "other");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->already_there);
  EXPECT_EQ(base::ReadFile(path).value(), text);
}

TEST_F(SaveDatasetTest, AFileThatCannotBeReadOrParsedIsLeftAlone) {
  const std::string broken = "service: [\n";
  const std::string path = work_.Write("tavro-config.yml", broken);
  // An unparsable file fails the save and is left byte for byte as it was.
  EXPECT_FALSE(cli::SaveDatasetToTavroConfig("qa", Dataset(), ""));
  EXPECT_EQ(base::ReadFile(path).value(), broken);

  ASSERT_TRUE(base::RemoveFile(path));
  // A directory where the file should be also fails the save, and it is not replaced.
  ASSERT_TRUE(base::MkdirAll(path, 0755));
  EXPECT_FALSE(cli::SaveDatasetToTavroConfig("qa", Dataset(), ""));
  EXPECT_TRUE(base::IsDir(path));
}

}  // namespace
}  // namespace tavro::testing
