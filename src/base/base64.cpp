/*
 * Packs each group of three input bytes into a 24-bit value and emits four 6-bit alphabet indices.
 * The output is presized to its final length and filled with '=', so a short tail leaves its
 * padding already in place.
 */
#include "base/base64.hpp"

#include <cstdint>

namespace tavro::base {

std::string Base64Encode(std::string_view data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out(4 * ((data.size() + 2) / 3), '=');
  std::size_t o = 0;
  std::size_t i = 0;
  const auto byte = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at])); };
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out[o++] = kAlphabet[v >> 18 & 63];
    out[o++] = kAlphabet[v >> 12 & 63];
    out[o++] = kAlphabet[v >> 6 & 63];
    out[o++] = kAlphabet[v & 63];
  }
  // One byte left writes two characters and keeps "==", e.g. "M" gives "TQ=="; two bytes write
  // three characters and keep one "=".
  if (const std::size_t left = data.size() - i; left > 0) {
    const std::uint32_t v = byte(i) << 16 | (left == 2 ? byte(i + 1) << 8 : 0);
    out[o++] = kAlphabet[v >> 18 & 63];
    out[o++] = kAlphabet[v >> 12 & 63];
    if (left == 2) out[o] = kAlphabet[v >> 6 & 63];
  }
  return out;
}

}  // namespace tavro::base
