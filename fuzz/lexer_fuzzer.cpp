// The token engine's lexer on any bytes. Items and their spans cover the
// source in order, with only white space skipped between them; no span starts
// or ends inside a character; each item's payload is what its slice says; and
// once end of input is reached it is yielded again on every request. The
// lexemes the reading runs on agree with the items of the public API, token by
// token: the same kinds, spans, payloads and debug texts, with each text a
// view into the source where its slice says.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "logos_lexer.h"
#include "number_text.h"

using backend::logos_parser::Item;
using backend::logos_parser::Lexeme;
using backend::logos_parser::LexemeKind;
using backend::logos_parser::Lexer;
using backend::logos_parser::Span;
using backend::logos_parser::Token;
using backend::logos_parser::TokenKind;

namespace {

bool is_skipped(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool is_name_char(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void check_token(const Token& token, std::string_view slice) {
  switch (token.kind()) {
    case TokenKind::Bool: QV_CHECK(slice == (token.as_bool() ? "True" : "False")); return;
    case TokenKind::PythonStart: QV_CHECK(slice == backend::logos_parser::kStartMarker); return;
    case TokenKind::PythonEnd: QV_CHECK(slice == backend::logos_parser::kEndMarker); return;
    case TokenKind::BracketOpen: QV_CHECK(slice == "["); return;
    case TokenKind::BracketClose: QV_CHECK(slice == "]"); return;
    case TokenKind::ParenOpen: QV_CHECK(slice == "("); return;
    case TokenKind::ParenClose: QV_CHECK(slice == ")"); return;
    case TokenKind::Comma: QV_CHECK(slice == ","); return;
    case TokenKind::Equals: QV_CHECK(slice == "="); return;
    case TokenKind::Number: {
      // The slice is the literal itself, read as the conversion reads it.
      const double expected = backend::decimal_to_double(slice);
      const double actual = token.as_number();
      QV_CHECK(std::memcmp(&expected, &actual, sizeof actual) == 0);
      return;
    }
    case TokenKind::String:
      QV_CHECK(slice.size() >= 2 && (slice.front() == '"' || slice.front() == '\'') && slice.back() == slice.front());
      QV_CHECK(token.text() == slice.substr(1, slice.size() - 2));
      return;
    case TokenKind::Identifier:
      QV_CHECK(token.text() == slice);
      QV_CHECK(!slice.empty() && !(slice.front() >= '0' && slice.front() <= '9'));
      for (const char c : slice) QV_CHECK(is_name_char(c));
      QV_CHECK(slice != "True" && slice != "False");
      return;
  }
  qv_fuzz::check_failed(__FILE__, __LINE__, "a token of no known kind");
}

// The lexeme agrees with the item at the same place, and its text is the
// payload's own stretch of the source.
void check_lexeme(const Lexeme& lexeme, const Item& item, std::string_view source, Span span) {
  QV_CHECK(lexeme.is_end() == item.is_end() && lexeme.is_error() == item.is_error());
  std::string from_lexeme;
  backend::logos_parser::append_item_debug_text(from_lexeme, lexeme);
  QV_CHECK(from_lexeme == backend::logos_parser::item_debug_text(item));
  if (!item.is_token()) return;
  const Token& token = item.token();
  QV_CHECK(lexeme.token_kind() == token.kind());
  switch (lexeme.kind) {
    case LexemeKind::Bool: QV_CHECK(lexeme.truth == token.as_bool()); return;
    case LexemeKind::Number: {
      const double number = token.as_number();
      QV_CHECK(std::memcmp(&lexeme.number, &number, sizeof number) == 0);
      return;
    }
    case LexemeKind::String:
      QV_CHECK(lexeme.text.data() == source.data() + span.start + 1 && lexeme.text.size() == span.end - span.start - 2);
      QV_CHECK(lexeme.text == token.text());
      return;
    case LexemeKind::Identifier:
      QV_CHECK(lexeme.text.data() == source.data() + span.start && lexeme.text.size() == span.end - span.start);
      QV_CHECK(lexeme.text == token.text());
      return;
    default: QV_CHECK(lexeme.text.empty()); return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source = qv_fuzz::as_text(data, size);

  // Character boundaries as the decoder cuts the text: an invalid byte is a
  // character of its own.
  std::vector<bool> boundary(size + 1, false);
  for (std::size_t pos = 0; pos < size; pos += backend::utf8::decode(source, pos).length) boundary[pos] = true;
  boundary[size] = true;

  Lexer lexer(source);
  Lexer lexemes(source);
  std::size_t covered = 0;
  for (std::size_t items = 0;; ++items) {
    // Every item but the end covers at least one byte.
    QV_CHECK(items <= size);
    const Item item = lexer.next();
    const Span span = lexer.span();
    check_lexeme(lexemes.lex(), item, source, span);
    QV_CHECK(lexemes.span() == span);
    QV_CHECK(covered <= span.start && span.start <= span.end && span.end <= size);
    for (std::size_t i = covered; i < span.start; ++i) QV_CHECK(is_skipped(source[i]));
    QV_CHECK(boundary[span.start] && boundary[span.end]);
    QV_CHECK(lexer.slice() == source.substr(span.start, span.end - span.start));
    if (item.is_end()) {
      QV_CHECK(span.start == size && span.end == size);
      break;
    }
    QV_CHECK(span.end > span.start);
    if (item.is_token()) check_token(item.token(), lexer.slice());
    covered = span.end;
  }
  for (int again = 0; again < 3; ++again) {
    QV_CHECK(lexer.next().is_end());
    QV_CHECK(lexer.span() == (Span{size, size}));
  }
  return 0;
}
