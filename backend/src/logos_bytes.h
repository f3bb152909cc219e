// The byte classes of the token engine's lexer: what the first byte of an
// item starts, and the membership tests that several states share, each a
// table of 256 entries. In a header of their own so that the matching step
// can be inlined into the reading that runs it.
#pragma once

#include <array>
#include <cstdint>

namespace backend::logos_parser::bytes {

// What the first byte of an item starts.
enum class Lead : std::uint8_t {
  Error,  // an ASCII character at which no token starts: a one-byte error item
  Skip,
  Marker,
  BracketOpen,
  BracketClose,
  ParenOpen,
  ParenClose,
  Comma,
  Equals,
  Quote,
  Minus,
  Digit,
  NameStart,
  NonAscii,  // a multi-byte character (or a stray byte): an error item over all of it
};

// Membership bits shared by several states.
enum : std::uint8_t {
  kDoubleQuotedBody = 1,  // may stand unescaped in a "..." string
  kSingleQuotedBody = 2,  // may stand unescaped in a '...' string
  kNameChar = 4,          // [A-Za-z0-9_]
  kSkipChar = 8,          // space, \t, \n, \r, \f
};

inline constexpr bool is_ascii_letter(unsigned c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline constexpr bool is_ascii_digit(unsigned c) noexcept { return c >= '0' && c <= '9'; }

inline constexpr std::array<Lead, 256> kLeadTable = [] {
  std::array<Lead, 256> table{};
  for (unsigned c = 0; c < 256; ++c) {
    Lead lead = c < 0x80 ? Lead::Error : Lead::NonAscii;
    if (is_ascii_letter(c) || c == '_') lead = Lead::NameStart;
    if (is_ascii_digit(c)) lead = Lead::Digit;
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
      case '\f': lead = Lead::Skip; break;
      case '<': lead = Lead::Marker; break;
      case '[': lead = Lead::BracketOpen; break;
      case ']': lead = Lead::BracketClose; break;
      case '(': lead = Lead::ParenOpen; break;
      case ')': lead = Lead::ParenClose; break;
      case ',': lead = Lead::Comma; break;
      case '=': lead = Lead::Equals; break;
      case '"':
      case '\'': lead = Lead::Quote; break;
      case '-': lead = Lead::Minus; break;
      default: break;
    }
    table[c] = lead;
  }
  return table;
}();

inline constexpr std::array<std::uint8_t, 256> kClassTable = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned c = 0; c < 256; ++c) {
    unsigned bits = 0;
    if (c != '\\' && c != '\n') {
      if (c != '"') bits |= kDoubleQuotedBody;
      if (c != '\'') bits |= kSingleQuotedBody;
    }
    if (is_ascii_letter(c) || is_ascii_digit(c) || c == '_') bits |= kNameChar;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') bits |= kSkipChar;
    table[c] = static_cast<std::uint8_t>(bits);
  }
  return table;
}();

}  // namespace backend::logos_parser::bytes
