// UTF-8 decoding of one character at a time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace backend::utf8 {

struct Decoded {
  char32_t code_point;  // meaningful only when length > 0 and valid
  std::size_t length;   // bytes consumed: 1 to 4; 1 for an invalid byte
  bool valid;
};

// Decodes the character that starts at text[pos]; pos < text.size().
// Overlong forms, surrogates and values above U+10FFFF are invalid.
[[nodiscard]] inline Decoded decode(std::string_view text, std::size_t pos) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1, true};
  const std::size_t left = text.size() - pos;
  const auto cont = [&](std::size_t i) { return i < left && (byte(pos + i) & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return {0, 1, false};
    return {static_cast<char32_t>(((b0 & 0x1Fu) << 6) | (byte(pos + 1) & 0x3Fu)), 2, true};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return {0, 1, false};
    const char32_t c = ((b0 & 0x0Fu) << 12) | ((byte(pos + 1) & 0x3Fu) << 6) | (byte(pos + 2) & 0x3Fu);
    if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return {0, 1, false};
    return {c, 3, true};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return {0, 1, false};
    const char32_t c = ((b0 & 0x07u) << 18) | ((byte(pos + 1) & 0x3Fu) << 12) | ((byte(pos + 2) & 0x3Fu) << 6) |
                       (byte(pos + 3) & 0x3Fu);
    if (c < 0x10000 || c > 0x10FFFF) return {0, 1, false};
    return {c, 4, true};
  }
  return {0, 1, false};
}

// How many bytes of [p, p + size) are UTF-8 continuation bytes (10xxxxxx):
// the bytes that start no character.
inline std::size_t count_continuation_bytes(const char* p, std::size_t size) noexcept {
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  std::size_t count = 0;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    count += static_cast<std::size_t>(std::popcount(word & ~(word << 1) & kHighs));
  }
  for (; i < size; ++i) count += (static_cast<unsigned char>(p[i]) & 0xC0) == 0x80;
  return count;
}

}  // namespace backend::utf8
