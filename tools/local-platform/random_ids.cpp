#include "local-platform/random_ids.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace tavro::local_platform {
namespace {

std::vector<unsigned char> RandomBytes(std::size_t n) {
  std::vector<unsigned char> out(n);
  // RAND_bytes only fails when the system has no entropy source at all; nothing sensible
  // can run then.
  if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) std::abort();
  return out;
}

}  // namespace

std::string RandomHex(std::size_t bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : RandomBytes(bytes)) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

std::string NewPublicId() { return "sbx-" + RandomHex(6); }
std::string NewJobGroupId() { return "jg-" + RandomHex(6); }
std::string NewArtifactId() { return "art-" + RandomHex(6); }
std::string NewApiKey() { return "tlp_" + RandomHex(16); }

std::string NewCorrelationId() {
  auto b = RandomBytes(16);
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kDigits[b[i] >> 4];
    out += kDigits[b[i] & 0xf];
  }
  return out;
}

std::string NewHubPassword() {
  static constexpr std::string_view kPlain =
      "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  static constexpr std::string_view kMustEscape = "@/%:#";
  auto bytes = RandomBytes(24);
  std::string out;
  for (std::size_t i = 0; i < 19; ++i) out += kPlain[bytes[i] % kPlain.size()];
  // Each character that needs escaping goes to a random place, none at the very start,
  // so the password never looks like a URL fragment on its own.
  for (std::size_t i = 0; i < kMustEscape.size(); ++i) {
    const std::size_t pos = 1 + bytes[19 + i] % out.size();
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(pos), kMustEscape[i]);
  }
  return out;
}

bool SecretEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tavro::local_platform
