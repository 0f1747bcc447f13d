#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "sdk/models/records.hpp"

namespace tavro::sdk {

// JSON of a record: compact, fields in declaration order, map keys in byte order.
template <typename T>
std::string EncodeJSON(const T& record);
// JSON indented by two blanks per level.
template <typename T>
std::string EncodeJSONIndented(const T& record);

enum class JsonInput {
  kWhole,       // the text must be exactly one JSON value
  kFirstValue,  // the first JSON value is used and the rest ignored
};

// Decodes a record (or a list of records); unknown keys are ignored, a failure is an
// error value ("failed to decode" wrapping is the caller's).
template <typename T>
base::Result<T> DecodeJSON(std::string_view text, JsonInput input = JsonInput::kWhole);

// Parses any JSON value (keys keep their order), e.g. a response envelope.
base::Result<nlohmann::ordered_json> ParseJSON(std::string_view text, JsonInput input = JsonInput::kWhole);
// Decodes an already parsed value into a record.
template <typename T>
base::Result<T> DecodeJSONValue(const nlohmann::ordered_json& value);
template <typename T>
nlohmann::ordered_json EncodeJSONValue(const T& record);

// YAML of the project-file records, as written to tavro-config.yml.
std::string EncodeYAML(const TavroConfig& config);
std::string EncodeYAML(const SimConfigDataset& dataset);
// Any valid YAML with these keys; an empty document gives an empty record.
base::Result<TavroConfig> DecodeTavroConfigYAML(std::string_view text);
base::Result<SimConfigDataset> DecodeDatasetYAML(std::string_view text);

}  // namespace tavro::sdk
