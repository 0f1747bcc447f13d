// JSON and YAML forms of the platform's records.

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "sdk/models/codec.hpp"
#include "sdk/models/yaml_writer.hpp"

namespace tavro::sdk {
namespace {

// Fills every section, including both optional maps and a listener whose audit_ignore_tables holds
// a string, a number and a parsed JSON object, so the round-trip and layout tests below cover each
// value kind; TruncateTables is set to false so a set false must survive where an unset value
// would be left out.
SimConfigDataset SampleDataset() {
  SimConfigDataset d;
  d.Compute = {.Cpus = 2, .Memory = 2048, .Disk = 10240, .AppPort = 8080, .TavroMessagingPort = 7000};
  d.Metadata.Name = "espocrm";
  d.Metadata.Description = "CRM";
  // MODE holds "yes", which YAML would read as a boolean if written bare, so the layout test can
  // check that the writer quotes it.
  d.Metadata.Variables = {{"TAVRO_API_KEY", "your-api-key"}, {"MODE", "yes"}};
  d.Metadata.FlowsPath = "flows.yml";
  d.Services = std::map<std::string, SimConfigService>{{"web", {.Type = "docker-compose", .File = "compose.yml"}}};
  SimConfigListener db;
  db.Type = "db";
  db.DbType = "postgresql";
  db.DbPort = 5432;
  db.DbUser = "app";
  db.DbDatabase = "app";
  db.TruncateTables = false;
  db.AuditIgnoreTables = {AnyValue("sessions"), AnyValue(42), AnyValue::parse(R"({"table":"jobs","columns":["a"]})")};
  d.Listeners = std::map<std::string, SimConfigListener>{{"main-db", db}};
  return d;
}

// The expected text shows that empty description, variables and flows_path are left out while name
// is written even when empty, and that unset Services and Listeners come out as null rather than
// being omitted.
TEST(RecordsJsonTest, DatasetWithoutServicesOrListenersWritesNulls) {
  SimConfigDataset d;
  d.Metadata.Name = "";
  EXPECT_EQ(EncodeJSON(d),
            R"({"compute":{"cpus":0,"memory":0,"disk":0,"app_port":0,"tavro_messaging_port":0},)"
            R"("metadata":{"name":""},"services":null,"listeners":null})");
  // An empty (not absent) map is an object.
  d.Services.emplace();
  // emplace makes the optional hold an empty map, so the encoder writes {} where it wrote null
  // before.
  EXPECT_NE(EncodeJSON(d).find(R"("services":{})"), std::string::npos);
}

// A bare listener writes type and db_password, the latter even when empty; the other keys appear
// only once they are set.
TEST(RecordsJsonTest, ListenerOmitRules) {
  SimConfigListener l;
  l.Type = "db";
  EXPECT_EQ(EncodeJSON(l), R"({"type":"db","db_password":""})");
  l.TruncateTables = false;
  l.WatchEnabled = false;
  // truncate_tables is written once set, even to false, while watch_enabled set to false is still
  // left out and only appears when true.
  EXPECT_EQ(EncodeJSON(l), R"({"type":"db","db_password":"","truncate_tables":false})");
  l.TruncateTables = true;
  l.WatchEnabled = true;
  EXPECT_EQ(EncodeJSON(l), R"({"type":"db","db_password":"","truncate_tables":true,"watch_enabled":true})");
}

// std::map orders std::string keys bytewise, so "B" (0x42) comes before "a" (0x61), which comes
// before "b" (0x62); the encoder must keep that order rather than the insertion order b, a, B.
TEST(RecordsJsonTest, MapKeysAreWrittenInByteOrder) {
  SimConfigDataset d;
  d.Services = std::map<std::string, SimConfigService>{{"b", {.Type = "x"}}, {"a", {.Type = "x"}}, {"B", {.Type = "x"}}};
  const std::string json = EncodeJSON(d);
  EXPECT_LT(json.find(R"("B")"), json.find(R"("a")"));
  EXPECT_LT(json.find(R"("a")"), json.find(R"("b")"));
}

TEST(RecordsJsonTest, DatasetRoundTripsAndUnknownKeysAreIgnored) {
  const SimConfigDataset d = SampleDataset();
  // The round trip relies on the records' equality operator, so every field, including the
  // AnyValue list, must compare by value.
  auto back = DecodeJSON<SimConfigDataset>(EncodeJSON(d));
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, d);

  // The unknown key "surprise" and its nested array are skipped, and the missing job_group_id
  // decodes to an empty string.
  auto extra = DecodeJSON<Sandbox>(R"({"job_id":"j","public_id":"p","surprise":{"deep":[1,2]},"url":"u"})");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->PublicId, "p");
  EXPECT_EQ(extra->Url, "u");
  EXPECT_EQ(extra->JobGroupId, "");
}

// Both an explicit null and a missing key leave the optional unset, while "" gives a set but empty
// string.
TEST(RecordsJsonTest, OptionalFieldsTellAbsentFromEmpty) {
  auto missing = DecodeJSON<SimulatorListItem>(R"({"id":3,"name":"a","description":null,"enabled":true})");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->Description.has_value());
  EXPECT_FALSE(missing->ImgURL.has_value());
  auto empty = DecodeJSON<SimulatorListItem>(R"({"description":""})");
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->Description.has_value());
  EXPECT_EQ(*empty->Description, "");
  // Unset optionals in this record are written as null rather than omitted, and plain string
  // fields such as sim_type and version_tag appear as "".
  EXPECT_EQ(EncodeJSON(*missing),
            R"({"id":3,"name":"a","description":null,"img_url":null,"enabled":true,"sim_type":"",)"
            R"("job_name":null,"internal_app_port":null,"version_tag":"","image_uri":null})");
}

TEST(RecordsJsonTest, RequestRecordsOmitWhatIsUnset) {
  CreateSnapshotRequest snap{.Service = "svc", .Dataset = "base"};
  EXPECT_EQ(EncodeJSON(snap), R"({"service":"svc","dataset":"base"})");
  snap.InternalAppPort = 8080;
  EXPECT_EQ(EncodeJSON(snap), R"({"service":"svc","dataset":"base","internal_app_port":8080})");
  snap.MessagingPort = 0;  // set, even to zero, is not unset
  EXPECT_EQ(EncodeJSON(snap), R"({"service":"svc","dataset":"base","internal_app_port":8080,"messaging_port":0})");

  // This record mixes both rules: tavro_dataset_config is written as null when unset, while
  // timeout is left out until it is set.
  StartWorkerRequest worker{.Dataset = "base"};
  EXPECT_EQ(EncodeJSON(worker), R"({"dataset":"base","tavro_dataset_config":null})");
  worker.Timeout = 600;
  EXPECT_EQ(EncodeJSON(worker), R"({"dataset":"base","tavro_dataset_config":null,"timeout":600})");
}

TEST(RecordsJsonTest, BadValuesFailToDecode) {
  struct Case {
    const char* json;
    const char* error_part;
  };
  // Each case names a part that the error message must contain: a range or type reason, the dotted
  // path of the bad field, or the parse failure.
  for (const Case& c : {
           // 3000000000 is above the int32 maximum of 2147483647, and the next case, -2147483649,
           // is one below the minimum of -2147483648.
           Case{R"({"compute":{"cpus":3000000000}})", "out of range for int32"},
           Case{R"({"compute":{"cpus":-2147483649}})", "out of range for int32"},
           Case{R"({"compute":{"cpus":1.5}})", "not an integer"},
           Case{R"({"compute":{"cpus":"2"}})", "compute.cpus"},
           Case{R"({"metadata":{"variables":{"a":1}}})", "metadata.variables"},
           Case{R"({"listeners":{"db":{"truncate_tables":"no"}}})", "listeners.db.truncate_tables"},
           Case{R"([1,2])", "object"},
           Case{R"({"compute":)", "invalid JSON"},
       }) {
    auto r = DecodeJSON<SimConfigDataset>(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_NE(r.error().Message().find(c.error_part), std::string::npos) << r.error().Message();
  }
  // The exact int32 limits decode, so the range check is inclusive at both ends.
  auto edge = DecodeJSON<SimConfigCompute>(R"({"cpus":2147483647,"memory":-2147483648})");
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->Cpus, 2147483647);
}

TEST(RecordsJsonTest, FirstValueDecodingIgnoresTrailingText) {
  const char* body = R"([{"id":1,"name":"a","has_repo":true}] trailing)";
  // kWhole rejects anything after the first JSON value, while kFirstValue stops after the closing
  // bracket and never reads " trailing".
  EXPECT_FALSE(DecodeJSON<std::vector<GiteaSimulator>>(body, JsonInput::kWhole));
  auto first = DecodeJSON<std::vector<GiteaSimulator>>(body, JsonInput::kFirstValue);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  EXPECT_TRUE((*first)[0].HasRepo);
  // An empty vector encodes as [] rather than null.
  EXPECT_EQ(EncodeJSON(std::vector<GiteaSimulator>{}), "[]");
}

// The layout uses four spaces per level and writes variables as a list of name/value pairs.
// Compute keys follow field order, while the JSON object inside audit_ignore_tables has its keys
// sorted, so columns comes before table. The value "yes" and the empty db_password are quoted.
TEST(RecordsYamlTest, ProjectFileLayout) {
  TavroConfig config;
  config.Service = "espocrm";
  config.Datasets["base"] = SampleDataset();
  EXPECT_EQ(EncodeYAML(config),
            "service: espocrm\n"
            "datasets:\n"
            "    base:\n"
            "        compute:\n"
            "            cpus: 2\n"
            "            memory: 2048\n"
            "            disk: 10240\n"
            "            app_port: 8080\n"
            "            tavro_messaging_port: 7000\n"
            "        metadata:\n"
            "            name: espocrm\n"
            "            description: CRM\n"
            "            variables:\n"
            "                - name: TAVRO_API_KEY\n"
            "                  value: your-api-key\n"
            "                - name: MODE\n"
            "                  value: \"yes\"\n"
            "            flows_path: flows.yml\n"
            "        services:\n"
            "            web:\n"
            "                type: docker-compose\n"
            "                file: compose.yml\n"
            "        listeners:\n"
            "            main-db:\n"
            "                type: db\n"
            "                db_type: postgresql\n"
            "                db_port: 5432\n"
            "                db_user: app\n"
            "                db_password: \"\"\n"
            "                db_database: app\n"
            "                truncate_tables: false\n"
            "                audit_ignore_tables:\n"
            "                    - sessions\n"
            "                    - 42\n"
            "                    - columns:\n"
            "                          - a\n"
            "                      table: jobs\n");
}

TEST(RecordsYamlTest, EmptyDatasetLeavesOutServicesAndListeners) {
  SimConfigDataset d;
  d.Services.emplace();
  // Unlike the JSON encoder, which writes {} for an empty Services map, the YAML writer leaves out
  // empty or unset services and listeners, and it quotes the empty name.
  EXPECT_EQ(EncodeYAML(d),
            "compute:\n    cpus: 0\n    memory: 0\n    disk: 0\n    app_port: 0\n    tavro_messaging_port: 0\n"
            "metadata:\n    name: \"\"\n");
}

TEST(RecordsYamlTest, RoundTripsThroughTheReader) {
  TavroConfig config;
  config.Service = "svc";
  config.Datasets["base"] = SampleDataset();
  config.Datasets["ds10"] = SampleDataset();
  // The text goes back through DecodeTavroConfigYAML, the reader used for project files, so writer
  // and reader must agree on both dataset keys and every field.
  auto back = DecodeTavroConfigYAML(EncodeYAML(config));
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, config);
}

TEST(RecordsYamlTest, StringsThatLookLikeOtherTypesStayStrings) {
  // Each value must come back as the same string from any YAML reader; yaml-cpp tells
  // quoted scalars by their "!" tag, and an unquoted one here would resolve as a
  // boolean, number, null or date elsewhere.
  const std::vector<std::string> tricky = {
      "yes", "No", "on", "OFF", "y", "true", "False", "null", "~", "", "123", "-7", "1.5", "1e3",
      "0x1F", "0o17", "012", ".inf", "-.Inf", ".NaN", "2024-01-01", "2001-12-14t21:59:43.10-05:00", "1:20",
      " lead", "trail ", "a: b", "x #y", "#hash", "- dash", "[list]", "{map}", "*alias", "&anchor", "!tag",
      "|", ">", "'single'", "\"double\"", "%percent", "@at", "`tick`", "multi\nline", "tab\there",
      "ends:", "ctrl\x01", "next\xC2\x85line", "line\xE2\x80\xA8sep", "para\xE2\x80\xA9sep", "\xEF\xBB\xBF" "bom"};
  for (const auto& s : tricky) {
    // A quoted scalar loads with tag "!" in yaml-cpp, so the second check fails for any string the
    // quoter left bare.
    const std::string text = QuoteYamlScalar(s);
    YAML::Node node = YAML::Load("k: " + text);
    EXPECT_EQ(node["k"].Scalar(), s) << text;
    EXPECT_EQ(node["k"].Tag(), "!") << "left unquoted: " << text;
  }
  // Strings that YAML already reads as plain text must pass through unchanged. "a:b" and "x#y"
  // stay bare because ": " needs a space after the colon and " #" a space before the hash.
  for (const std::string s : {"plain", "my-service", "docker-compose.yml", "http://localhost:8080", "a b c",
                              "back\\slash", "ünïcödé", "v1.2-beta", "a:b", "x#y"}) {
    EXPECT_EQ(QuoteYamlScalar(s), s);
    EXPECT_EQ(YAML::Load("k: " + s)["k"].Scalar(), s);
  }
}

TEST(RecordsYamlTest, MapKeysFollowNaturalOrder) {
  TavroConfig config;
  // The default-constructed datasets give each name an empty dataset; only the order of the keys
  // is checked.
  for (const char* name : {"ds10", "ds2", "Base", "ds02", "ds1"}) config.Datasets[name] = {};
  const std::string yaml = EncodeYAML(config);
  std::vector<std::size_t> at;
  // Each name is searched with the four-space indent of a key under datasets, so a match inside
  // other text is not counted. The expected order puts ds2 before ds02, although both hold the
  // number 2.
  for (const char* name : {"Base:", "ds1:", "ds2:", "ds02:", "ds10:"}) at.push_back(yaml.find(std::string("    ") + name));
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << yaml;
  EXPECT_TRUE(NaturalLess("a2", "a10"));
  EXPECT_FALSE(NaturalLess("a10", "a2"));
  // A string that is a prefix of another sorts first.
  EXPECT_TRUE(NaturalLess("a", "ab"));
}

TEST(RecordsYamlTest, ReaderAcceptsAnyValidYamlWithTheseKeys) {
  // The text uses flow mappings, a single-quoted scalar, a hex integer (0x2 reads as 2), unknown
  // keys at two levels, a number where a string is expected, and null for an optional flag.
  auto config = DecodeTavroConfigYAML(
      "service: 'crm'\n"
      "unknown_top: {a: 1}\n"
      "datasets:\n"
      "  base: {compute: {cpus: 0x2, memory: 512, extra: true}, metadata: {name: 123}}\n"
      "  other:\n"
      "    listeners:\n"
      "      db: {type: db, db_port: 5432, truncate_tables: null, audit_ignore_tables: [a, 1, {t: x}]}\n");
  ASSERT_TRUE(config) << config.error().Message();
  EXPECT_EQ(config->Service, "crm");
  EXPECT_EQ(config->Datasets["base"].Compute.Cpus, 2);
  // A numeric scalar is accepted for a string field and keeps its text "123".
  EXPECT_EQ(config->Datasets["base"].Metadata.Name, "123");
  const auto& db = config->Datasets["other"].Listeners->at("db");
  EXPECT_FALSE(db.TruncateTables.has_value());
  EXPECT_EQ(db.AuditIgnoreTables, (std::vector<AnyValue>{"a", 1, AnyValue::parse(R"({"t":"x"})")}));
  // "other" has only listeners, so its Services stays unset rather than becoming an empty map.
  EXPECT_FALSE(config->Datasets["other"].Services.has_value());

  // An empty document is not an error; it decodes to a default-constructed config.
  auto empty = DecodeTavroConfigYAML("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, TavroConfig{});
}

// Nine levels of ten aliases each: a few hundred bytes that name a billion values.
std::string LaughingYaml() {
  // Level 0 is a one-element list anchored as a0; each later level is a list of ten aliases to the
  // level below.
  std::string text = "a0: &a0 [\"lol\"]\n";
  for (int level = 1; level <= 9; ++level) {
    text += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " [";
    // The first alias has no leading comma, so each line reads "[*aN, *aN, ...]".
    for (int i = 0; i < 10; ++i) text += (i > 0 ? ", *a" : "*a") + std::to_string(level - 1);
    text += "]\n";
  }
  // Placing *a9 under datasets.base.metadata.variables makes the reader expand it while decoding
  // the fields it knows.
  return text + "datasets:\n  base:\n    metadata:\n      variables: *a9\n";
}

TEST(RecordsYamlTest, DocumentsThatWouldExhaustMemoryOrStackAreRefused) {
  std::string many_aliases = "x: &x 1\nlist: [";
  for (int i = 0; i < 10001; ++i) many_aliases += "*x, ";
  many_aliases += "]\n";
  // 5000 nested flow sequences are far past the 100-level limit.
  const std::string deep = "datasets: " + std::string(5000, '[') + std::string(5000, ']') + "\n";
  const std::string deep_maps = [] {
    std::string t;
    // Line i is indented 2*i spaces, so each "k:" is a mapping nested inside the one above, 200
    // levels deep in block style.
    for (int i = 0; i < 200; ++i) t += std::string(static_cast<std::size_t>(i) * 2, ' ') + "k:\n";
    return t;
  }();
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {LaughingYaml(), "document too large once its aliases are expanded (more than 200000 nodes)"},
      {"big: &b " + std::string(1 << 20, 'x') + "\nl: [" + [] {
         std::string t;
         for (int i = 0; i < 40; ++i) t += "*b, ";
         return t;
       }() + "]\n",
       "document too large once its aliases are expanded (more than 33554432 bytes of values)"},
      {many_aliases, "too many aliases (more than 10000)"},
      {deep, "document nested too deeply (more than 100 levels)"},
      {deep_maps, "document nested too deeply (more than 100 levels)"},
      {"datasets: &d {base: {metadata: {variables: *d}}}\n", "an alias refers to a node that contains it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = DecodeTavroConfigYAML(c.text);
    ASSERT_FALSE(r);
    // Every refusal carries the "yaml: line " prefix and ends with the exact reason, checked
    // against the expected text.
    EXPECT_TRUE(r.error().Message().starts_with("yaml: line ")) << r.error().Message();
    EXPECT_TRUE(r.error().Message().ends_with(c.error)) << r.error().Message();
  }

  // Aliases within the budget are plain YAML and still read.
  auto shared = DecodeTavroConfigYAML(
      "defaults: &c {cpus: 2, memory: 4096}\ndatasets:\n  a: {compute: *c}\n  b: {compute: *c}\n");
  ASSERT_TRUE(shared) << shared.error().Message();
  EXPECT_EQ(shared->Datasets.at("b").Compute.Memory, 4096);
}

TEST(RecordsJsonTest, AnswersNestedTooDeeplyAreRefused) {
  // 100000 opening brackets are far beyond the 512-level limit in the expected message.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto r = ParseJSON(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "invalid JSON: nested deeper than 512 levels");
  // Brackets inside strings are text, and what follows the first value is not looked at.
  const std::string in_text = R"([{"name":")" + std::string(1000, '[') + R"("}])";
  EXPECT_TRUE(DecodeJSON<std::vector<GiteaSimulator>>(in_text));
  // kFirstValue stops after "[]", so the deep brackets that follow are never parsed.
  EXPECT_TRUE(DecodeJSON<std::vector<GiteaSimulator>>("[] " + deep, JsonInput::kFirstValue));
}

TEST(RecordsYamlTest, BadYamlFailsWithAnError) {
  // The texts fail for different reasons: an out-of-range integer, a word where a number is
  // expected, datasets as a list, an unclosed flow sequence, and compute given as a scalar.
  for (const char* text : {"datasets:\n  base:\n    compute:\n      cpus: 3000000000\n",
                           "datasets:\n  base:\n    compute:\n      cpus: many\n",
                           "datasets: [1, 2]\n", "service: [unclosed\n", "datasets:\n  b:\n    compute: 5\n"}) {
    auto r = DecodeTavroConfigYAML(text);
    EXPECT_FALSE(r) << text;
  }
}

}  // namespace
}  // namespace tavro::sdk
