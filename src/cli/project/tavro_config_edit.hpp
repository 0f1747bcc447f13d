#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "sdk/models/records.hpp"

namespace tavro::cli {

// The project file's text with one dataset added, or the reason it was left alone.
struct DatasetAdded {
  std::string text;            // the new text (the old one when `already_there`)
  bool already_there = false;  // a dataset of that name exists; nothing was changed
  std::string service;         // the service the new text names
};

// Adds the dataset `name` to the text of a tavro-config.yml by editing the text itself,
// so every other dataset, every key tavro does not know, the comments and the layout
// stay as the user wrote them. A dataset of that name is never replaced. The service
// becomes `service` when given, else stays the file's own, else "my-service".
//
// The edit is checked by reading the new text back: everything but the service and the
// new dataset must be what it was, or nothing is returned. Fails, leaving the caller to
// keep the file, for text that is not YAML or not a project file, several documents, or
// a layout the edit cannot extend safely (flow style, a multi-line service).
base::Result<DatasetAdded> AddDatasetToYAML(std::string_view text, std::string_view name,
                                            const sdk::SimConfigDataset& dataset, std::string_view service);

}  // namespace tavro::cli
