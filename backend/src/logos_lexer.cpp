// The token engine's lexer: the longer patterns of the matching step (the
// commonest are inline in the header), the owning items of the public API and
// the debug texts of tokens and items.
#include "logos_lexer.h"

#include <string>

#include "byte_scan.h"
#include "debug_text.h"
#include "lib.h"
#include "logos_bytes.h"
#include "number_text.h"
#include "unicode.h"
#include "utf8.h"

namespace backend::logos_parser {

namespace {

using namespace bytes;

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

Item Item::of(const Lexeme& lexeme) {
  switch (lexeme.kind) {
    case LexemeKind::End: return end_of_input();
    case LexemeKind::Error: return error();
    case LexemeKind::Bool: return token(Token::boolean(lexeme.truth));
    case LexemeKind::Number: return token(Token::number(lexeme.number));
    case LexemeKind::String: return token(Token::string(std::string(lexeme.text)));
    case LexemeKind::Identifier: return token(Token::identifier(std::string(lexeme.text)));
    default: return token(Token::plain(lexeme.token_kind()));
  }
}

Lexeme Lexer::lex_non_ascii(std::size_t start) noexcept {
  return error_until(start + utf8::decode(source_, start).length);
}

// marker := "<|python_start|>" | "<|python_end|>"; a lone "<" is an error item
Lexeme Lexer::lex_marker(std::size_t start) noexcept {
  const std::string_view rest = source_.substr(start);
  if (rest.starts_with(kStartMarker)) {
    span_.end = start + kStartMarker.size();
    return Lexeme::plain(LexemeKind::PythonStart);
  }
  if (rest.starts_with(kEndMarker)) {
    span_.end = start + kEndMarker.size();
    return Lexeme::plain(LexemeKind::PythonEnd);
  }
  return error_until(start + 1);
}

// string := Q (body-char | '\' not-line-feed)* Q, Q one of " and '.
// Unterminated: an error item up to the line feed, the backslash before a line
// feed or at the very end, or the end of the text, whichever comes first.
Lexeme Lexer::lex_string(std::size_t start) noexcept {
  const char quote = source_[start];
  const char* const data = source_.data();
  const char* const end = data + source_.size();
  const char* p = data + start + 1;
  for (;;) {
    // A body runs to the quote, a backslash or a line feed. In code the
    // escapes come every few bytes, so the next block is tested alone before
    // the scan that takes long runs several blocks at a time.
    p = byte_scan::find_any_soon(p, end, quote, '\\', '\n');
    if (p == end || *p == '\n') break;
    if (*p == quote) {
      span_.end = static_cast<std::size_t>(p - data) + 1;
      return Lexeme::with_text(LexemeKind::String,
                               std::string_view(data + start + 1, static_cast<std::size_t>(p - data) - start - 1));
    }
    // A backslash: it protects the next character unless that is a line feed
    // or there is none. Protecting one byte suffices, since the remaining
    // bytes of a multi-byte character are body bytes anyway.
    if (p + 1 == end || p[1] == '\n') break;
    p += 2;
  }
  return error_until(static_cast<std::size_t>(p - data));
}

// number := '-'? ('0' | [1-9] D*) ('.' D+)? ([eE] [+-]? D+)?
// A fraction or exponent is taken only once its first digit is seen, so one
// that is begun but not complete is left for the next request.
Lexeme Lexer::lex_number(std::size_t start) noexcept {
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
  if (non_ascii) return error_until(pos);
  span_.end = pos;
  return Lexeme::of_number(decimal_to_double(source_.substr(start, pos - start)));
}

void Lexer::skip_to_bracket_or_quote() noexcept {
  // The quotes matter only before a '[': past the last one nothing is left
  // that a string could hide, and the text is not searched for them there.
  const std::size_t bracket = next_bracket_.from(source_, span_.end);
  const std::size_t next = bracket == source_.size() ? bracket : next_quote_.before(source_, span_.end, bracket);
  span_.start = span_.end = next;
}

namespace {

// The one rendering of a token's debug text, for tokens and lexemes alike.
void append_token_text(std::string& out, TokenKind kind, bool truth, double number, std::string_view text) {
  out += token_kind_name(kind);
  switch (kind) {
    case TokenKind::Bool: out += truth ? "(true)" : "(false)"; return;
    case TokenKind::Number:
      out += '(';
      append_number_text(out, number);
      out += ')';
      return;
    case TokenKind::String:
    case TokenKind::Identifier:
      out += '(';
      append_quoted(out, text);
      out += ')';
      return;
    default: return;
  }
}

// An item seen as a lexeme, its text a view into the token's own.
Lexeme lexeme_of(const Item& item) noexcept {
  if (item.is_end()) return Lexeme::plain(LexemeKind::End);
  if (item.is_error()) return Lexeme::plain(LexemeKind::Error);
  const Token& token = item.token();
  Lexeme lexeme = Lexeme::plain(lexeme_kind(token.kind()));
  switch (token.kind()) {
    case TokenKind::Bool: lexeme.truth = token.as_bool(); break;
    case TokenKind::Number: lexeme.number = token.as_number(); break;
    case TokenKind::String:
    case TokenKind::Identifier: lexeme.text = token.text(); break;
    default: break;
  }
  return lexeme;
}

}  // namespace

void append_debug_text(std::string& out, const Token& token) {
  const bool has_number = token.kind() == TokenKind::Number;
  const bool has_truth = token.kind() == TokenKind::Bool;
  append_token_text(out, token.kind(), has_truth && token.as_bool(), has_number ? token.as_number() : 0.0,
                    token.text());
}

std::string debug_text(const Token& token) {
  std::string out;
  append_debug_text(out, token);
  return out;
}

void append_item_debug_text(std::string& out, const Lexeme& lexeme) {
  if (lexeme.is_end()) {
    out += "None";
    return;
  }
  out += "Some(";
  append_token_or_error_debug_text(out, lexeme);
  out += ')';
}

void append_token_or_error_debug_text(std::string& out, const Lexeme& lexeme) {
  if (!lexeme.is_token()) {
    out += "Err(())";
    return;
  }
  out += "Ok(";
  append_token_text(out, lexeme.token_kind(), lexeme.truth, lexeme.number, lexeme.text);
  out += ')';
}

void append_item_debug_text(std::string& out, const Item& item) { append_item_debug_text(out, lexeme_of(item)); }

std::string item_debug_text(const Item& item) {
  std::string out;
  append_item_debug_text(out, item);
  return out;
}

void append_token_or_error_debug_text(std::string& out, const Item& item) {
  append_token_or_error_debug_text(out, lexeme_of(item));
}

std::string token_or_error_debug_text(const Item& item) {
  std::string out;
  append_token_or_error_debug_text(out, item);
  return out;
}

}  // namespace backend::logos_parser
