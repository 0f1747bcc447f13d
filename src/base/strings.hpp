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

// Text that came from elsewhere (a server's answer, a name it gave, a child's output),
// made safe to print on a terminal: every control character but newline and tab (C0,
// DEL and the C1 range, whose escape and CSI would let the text move the cursor, clear
// the screen or set the window title) and every byte that is not UTF-8 becomes U+FFFD;
// a carriage return that ends a line ("\r\n") is dropped.
std::string TerminalSafe(std::string_view text);

// `text` cut to at most `max_bytes` bytes, at a character boundary, with "…" appended
// when anything was cut.
std::string Excerpt(std::string_view text, std::size_t max_bytes);

// Every byte outside RFC 3986's unreserved set ("A-Z a-z 0-9 - . _ ~") as "%XX", so the
// result is one path segment (or one userinfo part) whatever `s` holds.
std::string PercentEncode(std::string_view s);

// True when all of `s` is a decimal integer (optional sign) that fits a long long.
bool ParseInt(std::string_view s, long long& out);

}  // namespace tavro::base
