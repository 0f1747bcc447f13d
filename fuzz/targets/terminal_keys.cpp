// Bytes from the terminal, as a hostile paste or a broken terminal could send them: the
// keys do not depend on how the bytes were split across reads.

#include "fuzz_target.hpp"
#include "tui/keys.hpp"

TAVRO_FUZZ_TARGET(keys) {
  using namespace tavro;
  fuzz::Input in(data);
  const std::string cuts(in.Piece('\xff'));
  const std::string bytes(in.Rest());
  const auto whole = tui::DecodeKeys(bytes);

  tui::KeyDecoder decoder;
  std::vector<tui::KeyMsg> split;
  const auto now = tui::KeyDecoder::Clock::time_point{} + std::chrono::hours(1);
  std::size_t at = 0;
  for (std::size_t turn = 0; at < bytes.size(); ++turn) {
    const std::size_t n = cuts.empty() ? bytes.size() : 1 + static_cast<unsigned char>(cuts[turn % cuts.size()]) % 16;
    decoder.Feed(std::string_view(bytes).substr(at, n), now, split);
    at += n;
  }
  decoder.Flush(now + std::chrono::seconds(1), split);
  fuzz::Check(split.size() == whole.size(), "the keys depend on how the bytes were read");
  for (std::size_t i = 0; i < split.size(); ++i) {
    fuzz::Check(split[i].text == whole[i].text && split[i].paste == whole[i].paste,
                "key " + std::to_string(i) + " depends on how the bytes were read: " + split[i].text + " / " +
                    whole[i].text);
  }
}
