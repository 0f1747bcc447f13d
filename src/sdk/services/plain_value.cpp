/*
 * Renders a JSON value as plain text, calling PlainValue again for each array element and object
 * member. For example, {"a":[1,"x"],"b":null} gives "map[a:[1 x] b:null]". Strings carry no
 * quotes, so a string holding a blank cannot be told apart from two elements.
 */
#include "sdk/services/plain_value.hpp"

#include <fmt/format.h>

namespace tavro::sdk {

std::string PlainValue(const AnyValue& value) {
  switch (value.type()) {
    case AnyValue::value_t::string:
      return value.get<std::string>();
    case AnyValue::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case AnyValue::value_t::number_integer:
      return fmt::format("{}", value.get<std::int64_t>());
    case AnyValue::value_t::number_unsigned:
      return fmt::format("{}", value.get<std::uint64_t>());
    case AnyValue::value_t::number_float:
      // fmt's default form is the shortest one that reads back the same: 0.5 gives "0.5" and 1.0
      // gives "1".
      return fmt::format("{}", value.get<double>());
    case AnyValue::value_t::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += ' ';
        out += PlainValue(value[i]);
      }
      return out + "]";
    }
    case AnyValue::value_t::object: {
      std::string out = "map[";
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ' ';
        first = false;
        out += it.key() + ":" + PlainValue(it.value());
      }
      return out + "]";
    }
    // Null and every type not listed above come out as "null".
    default:
      return "null";
  }
}

}  // namespace tavro::sdk
