/*
 * Buffers HTTP response bodies pulled from a BodySource and looks up request headers regardless of
 * case. Response::Fill pulls 16 KiB chunks into buffer_, and offset_ marks how far reading has
 * got. ReadAll and ReadLine both consume that shared buffer, so they can be mixed, each picking up
 * where the other stopped. ByteCount and BodyTooLarge phrase the size-limit errors.
 */
#include "sdk/client/http.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "base/strings.hpp"

namespace tavro::sdk {

// Picks the largest unit that divides n exactly: 3145728 gives "3 MiB", 2048 gives "2 KiB", 1536
// stays "1536 bytes" and 0 gives "0 bytes".
std::string ByteCount(std::size_t n) {
  if (n >= (1u << 20) && n % (1u << 20) == 0) return fmt::format("{} MiB", n >> 20);
  if (n >= (1u << 10) && n % (1u << 10) == 0) return fmt::format("{} KiB", n >> 10);
  return fmt::format("{} bytes", n);
}

base::Error BodyTooLarge(std::size_t limit, std::string_view what) {
  return base::Errorf("{} larger than {}", what, ByteCount(limit));
}

// Every earlier entry whose name matches in any case is removed first, so at most one entry of
// that name remains; the new one goes at the end, spelled as the caller gave it.
void Request::SetHeader(std::string_view name, std::string value) {
  const std::string folded = base::ToLowerASCII(name);
  std::erase_if(headers, [&](const auto& h) { return base::ToLowerASCII(h.first) == folded; });
  headers.emplace_back(std::string(name), std::move(value));
}

std::optional<std::string> Request::Header(std::string_view name) const {
  const std::string folded = base::ToLowerASCII(name);
  for (const auto& [k, v] : headers) {
    if (base::ToLowerASCII(k) == folded) return v;
  }
  return std::nullopt;
}

base::Result<std::size_t> StringBody::Read(char* buf, std::size_t n) {
  const std::size_t k = std::min(n, data_.size() - offset_);
  std::memcpy(buf, data_.data() + offset_, k);
  offset_ += k;
  return k;
}

base::Result<bool> Response::Fill() {
  // The end is sticky: once the source has returned 0 bytes, or was closed or never set, it is not
  // read again.
  if (eof_ || !body_) {
    eof_ = true;
    return false;
  }
  // Drop what has been consumed so a long stream does not grow the buffer.
  if (offset_ > 0 && (offset_ == buffer_.size() || offset_ > 65536)) {
    buffer_.erase(0, offset_);
    offset_ = 0;
  }
  char chunk[16384];
  auto n = body_->Read(chunk, sizeof chunk);
  if (!n) return base::Fail(n.error());
  if (*n == 0) {
    eof_ = true;
    return false;
  }
  buffer_.append(chunk, *n);
  return true;
}

base::Result<std::string> Response::ReadAll() {
  while (true) {
    auto more = Fill();
    if (!more) return base::Fail(more.error());
    if (!*more) break;
    // Checked after each chunk, so the unread bytes can pass max_body_ by at most one 16 KiB chunk
    // before the error.
    if (buffer_.size() - offset_ > max_body_) return base::Fail(BodyTooLarge(max_body_));
  }
  std::string out = buffer_.substr(offset_);
  buffer_.clear();
  offset_ = 0;
  return out;
}

base::Result<std::optional<std::string>> Response::ReadLine(std::size_t max_line) {
  std::size_t scanned = offset_;
  while (true) {
    const auto nl = buffer_.find('\n', scanned);
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(offset_, nl - offset_);
      if (line.size() > max_line) return base::Fail(base::Error("token too long"));
      offset_ = nl + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return std::optional<std::string>(std::move(line));
    }
    if (buffer_.size() - offset_ > max_line) return base::Fail(base::Error("token too long"));
    // Remembers how many unread bytes were already searched. Fill may shift them to the front
    // (offset_ 70000 becoming 0), so the next search starts at the new offset_ plus this count
    // instead of rescanning.
    const std::size_t scanned_from_start = buffer_.size() - offset_;
    auto more = Fill();
    if (!more) return base::Fail(more.error());
    if (!*more) {
      if (offset_ == buffer_.size()) return std::optional<std::string>();
      std::string line = buffer_.substr(offset_);
      offset_ = buffer_.size();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return std::optional<std::string>(std::move(line));
    }
    // Fill may have moved the unread part to the front.
    scanned = offset_ + scanned_from_start;
  }
}

void Response::Close() {
  body_.reset();
  eof_ = true;
}

}  // namespace tavro::sdk
