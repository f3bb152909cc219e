// Byte-class scans over UTF-8 text, a word of eight bytes at a time: the
// string bodies, prose and quoted forms that make up most of a reply are
// long runs of ordinary bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace backend::byte_scan {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Eight bytes of text as a word whose lowest byte is the first.
inline std::uint64_t load_word(const char* p) noexcept {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// Marks, in the high bit of each byte, the bytes of word equal to c. The
// lowest mark is exact; a borrow can only mark bytes above a true match.
inline std::uint64_t equal_bytes(std::uint64_t word, unsigned char c) noexcept {
  const std::uint64_t x = word ^ (kOnes * c);
  return (x - kOnes) & ~x & kHighs;
}

// The offset in its word of the lowest marked byte; marks is not zero.
inline std::size_t first_marked(std::uint64_t marks) noexcept {
  return static_cast<std::size_t>(std::countr_zero(marks) >> 3);
}

// The first byte in [p, end) that is the quote or a backslash, or end.
inline const char* find_quote_or_backslash(const char* p, const char* end, char quote) noexcept {
  while (end - p >= 8) {
    const std::uint64_t word = load_word(p);
    const std::uint64_t marks = equal_bytes(word, static_cast<unsigned char>(quote)) | equal_bytes(word, '\\');
    if (marks != 0) return p + first_marked(marks);
    p += 8;
  }
  while (p != end && *p != quote && *p != '\\') ++p;
  return p;
}

// Whether all eight bytes at p are printable ASCII other than the double
// quote and the backslash: the bytes a quoted form copies as they are.
inline bool is_plain_ascii_word(const char* p) noexcept {
  const std::uint64_t word = load_word(p);
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word;
  const std::uint64_t delete_or_above = (word + kOnes) | word;
  return ((below_space | delete_or_above) & kHighs) == 0 && (equal_bytes(word, '"') | equal_bytes(word, '\\')) == 0;
}

// How many bytes of [p, p + size) are UTF-8 continuation bytes (10xxxxxx):
// the bytes that start no character.
inline std::size_t count_continuation_bytes(const char* p, std::size_t size) noexcept {
  std::size_t count = 0;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const std::uint64_t word = load_word(p + i);
    count += static_cast<std::size_t>(std::popcount(word & ~(word << 1) & kHighs));
  }
  for (; i < size; ++i) count += (static_cast<unsigned char>(p[i]) & 0xC0) == 0x80;
  return count;
}

}  // namespace backend::byte_scan
