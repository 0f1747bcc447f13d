#pragma once

// Turns the bytes a terminal sends into key messages.
//
// Escape sequences are looked up in a table of the usual xterm/VT forms with the
// longest matching prefix winning. Bytes may arrive split across reads: an unfinished
// sequence (or UTF-8 character) waits for the next read. A lone ESC is reported as "esc"
// once 50 ms pass without more input; the caller drives that deadline with Flush, passing
// the time in, so tests can use any clock. Bracketed paste ("ESC[200~" ... "ESC[201~")
// becomes one message holding the pasted text.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/msg.hpp"

namespace tavro::tui {

class KeyDecoder {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kEscTimeout{50};

  // Decodes `bytes` received at `now`, appending complete keys to `out`.
  void Feed(std::string_view bytes, Clock::time_point now, std::vector<KeyMsg>& out);
  // Reports what waited past its deadline (a lone ESC, an unfinished sequence).
  void Flush(Clock::time_point now, std::vector<KeyMsg>& out);
  // When Flush has something to do, if anything waits.
  std::optional<Clock::time_point> Deadline() const;
  // True while bytes wait for more input.
  bool Pending() const { return !buffer_.empty() || in_paste_; }

 private:
  // Decodes from the buffer; with `final`, nothing may wait for more bytes.
  void Decode(std::vector<KeyMsg>& out, bool final);
  // Decodes one key at buffer_[pos]; returns the bytes used, 0 when it must wait.
  std::size_t DecodeOne(std::size_t pos, bool final, std::vector<KeyMsg>& out);
  std::size_t DecodeEscape(std::size_t pos, bool final, std::vector<KeyMsg>& out);
  std::size_t DecodePlain(std::size_t pos, bool final, std::string& key) const;

  std::string buffer_;
  Clock::time_point pending_since_{};
  bool in_paste_ = false;
  std::string paste_;
};

// Decodes a whole byte string at once, as if nothing more would come (tests, tools).
std::vector<KeyMsg> DecodeKeys(std::string_view bytes);

}  // namespace tavro::tui
