/*
 * Parses the user name and password out of a request's Basic Authorization header with OpenSSL's
 * base64 decoder, and writes the 401 challenge that asks a client to send that header.
 */
#include "support/basic_auth.hpp"

#include <openssl/evp.h>

namespace tavro::testing {

std::optional<std::pair<std::string, std::string>> BasicCredentials(const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  constexpr std::string_view kScheme = "Basic ";
  if (header.size() <= kScheme.size() || header.compare(0, kScheme.size(), kScheme) != 0) return std::nullopt;
  const std::string encoded = header.substr(kScheme.size());
  // EVP_DecodeBlock works on whole four-character groups, so unpadded or cut-off base64 is refused
  // here; each group fills three bytes, e.g. 8 characters fill the 6-byte buffer.
  if (encoded.size() % 4 != 0) return std::nullopt;
  std::string decoded(encoded.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                reinterpret_cast<const unsigned char*>(encoded.data()), static_cast<int>(encoded.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t len = static_cast<std::size_t>(n);
  // Each trailing '=' stands for one zero byte in n; e.g. 8 characters ending in "==" give n = 6
  // and len = 4.
  for (std::size_t i = encoded.size(); i > 0 && encoded[i - 1] == '='; --i) --len;
  decoded.resize(len);
  const auto colon = decoded.find(':');
  if (colon == std::string::npos) return std::nullopt;
  // Splits at the first colon only, so a password may contain colons while a user name cannot.
  return std::make_pair(decoded.substr(0, colon), decoded.substr(colon + 1));
}

void RequireBasicAuth(httplib::Response& res, const std::string& realm) {
  res.status = 401;
  res.set_header("WWW-Authenticate", "Basic realm=\"" + realm + "\"");
  res.set_content("Unauthorized\n", "text/plain");
}

}  // namespace tavro::testing
