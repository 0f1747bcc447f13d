#include "sdk/client/service_url.hpp"

#include <arpa/inet.h>

#include "base/strings.hpp"

namespace tavro::sdk {
namespace {

bool IsLoopbackHost(std::string_view host) {
  const std::string name = base::ToLowerASCII(host);
  if (name == "localhost" || (name.ends_with(".localhost") && name.size() > 10)) return true;
  if (name == "[::1]") return true;
  in_addr v4{};
  return ::inet_pton(AF_INET, name.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// The host of an http:// URL's authority, when the authority is nothing but a plain host
// name or address and an optional port. User information, escapes and other oddities
// give nothing: a URL whose host could be read in two ways is not sent in the clear.
std::string_view PlainHost(std::string_view authority) {
  std::string_view host = authority;
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return {};
    host = host.substr(0, close + 1);
  } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  std::string_view port = authority.substr(host.size());
  if (!port.empty()) {
    if (port.front() != ':' || port.size() == 1) return {};
    for (char c : port.substr(1)) {
      if (c < '0' || c > '9') return {};
    }
  }
  for (char c : host) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '[' || c == ']' || c == ':';
    if (!plain) return {};
  }
  return host;
}

}  // namespace

base::Result<void> CheckServiceURL(std::string_view variable, std::string_view url) {
  const std::string lower = base::ToLowerASCII(url.substr(0, 8));
  if (lower.starts_with("https://")) return {};
  if (lower.starts_with("http://")) {
    std::string_view rest = url.substr(7);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (IsLoopbackHost(PlainHost(authority))) return {};
  }
  return base::Failf(
      "{} must be an https:// URL (plain http:// is allowed only for localhost and loopback addresses): {:?}",
      variable, url);
}

}  // namespace tavro::sdk
