// The remembering search for a few bytes, declared without the scanner's
// code: a header that holds one (a lexer, the search for call lists) needs
// only this; the code that runs the search includes byte_scan.h, which
// defines it.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace backend::byte_scan {

// The next occurrence of any of a few bytes in one text, for a reader that asks
// again and again from positions that only move forward, over long stretches
// where the bytes are rare (prose between call lists). Each byte is found with
// memchr, the C library's own vector search, and what is learnt is kept: where
// the byte next occurs, or how far the text is known to be free of it. So the
// text is searched at most once for each byte whatever the number of requests.
template <char... kBytes>
class NextOf {
 public:
  // The offset of the first of the bytes at or after `from` in text, or
  // text.size(). `from` never decreases from one request to the next.
  std::size_t from(std::string_view text, std::size_t from) noexcept { return before(text, from, text.size()); }

  // The offset of the first of the bytes in [from, limit), or limit: a
  // request that needs only that stretch searches no further. `from` never
  // decreases from one request to the next, and limit <= text.size().
  std::size_t before(std::string_view text, std::size_t from, std::size_t limit) noexcept;

 private:
  // Two bytes at once, in one pass where two memchr would make two: the
  // first of them (found_[0]) or the end of the stretch searched without
  // either, in at_[0].
  std::size_t both_before(std::string_view text, std::size_t from, std::size_t limit) noexcept;

  // Per byte: where it occurs (found_), or else the end of the stretch
  // searched without finding it.
  std::array<std::size_t, sizeof...(kBytes)> at_{};
  std::array<bool, sizeof...(kBytes)> found_{};
};

}  // namespace backend::byte_scan
