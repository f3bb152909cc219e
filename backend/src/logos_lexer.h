// The token engine's lexer: cuts a model reply into tokens, error items and
// end of input, one item per request.
//
// The lexer never rejects a text. Every byte of the source is covered by a
// token, an error item or skipped white space; what an error item means is
// the parser's business. Matching runs on the UTF-8 bytes through tables of
// 256 entries; characters are decoded only where a non-ASCII byte could start
// a digit or stands alone as an error item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "logos_bytes.h"
#include "markers.h"
#include "next_of.h"

namespace backend::logos_parser {

using backend::kEndMarker;
using backend::kStartMarker;

// The variants, in their discriminant order.
enum class TokenKind : std::uint8_t {
  Bool,
  PythonStart,
  PythonEnd,
  BracketOpen,
  BracketClose,
  ParenOpen,
  ParenClose,
  Comma,
  Equals,
  Number,
  String,
  Identifier,
};

[[nodiscard]] std::string_view token_kind_name(TokenKind kind) noexcept;

// What one request to the matching step yields, as plain data that is copied
// rather than built and destroyed: the kind, and a token's payload, with the
// text of a String (between its quotes, as written) or an Identifier as a
// view into the source. The token engine's reading runs on lexemes and copies
// only the texts it keeps; an owning Item is built from a lexeme for the
// lexer's public API (Lexer::next).
enum class LexemeKind : std::uint8_t {
  // The token kinds, with the values of TokenKind.
  Bool,
  PythonStart,
  PythonEnd,
  BracketOpen,
  BracketClose,
  ParenOpen,
  ParenClose,
  Comma,
  Equals,
  Number,
  String,
  Identifier,
  // A stretch at which no token matches.
  Error,
  End,
};

[[nodiscard]] constexpr LexemeKind lexeme_kind(TokenKind kind) noexcept { return static_cast<LexemeKind>(kind); }
static_assert(lexeme_kind(TokenKind::Bool) == LexemeKind::Bool &&
              lexeme_kind(TokenKind::PythonStart) == LexemeKind::PythonStart &&
              lexeme_kind(TokenKind::PythonEnd) == LexemeKind::PythonEnd &&
              lexeme_kind(TokenKind::BracketOpen) == LexemeKind::BracketOpen &&
              lexeme_kind(TokenKind::BracketClose) == LexemeKind::BracketClose &&
              lexeme_kind(TokenKind::ParenOpen) == LexemeKind::ParenOpen &&
              lexeme_kind(TokenKind::ParenClose) == LexemeKind::ParenClose &&
              lexeme_kind(TokenKind::Comma) == LexemeKind::Comma &&
              lexeme_kind(TokenKind::Equals) == LexemeKind::Equals &&
              lexeme_kind(TokenKind::Number) == LexemeKind::Number &&
              lexeme_kind(TokenKind::String) == LexemeKind::String &&
              lexeme_kind(TokenKind::Identifier) == LexemeKind::Identifier);

struct Lexeme {
  LexemeKind kind = LexemeKind::End;
  bool truth = false;     // of a Bool
  double number = 0;      // of a Number
  std::string_view text;  // of a String or an Identifier, into the source

  // A lexeme without payload.
  [[nodiscard]] static constexpr Lexeme plain(LexemeKind kind) noexcept {
    Lexeme lexeme;
    lexeme.kind = kind;
    return lexeme;
  }
  [[nodiscard]] static constexpr Lexeme boolean(bool b) noexcept {
    Lexeme lexeme = plain(LexemeKind::Bool);
    lexeme.truth = b;
    return lexeme;
  }
  [[nodiscard]] static constexpr Lexeme of_number(double x) noexcept {
    Lexeme lexeme = plain(LexemeKind::Number);
    lexeme.number = x;
    return lexeme;
  }
  // A String or an Identifier.
  [[nodiscard]] static constexpr Lexeme with_text(LexemeKind kind, std::string_view text) noexcept {
    Lexeme lexeme = plain(kind);
    lexeme.text = text;
    return lexeme;
  }

  [[nodiscard]] bool is_end() const noexcept { return kind == LexemeKind::End; }
  [[nodiscard]] bool is_error() const noexcept { return kind == LexemeKind::Error; }
  [[nodiscard]] bool is_token() const noexcept { return kind < LexemeKind::Error; }
  [[nodiscard]] bool is(TokenKind token) const noexcept { return kind == lexeme_kind(token); }
  // Requires is_token().
  [[nodiscard]] TokenKind token_kind() const noexcept { return static_cast<TokenKind>(kind); }
};
static_assert(std::is_trivially_copyable_v<Lexeme>);

// A token with its payload: a truth value for Bool, a double for Number, an
// owned text for String (exactly as written between the quotes, escapes not
// decoded) and Identifier. The other variants carry nothing.
class Token {
 public:
  [[nodiscard]] static Token boolean(bool b) noexcept {
    Token token(TokenKind::Bool);
    token.scalar_.truth = b;
    return token;
  }
  // One of the variants without payload.
  [[nodiscard]] static Token plain(TokenKind kind) noexcept { return Token(kind); }
  [[nodiscard]] static Token number(double x) noexcept {
    Token token(TokenKind::Number);
    token.scalar_.number = x;
    return token;
  }
  [[nodiscard]] static Token string(std::string text) noexcept { return Token(TokenKind::String, std::move(text)); }
  [[nodiscard]] static Token identifier(std::string text) noexcept {
    return Token(TokenKind::Identifier, std::move(text));
  }

  [[nodiscard]] TokenKind kind() const noexcept { return kind_; }

  // Accessors; each requires the matching kind.
  [[nodiscard]] bool as_bool() const noexcept { return scalar_.truth; }
  [[nodiscard]] double as_number() const noexcept { return scalar_.number; }
  // The text of a String or an Identifier.
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  [[nodiscard]] std::string take_text() noexcept { return std::move(text_); }

  // Same kind and payload; numbers compare as IEEE-754 values (0 equals -0).
  friend bool operator==(const Token& a, const Token& b) noexcept;

 private:
  explicit Token(TokenKind kind) noexcept : kind_(kind) {}
  Token(TokenKind kind, std::string text) noexcept : kind_(kind), text_(std::move(text)) {}

  TokenKind kind_;
  union {
    bool truth;
    double number;
  } scalar_{};
  std::string text_;
};

// What one request to the lexer yields: a token, an error item (a stretch at
// which no token matches; its span is all it has) or end of input.
class Item {
 public:
  [[nodiscard]] static Item end_of_input() noexcept { return Item(Tag::End); }
  [[nodiscard]] static Item error() noexcept { return Item(Tag::Error); }
  [[nodiscard]] static Item token(Token token) noexcept { return Item(std::move(token)); }
  // The item a lexeme stands for, with a copy of its text.
  [[nodiscard]] static Item of(const Lexeme& lexeme);

  [[nodiscard]] bool is_end() const noexcept { return tag_ == Tag::End; }
  [[nodiscard]] bool is_error() const noexcept { return tag_ == Tag::Error; }
  [[nodiscard]] bool is_token() const noexcept { return tag_ == Tag::Token; }
  // Whether this is a token of the given kind.
  [[nodiscard]] bool is(TokenKind kind) const noexcept { return tag_ == Tag::Token && token_.kind() == kind; }

  // Requires is_token().
  const Token& token() const noexcept { return token_; }
  Token& token() noexcept { return token_; }

  friend bool operator==(const Item& a, const Item& b) noexcept {
    return a.tag_ == b.tag_ && (a.tag_ != Tag::Token || a.token_ == b.token_);
  }

 private:
  enum class Tag : std::uint8_t { End, Error, Token };

  explicit Item(Tag tag) noexcept : tag_(tag), token_(Token::plain(TokenKind::Comma)) {}
  explicit Item(Token token) noexcept : tag_(Tag::Token), token_(std::move(token)) {}

  Tag tag_;
  Token token_;  // meaningful only for Tag::Token
};

// Byte offsets into the source: [start, end).
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;

  friend bool operator==(const Span&, const Span&) = default;
};

class Lexer {
 public:
  // The source is borrowed: it must outlive the lexer and stay unchanged.
  explicit Lexer(std::string_view source) noexcept : source_(source) {}

  // The next item after the last one, as a lexeme whose text is a view into
  // the source. Once end of input has been yielded it is yielded again on
  // every request. Inline, so that a reader's loop keeps the lexeme in
  // registers.
  [[nodiscard]] inline Lexeme lex() noexcept;
  // The same step with the item's payload owned, so that a token outlives
  // the lexer and the source.
  [[nodiscard]] Item next() { return Item::of(lex()); }
  // Where the last item lies; the start is past the skipped white space, the
  // end is where the next request begins.
  [[nodiscard]] Span span() const noexcept { return span_; }
  // The source text the last item covers.
  [[nodiscard]] std::string_view slice() const noexcept { return source_.substr(span_.start, span_.end - span_.start); }

  // Moves on to the next '[' or, before it, the next quote character, or to
  // the end when no '[' follows, passing over everything before it unread.
  // Only a string can hold a '[' or a quote, and a string starts at a quote,
  // so the items passed over are exactly those that a reader looking only for
  // '[' would discard, and the next request yields the same item it would have
  // yielded after them (or end of input, where no '[' is left to find).
  void skip_to_bracket_or_quote() noexcept;

 private:
  [[nodiscard]] Lexeme lex_one_byte(std::size_t start, LexemeKind kind) noexcept {
    span_.end = start + 1;
    return Lexeme::plain(kind);
  }
  [[nodiscard]] Lexeme error_until(std::size_t end) noexcept {
    span_.end = end;
    return Lexeme::plain(LexemeKind::Error);
  }
  // The commonest items are matched inline (lex, lex_name); the longer
  // patterns out of line.
  [[nodiscard]] Lexeme lex_marker(std::size_t start) noexcept;
  [[nodiscard]] Lexeme lex_string(std::size_t start) noexcept;
  [[nodiscard]] Lexeme lex_number(std::size_t start) noexcept;
  [[nodiscard]] Lexeme lex_name(std::size_t start) noexcept;
  [[nodiscard]] Lexeme lex_non_ascii(std::size_t start) noexcept;

  std::string_view source_;
  Span span_;
  // Where the next '[' and the next quotes are, for skip_to_bracket_or_quote.
  byte_scan::NextOf<'['> next_bracket_;
  byte_scan::NextOf<'"', '\''> next_quote_;
};

// item := skip* (marker | punct | string | number | name | error) | skip* end
inline Lexeme Lexer::lex() noexcept {
  using namespace bytes;
  std::size_t pos = span_.end;
  const std::size_t size = source_.size();
  while (pos < size && (kClassTable[static_cast<unsigned char>(source_[pos])] & kSkipChar) != 0) ++pos;
  span_.start = pos;
  if (pos == size) {
    span_.end = pos;
    return Lexeme::plain(LexemeKind::End);
  }

  switch (kLeadTable[static_cast<unsigned char>(source_[pos])]) {
    case Lead::Marker: return lex_marker(pos);
    case Lead::BracketOpen: return lex_one_byte(pos, LexemeKind::BracketOpen);
    case Lead::BracketClose: return lex_one_byte(pos, LexemeKind::BracketClose);
    case Lead::ParenOpen: return lex_one_byte(pos, LexemeKind::ParenOpen);
    case Lead::ParenClose: return lex_one_byte(pos, LexemeKind::ParenClose);
    case Lead::Comma: return lex_one_byte(pos, LexemeKind::Comma);
    case Lead::Equals: return lex_one_byte(pos, LexemeKind::Equals);
    case Lead::Quote: return lex_string(pos);
    case Lead::Minus:
      if (pos + 1 < size && is_ascii_digit(static_cast<unsigned char>(source_[pos + 1]))) return lex_number(pos);
      return error_until(pos + 1);
    case Lead::Digit: return lex_number(pos);
    case Lead::NameStart: return lex_name(pos);
    case Lead::NonAscii: return lex_non_ascii(pos);
    case Lead::Skip:  // passed over above
    case Lead::Error: break;
  }
  return error_until(pos + 1);
}

// name := [A-Za-z_] [A-Za-z0-9_]*; exactly "True" or "False" is a Bool
inline Lexeme Lexer::lex_name(std::size_t start) noexcept {
  const char* const data = source_.data();
  const char* const end = data + source_.size();
  const char* p = data + start + 1;
  while (p != end && (bytes::kClassTable[static_cast<unsigned char>(*p)] & bytes::kNameChar) != 0) ++p;
  span_.end = static_cast<std::size_t>(p - data);
  const std::string_view name(data + start, span_.end - start);
  // Compared at their fixed lengths, which the compiler turns into a load or
  // two.
  if (name.size() == 4 && std::memcmp(name.data(), "True", 4) == 0) return Lexeme::boolean(true);
  if (name.size() == 5 && std::memcmp(name.data(), "False", 5) == 0) return Lexeme::boolean(false);
  return Lexeme::with_text(LexemeKind::Identifier, name);
}

// Debug texts of the diagnostic events.

// "Comma", "Bool(true)", "Number(3.0)", "String(\"Paris\")", "Identifier(\"x\")"
void append_debug_text(std::string& out, const Token& token);
[[nodiscard]] std::string debug_text(const Token& token);
// "None" for end of input, "Some(Err(()))" for an error item, "Some(Ok(" token
// debug text "))" for a token.
void append_item_debug_text(std::string& out, const Item& item);
[[nodiscard]] std::string item_debug_text(const Item& item);
// Of an item that is not end of input: "Err(())", or "Ok(" token debug text ")".
void append_token_or_error_debug_text(std::string& out, const Item& item);
[[nodiscard]] std::string token_or_error_debug_text(const Item& item);
// The same texts of the item a lexeme stands for.
void append_item_debug_text(std::string& out, const Lexeme& lexeme);
void append_token_or_error_debug_text(std::string& out, const Lexeme& lexeme);

}  // namespace backend::logos_parser
