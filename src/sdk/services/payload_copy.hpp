#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tavro::sdk {

// What stands in for a database password wherever a payload is shown.
inline constexpr const char* kMaskedPassword = "********";

// A copy of `value` in which every "db_password" member, at any depth, holds
// kMaskedPassword instead of its value. Other members, and text that merely mentions
// the key, are left as they are.
nlohmann::json MaskDBPasswords(nlohmann::json value);
// The same for a value whose members keep their order.
nlohmann::ordered_json MaskDBPasswords(nlohmann::ordered_json value);

// The copy of a request that is printed before it is sent: banner, endpoint, the body
// indented by two blanks per level (compact if indenting fails), closing rule. The
// caller masks the body first.
std::string FormatPayloadCopy(std::string_view endpoint, const nlohmann::json& body);

}  // namespace tavro::sdk
