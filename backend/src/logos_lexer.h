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
#include <variant>

namespace backend::logos_parser {

inline constexpr std::string_view kPythonStartMarker = "<|python_start|>";
inline constexpr std::string_view kPythonEndMarker = "<|python_end|>";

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

std::string_view token_kind_name(TokenKind kind) noexcept;

// A token with its payload: a truth value for Bool, a double for Number, an
// owned text for String (exactly as written between the quotes, escapes not
// decoded) and Identifier. The other variants carry nothing.
class Token {
 public:
  static Token boolean(bool b) noexcept { return Token(std::in_place_index<0>, b); }
  // One of the variants without payload.
  static Token plain(TokenKind kind) noexcept;
  static Token number(double x) noexcept { return Token(std::in_place_index<9>, x); }
  static Token string(std::string text) noexcept { return Token(std::in_place_index<10>, std::move(text)); }
  static Token identifier(std::string text) noexcept { return Token(std::in_place_index<11>, std::move(text)); }

  TokenKind kind() const noexcept { return static_cast<TokenKind>(data_.index()); }

  // Accessors; each requires the matching kind (std::bad_variant_access
  // otherwise).
  bool as_bool() const { return std::get<0>(data_); }
  double as_number() const { return std::get<9>(data_); }
  // The text of a String or an Identifier.
  const std::string& text() const { return data_.index() == 10 ? std::get<10>(data_) : std::get<11>(data_); }
  std::string take_text() { return std::move(data_.index() == 10 ? std::get<10>(data_) : std::get<11>(data_)); }

  // Numbers compare as IEEE-754 values (0 equals -0).
  friend bool operator==(const Token&, const Token&) = default;

 private:
  using None = std::monostate;
  using Data = std::variant<bool, None, None, None, None, None, None, None, None, double, std::string, std::string>;

  template <std::size_t I, class... Args>
  explicit Token(std::in_place_index_t<I> tag, Args&&... args) noexcept : data_(tag, std::forward<Args>(args)...) {}

  Data data_;
};

// What one request to the lexer yields: a token, an error item (a stretch at
// which no token matches; its span is all it has) or end of input.
class Item {
 public:
  static Item end_of_input() noexcept { return Item(std::in_place_index<0>); }
  static Item error() noexcept { return Item(std::in_place_index<1>); }
  static Item token(Token token) noexcept { return Item(std::in_place_index<2>, std::move(token)); }

  bool is_end() const noexcept { return data_.index() == 0; }
  bool is_error() const noexcept { return data_.index() == 1; }
  bool is_token() const noexcept { return data_.index() == 2; }
  // Whether this is a token of the given kind.
  bool is(TokenKind kind) const noexcept { return is_token() && std::get_if<2>(&data_)->kind() == kind; }

  // Requires is_token() (std::bad_variant_access otherwise).
  const Token& token() const { return std::get<2>(data_); }
  Token& token() { return std::get<2>(data_); }

  friend bool operator==(const Item&, const Item&) = default;

 private:
  struct EndOfInput {
    friend bool operator==(EndOfInput, EndOfInput) = default;
  };
  struct LexError {
    friend bool operator==(LexError, LexError) = default;
  };

  template <std::size_t I, class... Args>
  explicit Item(std::in_place_index_t<I> tag, Args&&... args) noexcept : data_(tag, std::forward<Args>(args)...) {}

  std::variant<EndOfInput, LexError, Token> data_;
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

  // The next item after the last one. Once end of input has been yielded it
  // is yielded again on every request.
  Item next();
  // Where the last item lies; the start is past the skipped white space, the
  // end is where the next request begins.
  Span span() const noexcept { return span_; }
  // The source text the last item covers.
  std::string_view slice() const noexcept { return source_.substr(span_.start, span_.end - span_.start); }

 private:
  Item yield(std::size_t end, Item item) noexcept {
    span_.end = end;
    return item;
  }
  Item lex_marker(std::size_t start) noexcept;
  Item lex_string(std::size_t start);
  Item lex_number(std::size_t start);
  Item lex_name(std::size_t start);

  std::string_view source_;
  Span span_;
};

// Debug texts of the diagnostic events.

// "Comma", "Bool(true)", "Number(3.0)", "String(\"Paris\")", "Identifier(\"x\")"
void append_debug_text(std::string& out, const Token& token);
std::string debug_text(const Token& token);
// "None" for end of input, "Some(Err(()))" for an error item, "Some(Ok(" token
// debug text "))" for a token.
void append_item_debug_text(std::string& out, const Item& item);
std::string item_debug_text(const Item& item);
// Of an item that is not end of input: "Err(())", or "Ok(" token debug text ")".
void append_token_or_error_debug_text(std::string& out, const Item& item);
std::string token_or_error_debug_text(const Item& item);

}  // namespace backend::logos_parser
