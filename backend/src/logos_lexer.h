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
#include <string>
#include <string_view>
#include <utility>

#include "internal/byte_scan.h"
#include "internal/markers.h"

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

// A token with its payload: a truth value for Bool, a double for Number, an
// owned text for String (exactly as written between the quotes, escapes not
// decoded) and Identifier. The other variants carry nothing.
//
// A tag and plain fields rather than a std::variant: items are built and moved
// once per token on the hot path, and moving these fields is a few inline
// word copies, where a variant dispatches through a table.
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
  friend class Item;

  explicit Token(TokenKind kind) noexcept : kind_(kind) {}
  Token(TokenKind kind, std::string text) noexcept : kind_(kind), text_(std::move(text)) {}
  Token(TokenKind kind, std::string_view text) : kind_(kind), text_(text) {}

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

  friend class Lexer;

  explicit Item(Tag tag) noexcept : tag_(tag), token_(TokenKind::Comma) {}
  explicit Item(Token token) noexcept : tag_(Tag::Token), token_(std::move(token)) {}
  // The lexer builds its items in place, so that no payload is moved on the
  // way out.
  explicit Item(TokenKind plain) noexcept : tag_(Tag::Token), token_(plain) {}
  Item(TokenKind kind, std::string_view text) : tag_(Tag::Token), token_(kind, text) {}
  [[nodiscard]] static Item lexed_bool(bool b) noexcept {
    Item item(TokenKind::Bool);
    item.token_.scalar_.truth = b;
    return item;
  }
  [[nodiscard]] static Item lexed_number(double x) noexcept {
    Item item(TokenKind::Number);
    item.token_.scalar_.number = x;
    return item;
  }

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
  // Whether String and Identifier tokens carry a copy of their text. Without
  // it they carry none, and a caller that wants the text takes it from the
  // source through slice() (payload_text()), which saves an allocation per
  // token it does not keep.
  enum class Payloads : std::uint8_t { Owned, None };

  // The source is borrowed: it must outlive the lexer and stay unchanged.
  explicit Lexer(std::string_view source, Payloads payloads = Payloads::Owned) noexcept
      : source_(source), payloads_(payloads) {}

  // The next item after the last one. Once end of input has been yielded it
  // is yielded again on every request.
  [[nodiscard]] Item next();
  // Where the last item lies; the start is past the skipped white space, the
  // end is where the next request begins.
  [[nodiscard]] Span span() const noexcept { return span_; }
  // The source text the last item covers.
  [[nodiscard]] std::string_view slice() const noexcept { return source_.substr(span_.start, span_.end - span_.start); }
  // The text of the last item, a String (between its quotes) or an
  // Identifier, read from the source.
  [[nodiscard]] std::string_view payload_text(TokenKind kind) const noexcept {
    const std::string_view text = slice();
    return kind == TokenKind::String ? text.substr(1, text.size() - 2) : text;
  }

  // Moves on to the next '[' or quote character, or the end, passing over
  // everything before it unread. Only a string can hold a '[' or a quote, and
  // a string starts at a quote, so the items passed over are exactly those
  // that a reader looking only for '[' would discard, and the next request
  // yields the same item it would have yielded after them.
  void skip_to_bracket_or_quote() noexcept;

 private:
  [[nodiscard]] Item lex_one_byte(std::size_t start, TokenKind kind) noexcept {
    span_.end = start + 1;
    return Item(kind);
  }
  [[nodiscard]] Item lex_marker(std::size_t start) noexcept;
  [[nodiscard]] Item lex_string(std::size_t start);
  [[nodiscard]] Item lex_number(std::size_t start);
  [[nodiscard]] Item lex_name(std::size_t start);

  std::string_view source_;
  Span span_;
  Payloads payloads_;
  // Where the next '[' and the next quotes are, for skip_to_bracket_or_quote.
  byte_scan::NextOf<'[', '"', '\''> next_bracket_or_quote_;
};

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

}  // namespace backend::logos_parser
