#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavro::base {

// White space at both ends removed (ASCII white space, NEL and no-break space).
std::string_view TrimView(std::string_view s);
inline std::string Trim(std::string_view s) { return std::string(TrimView(s)); }
std::string TrimRight(std::string_view s, std::string_view chars);

// Split at every occurrence of `sep`; an empty input gives one empty piece.
std::vector<std::string> Split(std::string_view s, std::string_view sep);
// Words separated by runs of white space; none for blank input.
std::vector<std::string> Fields(std::string_view s);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

std::string ToLowerASCII(std::string_view s);

// Unicode simple case folding, for comparing names that differ only in letter case.
std::string CaseFold(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);

// Quotes `s` as one word for a POSIX shell (the remote command texts run on a VM).
std::string ShellQuote(std::string_view s);

// Every byte outside RFC 3986's unreserved set ("A-Z a-z 0-9 - . _ ~") as "%XX", so the
// result is one path segment (or one userinfo part) whatever `s` holds.
std::string PercentEncode(std::string_view s);

// True when all of `s` is a decimal integer (optional sign) that fits a long long.
bool ParseInt(std::string_view s, long long& out);

}  // namespace tavro::base
