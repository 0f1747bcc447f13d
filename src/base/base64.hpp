#pragma once

#include <string>
#include <string_view>

namespace tavro::base {

// Standard base64 (RFC 4648, "+/" alphabet, "=" padding), no line breaks. The result is
// sized once and never grows, so a caller that wipes it after use (key material) leaves
// no stray copy behind in freed memory.
std::string Base64Encode(std::string_view data);

}  // namespace tavro::base
