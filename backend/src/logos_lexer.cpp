// The token engine's lexer: byte tables, the matching step and the debug
// texts of tokens and items.
#include "logos_lexer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "debug_text.h"
#include "internal/byte_scan.h"
#include "lib.h"
#include "number_text.h"
#include "unicode.h"
#include "utf8.h"

namespace backend::logos_parser {

namespace {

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

constexpr bool is_ascii_letter(unsigned c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(unsigned c) noexcept { return c >= '0' && c <= '9'; }

constexpr std::array<Lead, 256> kLeadTable = [] {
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

constexpr std::array<std::uint8_t, 256> kClassTable = [] {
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

// The length in bytes of the decimal digit (any of Unicode's Nd) that starts
// at pos, or 0 when none does. non_ascii is set for a digit outside ASCII.
std::size_t digit_length(std::string_view text, std::size_t pos, bool& non_ascii) noexcept {
  if (pos >= text.size()) return 0;
  const auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) return is_ascii_digit(b) ? 1 : 0;
  const utf8::Decoded decoded = utf8::decode(text, pos);
  if (!decoded.valid || !unicode::is_decimal_digit(decoded.code_point)) return 0;
  non_ascii = true;
  return decoded.length;
}

// Past a run of D.
std::size_t skip_digits(std::string_view text, std::size_t pos, bool& non_ascii) noexcept {
  while (const std::size_t length = digit_length(text, pos, non_ascii)) pos += length;
  return pos;
}

constexpr std::string_view kTrue = "True";
constexpr std::string_view kFalse = "False";

}  // namespace

std::string_view token_kind_name(TokenKind kind) noexcept {
  switch (kind) {
    case TokenKind::Bool: return "Bool";
    case TokenKind::PythonStart: return "PythonStart";
    case TokenKind::PythonEnd: return "PythonEnd";
    case TokenKind::BracketOpen: return "BracketOpen";
    case TokenKind::BracketClose: return "BracketClose";
    case TokenKind::ParenOpen: return "ParenOpen";
    case TokenKind::ParenClose: return "ParenClose";
    case TokenKind::Comma: return "Comma";
    case TokenKind::Equals: return "Equals";
    case TokenKind::Number: return "Number";
    case TokenKind::String: return "String";
    case TokenKind::Identifier: return "Identifier";
  }
  return "Unknown";
}

bool operator==(const Token& a, const Token& b) noexcept {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case TokenKind::Bool: return a.as_bool() == b.as_bool();
    case TokenKind::Number: return a.as_number() == b.as_number();
    case TokenKind::String:
    case TokenKind::Identifier: return a.text_ == b.text_;
    default: return true;
  }
}

// item := skip* (marker | punct | string | number | name | error) | skip* end
Item Lexer::next() {
  std::size_t pos = span_.end;
  const std::size_t size = source_.size();
  while (pos < size && (kClassTable[static_cast<unsigned char>(source_[pos])] & kSkipChar) != 0) ++pos;
  span_.start = pos;
  if (pos == size) {
    span_.end = pos;
    return Item::end_of_input();
  }

  const auto byte = static_cast<unsigned char>(source_[pos]);
  switch (kLeadTable[byte]) {
    case Lead::Marker: return lex_marker(pos);
    case Lead::BracketOpen: return lex_one_byte(pos, TokenKind::BracketOpen);
    case Lead::BracketClose: return lex_one_byte(pos, TokenKind::BracketClose);
    case Lead::ParenOpen: return lex_one_byte(pos, TokenKind::ParenOpen);
    case Lead::ParenClose: return lex_one_byte(pos, TokenKind::ParenClose);
    case Lead::Comma: return lex_one_byte(pos, TokenKind::Comma);
    case Lead::Equals: return lex_one_byte(pos, TokenKind::Equals);
    case Lead::Quote: return lex_string(pos);
    case Lead::Minus:
      if (pos + 1 < size && is_ascii_digit(static_cast<unsigned char>(source_[pos + 1]))) return lex_number(pos);
      span_.end = pos + 1;
      return Item::error();
    case Lead::Digit: return lex_number(pos);
    case Lead::NameStart: return lex_name(pos);
    case Lead::NonAscii: span_.end = pos + utf8::decode(source_, pos).length; return Item::error();
    case Lead::Skip:  // passed over above
    case Lead::Error: break;
  }
  span_.end = pos + 1;
  return Item::error();
}

// marker := "<|python_start|>" | "<|python_end|>"; a lone "<" is an error item
Item Lexer::lex_marker(std::size_t start) noexcept {
  const std::string_view rest = source_.substr(start);
  if (rest.starts_with(kStartMarker)) {
    span_.end = start + kStartMarker.size();
    return Item(TokenKind::PythonStart);
  }
  if (rest.starts_with(kEndMarker)) {
    span_.end = start + kEndMarker.size();
    return Item(TokenKind::PythonEnd);
  }
  span_.end = start + 1;
  return Item::error();
}

// string := Q (body-char | '\' not-line-feed)* Q, Q one of " and '.
// Unterminated: an error item up to the line feed, the backslash before a line
// feed or at the very end, or the end of the text, whichever comes first.
Item Lexer::lex_string(std::size_t start) {
  const char quote = source_[start];
  const std::size_t size = source_.size();
  std::size_t pos = start + 1;
  const char* const data = source_.data();
  for (;;) {
    // A body runs to the quote, a backslash or a line feed.
    pos = static_cast<std::size_t>(byte_scan::find_any(data + pos, data + size, quote, '\\', '\n') - data);
    if (pos == size || source_[pos] == '\n') break;
    if (source_[pos] == quote) {
      span_.end = pos + 1;
      if (payloads_ == Payloads::None) return Item(TokenKind::String);
      return Item(TokenKind::String, source_.substr(start + 1, pos - start - 1));
    }
    // A backslash: it protects the next character unless that is a line feed
    // or there is none. Protecting one byte suffices, since the remaining
    // bytes of a multi-byte character are body bytes anyway.
    if (pos + 1 == size || source_[pos + 1] == '\n') break;
    pos += 2;
  }
  span_.end = pos;
  return Item::error();
}

// number := '-'? ('0' | [1-9] D*) ('.' D+)? ([eE] [+-]? D+)?
// A fraction or exponent is taken only once its first digit is seen, so one
// that is begun but not complete is left for the next request.
Item Lexer::lex_number(std::size_t start) {
  bool non_ascii = false;
  std::size_t pos = start;
  if (source_[pos] == '-') ++pos;
  if (source_[pos] == '0') {
    ++pos;
  } else {
    pos = skip_digits(source_, pos + 1, non_ascii);
  }
  if (pos < source_.size() && source_[pos] == '.') {
    if (const std::size_t length = digit_length(source_, pos + 1, non_ascii)) {
      pos = skip_digits(source_, pos + 1 + length, non_ascii);
    }
  }
  if (pos < source_.size() && (source_[pos] == 'e' || source_[pos] == 'E')) {
    std::size_t digits = pos + 1;
    if (digits < source_.size() && (source_[digits] == '+' || source_[digits] == '-')) ++digits;
    if (const std::size_t length = digit_length(source_, digits, non_ascii)) {
      pos = skip_digits(source_, digits + length, non_ascii);
    }
  }
  // The float conversion reads ASCII digits only; a number written with other
  // decimal digits is reported as one error item rather than guessed at.
  span_.end = pos;
  if (non_ascii) return Item::error();
  return Item::lexed_number(decimal_to_double(source_.substr(start, pos - start)));
}

// name := [A-Za-z_] [A-Za-z0-9_]*; exactly "True" or "False" is a Bool
Item Lexer::lex_name(std::size_t start) {
  std::size_t pos = start + 1;
  while (pos < source_.size() && (kClassTable[static_cast<unsigned char>(source_[pos])] & kNameChar) != 0) ++pos;
  span_.end = pos;
  const std::string_view name = source_.substr(start, pos - start);
  if (name == kTrue) return Item::lexed_bool(true);
  if (name == kFalse) return Item::lexed_bool(false);
  if (payloads_ == Payloads::None) return Item(TokenKind::Identifier);
  return Item(TokenKind::Identifier, name);
}

void Lexer::skip_to_bracket_or_quote() noexcept {
  span_.start = span_.end = next_bracket_or_quote_.from(source_, span_.end);
}

void append_debug_text(std::string& out, const Token& token) {
  out += token_kind_name(token.kind());
  switch (token.kind()) {
    case TokenKind::Bool: out += token.as_bool() ? "(true)" : "(false)"; return;
    case TokenKind::Number:
      out += '(';
      append_number_text(out, token.as_number());
      out += ')';
      return;
    case TokenKind::String:
    case TokenKind::Identifier:
      out += '(';
      append_quoted(out, token.text());
      out += ')';
      return;
    default: return;
  }
}

std::string debug_text(const Token& token) {
  std::string out;
  append_debug_text(out, token);
  return out;
}

void append_item_debug_text(std::string& out, const Item& item) {
  if (item.is_end()) {
    out += "None";
    return;
  }
  out += "Some(";
  append_token_or_error_debug_text(out, item);
  out += ')';
}

std::string item_debug_text(const Item& item) {
  std::string out;
  append_item_debug_text(out, item);
  return out;
}

void append_token_or_error_debug_text(std::string& out, const Item& item) {
  if (!item.is_token()) {
    out += "Err(())";
    return;
  }
  out += "Ok(";
  append_debug_text(out, item.token());
  out += ')';
}

std::string token_or_error_debug_text(const Item& item) {
  std::string out;
  append_token_or_error_debug_text(out, item);
  return out;
}

}  // namespace backend::logos_parser
