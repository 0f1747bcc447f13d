#include "cli/project/tavro_config_edit.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/strings.hpp"
#include "sdk/models/codec.hpp"
#include "sdk/models/yaml_writer.hpp"

namespace tavro::cli {
namespace {

constexpr std::string_view kDefaultService = "my-service";
constexpr std::string_view kServiceKey = "service";
constexpr std::string_view kDatasetsKey = "datasets";
// Our YAML writer indents by this many blanks per level.
constexpr std::size_t kWriterIndent = 4;

// The text as lines without their ends, and how to put it back together.
struct TextLines {
  std::vector<std::string> lines;
  std::string eol = "\n";
  bool final_eol = true;

  static TextLines Of(std::string_view text) {
    TextLines t;
    if (text.find("\r\n") != std::string_view::npos) t.eol = "\r\n";
    t.lines = base::Split(text, "\n");
    t.final_eol = text.empty() || text.back() == '\n';
    if (t.final_eol) t.lines.pop_back();  // the empty piece after the last line end
    for (auto& line : t.lines) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    return t;
  }

  std::string Text() const {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      out += lines[i];
      if (i + 1 < lines.size() || final_eol) out += eol;
    }
    return out;
  }
};

bool IsBlankOrComment(std::string_view line) {
  const std::string_view t = base::TrimView(line);
  return t.empty() || t.front() == '#';
}

// Lines of the dataset `name` as an entry of a "datasets" mapping, its key at `indent`.
std::vector<std::string> DatasetEntryLines(std::string_view name, const sdk::SimConfigDataset& dataset,
                                           std::size_t indent) {
  const std::string written = sdk::EncodeYAML(sdk::TavroConfig{"", {{std::string(name), dataset}}});
  auto lines = TextLines::Of(written).lines;
  lines.erase(lines.begin());  // "datasets:"
  for (auto& line : lines) {
    if (line.empty()) continue;
    line = std::string(indent, ' ') + line.substr(std::min(kWriterIndent, line.size()));
  }
  return lines;
}

// Replaces the one-line value after `key:` on `line` (the key starting at `column`) with
// `value` ("" for none), keeping a comment after it. False when the line is not laid
// out that way.
bool SetValueOnKeyLine(std::string& line, std::size_t column, std::string_view key, std::string_view value) {
  if (line.compare(column, key.size(), key) != 0) return false;
  std::size_t i = column + key.size();
  while (i < line.size() && line[i] == ' ') ++i;
  if (i >= line.size() || line[i] != ':') return false;
  const std::size_t after_colon = ++i;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;

  std::size_t end = i;
  if (i < line.size() && line[i] == '"') {
    for (end = i + 1; end < line.size() && line[end] != '"'; ++end) {
      if (line[end] == '\\') ++end;
    }
    if (end >= line.size()) return false;
    ++end;
  } else if (i < line.size() && line[i] == '\'') {
    for (end = i + 1; end < line.size(); ++end) {
      if (line[end] != '\'') continue;
      if (end + 1 < line.size() && line[end + 1] == '\'') {
        ++end;
        continue;
      }
      break;
    }
    if (end >= line.size()) return false;
    ++end;
  } else if (i < line.size() && line[i] != '#') {
    const std::size_t comment = line.find(" #", i);
    end = comment == std::string::npos ? line.size() : comment;
  }
  const std::string rest = base::Trim(std::string_view(line).substr(end));
  if (!rest.empty() && rest.front() != '#') return false;

  std::string out = line.substr(0, after_colon);
  if (!value.empty()) out += " " + std::string(value);
  if (!rest.empty()) out += " " + rest;
  line = std::move(out);
  return true;
}

// The entry of `map` under the plain key `key`.
std::optional<std::pair<YAML::Node, YAML::Node>> Entry(const YAML::Node& map, std::string_view key) {
  for (const auto& kv : map) {
    if (kv.first.IsScalar() && kv.first.Scalar() == key) return std::make_pair(kv.first, kv.second);
  }
  return std::nullopt;
}

// The same value, written the same way as far as a reader can tell (quoting included).
bool SameNode(const YAML::Node& a, const YAML::Node& b) {
  if (a.Type() != b.Type()) return false;
  switch (a.Type()) {
    case YAML::NodeType::Scalar:
      return a.Scalar() == b.Scalar() && a.Tag() == b.Tag();
    case YAML::NodeType::Sequence:
    case YAML::NodeType::Map: {
      if (a.size() != b.size()) return false;
      auto ia = a.begin();
      auto ib = b.begin();
      for (; ia != a.end(); ++ia, ++ib) {
        if (a.IsSequence() ? !SameNode(*ia, *ib) : !SameNode(ia->first, ib->first) || !SameNode(ia->second, ib->second)) {
          return false;
        }
      }
      return true;
    }
    default:
      return true;
  }
}

using Entries = std::vector<std::pair<YAML::Node, YAML::Node>>;

// The entries of a mapping in their order (none for anything else), leaving out the
// plain key `skip` when given.
Entries EntriesOf(const YAML::Node& map, std::optional<std::string_view> skip = std::nullopt) {
  Entries out;
  if (!map.IsMap()) return out;
  for (const auto& kv : map) {
    if (skip && kv.first.IsScalar() && kv.first.Scalar() == *skip) continue;
    out.emplace_back(kv.first, kv.second);
  }
  return out;
}

// Reads the edited text back: the service and the one new dataset are all that changed.
base::Result<void> CheckEdit(const YAML::Node& before, const sdk::TavroConfig& old_config, const std::string& after_text,
                             std::string_view name, const sdk::SimConfigDataset& dataset, std::string_view service) {
  const base::Error changed("adding the dataset would change other parts of the file");
  auto decoded = sdk::DecodeTavroConfigYAML(after_text);
  if (!decoded) return base::Fail(changed);
  sdk::TavroConfig want = old_config;
  want.Service = std::string(service);
  want.Datasets[std::string(name)] = dataset;
  // Compared as written: the writer leaves out what reads back as absent (empty maps).
  if (sdk::EncodeYAML(*decoded) != sdk::EncodeYAML(want)) return base::Fail(changed);

  std::vector<YAML::Node> docs;
  try {
    docs = YAML::LoadAll(after_text);
  } catch (const YAML::Exception&) {
    return base::Fail(changed);
  }
  if (docs.size() != 1) return base::Fail(changed);
  const auto old_entries = EntriesOf(before, kServiceKey);
  const auto new_entries = EntriesOf(docs[0], kServiceKey);
  const bool had_datasets = before.IsMap() && Entry(before, kDatasetsKey).has_value();
  if (new_entries.size() != old_entries.size() + (had_datasets ? 0 : 1)) return base::Fail(changed);
  for (std::size_t i = 0; i < old_entries.size(); ++i) {
    const auto& [old_key, old_value] = old_entries[i];
    const auto& [new_key, new_value] = new_entries[i];
    if (!SameNode(old_key, new_key)) return base::Fail(changed);
    if (old_key.Scalar() != kDatasetsKey) {
      if (!SameNode(old_value, new_value)) return base::Fail(changed);
      continue;
    }
    // Every dataset that was there is still there, as it was, and the new one comes last.
    const auto old_sets = EntriesOf(old_value);
    const auto new_sets = EntriesOf(new_value);
    if (new_sets.size() != old_sets.size() + 1) return base::Fail(changed);
    for (std::size_t j = 0; j < old_sets.size(); ++j) {
      if (!SameNode(old_sets[j].first, new_sets[j].first) || !SameNode(old_sets[j].second, new_sets[j].second)) {
        return base::Fail(changed);
      }
    }
  }
  return {};
}

// One change to the lines: a line rewritten in place, or lines put before line `at`.
struct LineEdit {
  std::size_t at = 0;
  std::optional<std::string> replacement;  // set: line `at` becomes this
  std::vector<std::string> inserted;       // else: these go before line `at`
};

// Applies the edits from the bottom up, so each finds the lines it was made for where
// they were; a line is rewritten before anything is put in front of it.
void Apply(TextLines& t, std::vector<LineEdit> edits) {
  std::stable_sort(edits.begin(), edits.end(), [](const LineEdit& a, const LineEdit& b) {
    if (a.at != b.at) return a.at > b.at;
    return a.replacement.has_value() && !b.replacement.has_value();
  });
  for (auto& e : edits) {
    if (e.replacement) {
      t.lines[e.at] = std::move(*e.replacement);
      continue;
    }
    // A file that ended without a line end gets one before what is added after it.
    if (e.at == t.lines.size()) t.final_eol = true;
    t.lines.insert(t.lines.begin() + static_cast<std::ptrdiff_t>(e.at), e.inserted.begin(), e.inserted.end());
  }
}

// `line` with the value after `key:` replaced, as an edit; nullopt when it cannot be.
std::optional<LineEdit> ValueEdit(const TextLines& t, const YAML::Node& key_node, std::string_view key,
                                  std::string_view value) {
  const YAML::Mark mark = key_node.Mark();
  if (mark.line < 0 || static_cast<std::size_t>(mark.line) >= t.lines.size()) return std::nullopt;
  std::string line = t.lines[static_cast<std::size_t>(mark.line)];
  if (!SetValueOnKeyLine(line, static_cast<std::size_t>(mark.column), key, value)) return std::nullopt;
  return LineEdit{static_cast<std::size_t>(mark.line), std::move(line), {}};
}

// The edits that add the dataset and set the service, on a document that is a
// non-empty block mapping.
base::Result<std::vector<LineEdit>> PlanEdits(const TextLines& t, const YAML::Node& root, std::string_view name,
                                              const sdk::SimConfigDataset& dataset, std::string_view old_service,
                                              std::string_view service) {
  const base::Error layout("the file's layout cannot be extended safely");
  if (root.Style() == YAML::EmitterStyle::Flow) return base::Fail(layout);
  const auto key_column = static_cast<std::size_t>(root.begin()->first.Mark().column);
  std::vector<LineEdit> edits;

  if (auto datasets = Entry(root, kDatasetsKey)) {
    const auto& [key, value] = *datasets;
    const auto key_line = static_cast<std::size_t>(key.Mark().line);
    if (value.IsNull() || (value.IsMap() && value.size() == 0)) {
      // "datasets:", "datasets: ~" or "datasets: {}": the entry goes below the key.
      auto emptied = ValueEdit(t, key, kDatasetsKey, "");
      if (!emptied) return base::Fail(layout);
      edits.push_back(std::move(*emptied));
      edits.push_back({key_line + 1, std::nullopt,
                       DatasetEntryLines(name, dataset, static_cast<std::size_t>(key.Mark().column) + kWriterIndent)});
    } else {
      if (!value.IsMap() || value.Style() == YAML::EmitterStyle::Flow) return base::Fail(layout);
      const auto entry_column = static_cast<std::size_t>(value.begin()->first.Mark().column);
      // The block ends where the next key of the document starts; comments and blank
      // lines just above that key stay with it.
      std::size_t boundary = t.lines.size();
      for (const auto& kv : root) {
        const auto line = static_cast<std::size_t>(kv.first.Mark().line);
        if (line > key_line) boundary = std::min(boundary, line);
      }
      std::size_t insert_at = boundary;
      while (insert_at > key_line + 1 && IsBlankOrComment(t.lines[insert_at - 1])) --insert_at;
      edits.push_back({insert_at, std::nullopt, DatasetEntryLines(name, dataset, entry_column)});
    }
  } else {
    auto lines = DatasetEntryLines(name, dataset, key_column + kWriterIndent);
    lines.insert(lines.begin(), std::string(key_column, ' ') + std::string(kDatasetsKey) + ":");
    edits.push_back({t.lines.size(), std::nullopt, std::move(lines)});
  }

  if (service == old_service) return edits;
  const std::string quoted = sdk::QuoteYamlScalar(service);
  if (auto entry = Entry(root, kServiceKey)) {
    auto replaced = ValueEdit(t, entry->first, kServiceKey, quoted);
    if (!replaced) return base::Fail(layout);
    edits.push_back(std::move(*replaced));
  } else {
    // Above the first key, so comments at the top stay at the top.
    edits.push_back({static_cast<std::size_t>(root.begin()->first.Mark().line), std::nullopt,
                     {std::string(key_column, ' ') + std::string(kServiceKey) + ": " + quoted}});
  }
  return edits;
}

}  // namespace

base::Result<DatasetAdded> AddDatasetToYAML(std::string_view text, std::string_view name,
                                            const sdk::SimConfigDataset& dataset, std::string_view service) {
  // Read as tavro reads it, with the same errors.
  auto config = sdk::DecodeTavroConfigYAML(text);
  if (!config) return base::Fail(config.error());
  std::vector<YAML::Node> docs;
  try {
    docs = YAML::LoadAll(std::string(text));
  } catch (const YAML::Exception& e) {
    return base::Failf("yaml: {}", e.what());
  }
  if (docs.size() > 1) return base::Failf("the file holds {} YAML documents", docs.size());

  if (config->Datasets.contains(std::string(name))) return DatasetAdded{std::string(text), true, config->Service};
  const std::string new_service = !service.empty()             ? std::string(service)
                                  : !config->Service.empty() ? config->Service
                                                               : std::string(kDefaultService);

  const YAML::Node root = docs.empty() ? YAML::Node() : docs[0];
  std::string edited;
  if (!root.IsMap() || root.size() == 0) {
    // Nothing but comments (or "{}"): what a new file would hold goes below them.
    if (root.IsMap() && root.Style() == YAML::EmitterStyle::Flow) return base::Failf("the file is in flow style");
    TextLines t = TextLines::Of(text);
    t.final_eol = true;
    edited = t.Text() + sdk::EncodeYAML(sdk::TavroConfig{new_service, {{std::string(name), dataset}}});
  } else {
    TextLines t = TextLines::Of(text);
    auto edits = PlanEdits(t, root, name, dataset, config->Service, new_service);
    if (!edits) return base::Fail(edits.error());
    Apply(t, std::move(*edits));
    edited = t.Text();
  }
  if (auto ok = CheckEdit(root, *config, edited, name, dataset, new_service); !ok) return base::Fail(ok.error());
  return DatasetAdded{std::move(edited), false, new_service};
}

}  // namespace tavro::cli
