#pragma once

#include <string>

#include "sdk/models/records.hpp"

namespace tavro::sdk {

// A JSON value in its plain text form, as error texts show it: a string without quotes,
// numbers and true/false as written, null as "null", a list as its elements in brackets
// separated by blanks, an object as "map[key:value ...]" in key order.
std::string PlainValue(const AnyValue& value);

}  // namespace tavro::sdk
