/*
 * Masks db_password values and formats the printed copy of a request. One template, Masked, serves
 * both JSON flavours. It works on its own copy and recurses through objects and arrays.
 * FormatPayloadCopy tries an indented dump first, then a compact one. If both fail, it prints an
 * empty payload line.
 */
#include "sdk/services/payload_copy.hpp"

#include <fmt/format.h>

namespace tavro::sdk {
namespace {

template <typename Json>
Json Masked(Json value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      // The key match is exact and case-sensitive. The value is replaced whatever its type, even
      // an object, so nothing below it is walked.
      if (it.key() == "db_password") {
        it.value() = kMaskedPassword;
      } else {
        it.value() = Masked(std::move(it.value()));
      }
    }
  } else if (value.is_array()) {
    for (auto& item : value) item = Masked(std::move(item));
  }
  return value;
}

}  // namespace

nlohmann::json MaskDBPasswords(nlohmann::json value) { return Masked(std::move(value)); }
nlohmann::ordered_json MaskDBPasswords(nlohmann::ordered_json value) { return Masked(std::move(value)); }

std::string FormatPayloadCopy(std::string_view endpoint, const nlohmann::json& body) {
  std::string out = fmt::format("\n=== API REQUEST PAYLOAD ===\nEndpoint: {}\n", endpoint);
  try {
    out += fmt::format("Payload:\n{}\n", body.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
  } catch (const nlohmann::json::exception&) {
    // Stays empty when the compact dump throws too, so the copy is still printed, with an empty
    // "Payload (raw)" line.
    std::string raw;
    try {
      raw = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception&) {
    }
    out += fmt::format("Payload (raw): {}\n", raw);
  }
  out += "===========================\n\n";
  return out;
}

}  // namespace tavro::sdk
