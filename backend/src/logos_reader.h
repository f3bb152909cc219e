// The token engine's reading as a template over what it builds (a
// CallBuilder, internal/builder.h: the call model, or directly the objects of
// a caller such as the Python binding) and over whether it reports its
// decisions as debug events. Events show the call model's debug texts, so a
// reading with events builds the model: its builder also gives
// last(const Calls&) -> const backend::Value&, the call just read as a value.
// It reads the lexer's lexemes (Lexer::lex), plain data copied from step to
// step; an item's debug text is rendered from its lexeme only when an event's
// message is built. Texts are views into the source, valid for the whole
// reading.
#pragma once

#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "builder.h"
#include "debug_text.h"
#include "lib.h"
#include "log.h"
#include "log_target.h"
#include "logos_lexer.h"
#include "number_text.h"

namespace backend::logos_parser {

namespace reading {

// Pieces of an event message besides plain texts, which are inserted as they
// are. Each is rendered only when the message is built.
struct Count {
  std::size_t n;
};
struct Truth {
  bool b;
};
struct NumberDisplay {
  double x;
};
struct ValueText {
  const Value& value;
};
struct ItemText {
  const Lexeme& item;
};
struct TokenOrErrorText {
  const Lexeme& item;
};

inline void append_piece(std::string& out, std::string_view text) { out += text; }
inline void append_piece(std::string& out, Count count) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, count.n);
  out.append(digits, result.ptr);
}
inline void append_piece(std::string& out, Truth truth) { out += truth.b ? "true" : "false"; }
inline void append_piece(std::string& out, NumberDisplay number) { append_number_display(out, number.x); }
inline void append_piece(std::string& out, ValueText text) { backend::append_debug_text(out, text.value); }
inline void append_piece(std::string& out, ItemText text) { append_item_debug_text(out, text.item); }
inline void append_piece(std::string& out, TokenOrErrorText text) { append_token_or_error_debug_text(out, text.item); }

// Emits a debug event whose message is the pieces joined. With no sink that
// wants it, this is one atomic load: the pieces are only references.
template <class... Pieces>
void event(const Pieces&... pieces) noexcept {
  log::event(log::Level::Debug, kLogTarget, [&](std::string& out) { (append_piece(out, pieces), ...); });
}

template <CallBuilder Builder, bool kEvents>
class Reader {
 public:
  using Value = typename Builder::Value;
  using Arguments = typename Builder::Arguments;
  using Calls = typename Builder::Calls;

  Reader(Lexer& lexer, Builder& builder) noexcept : lexer_(lexer), builder_(builder) {}

  // source := (call-list-opened-by-'[' | any other item)* end
  void scan(std::string_view source, Calls& calls) {
    emit("\n---- PARSE_NESTED_FUNCTION_CALLS ----");
    emit("Source: ", source);
    for (;;) {
      // Without events only a '[' matters here; what lies before the next
      // one (or the next string, which may hide one) is passed over unread.
      if constexpr (!kEvents) lexer_.skip_to_bracket_or_quote();
      switch (lexer_.lex().kind) {
        case LexemeKind::End:
          if constexpr (kEvents) emit("Final result size: ", Count{builder_.size(calls)});
          return;
        case LexemeKind::PythonStart: emit("Found PythonStart"); break;
        case LexemeKind::PythonEnd: emit("Found PythonEnd"); break;
        case LexemeKind::BracketOpen:
          emit("Found BracketOpen - parsing function list");
          call_list(calls);
          break;
        default: break;
      }
    }
  }

  // call-list := call-head (',' call-head)* (']' | PythonEnd | end | other)
  // Takes the position after '['; appends each call to calls.
  void call_list(Calls& calls) {
    if (!call_head(calls)) return;
    if constexpr (kEvents) emit("Parsed first function: ", ValueText{builder_.last(calls)});
    for (;;) {
      const Lexeme item = lexer_.lex();
      switch (item.kind) {
        case LexemeKind::End: emit("End of input in function list"); return;
        case LexemeKind::Comma:
          emit("Found comma between functions");
          if (!call_head(calls)) {
            emit("No function after comma");
            return;
          }
          if constexpr (kEvents) emit("Parsed additional function: ", ValueText{builder_.last(calls)});
          continue;
        case LexemeKind::BracketClose: emit("Found BracketClose - end of function list"); return;
        case LexemeKind::PythonEnd: emit("Found PythonEnd"); return;
        default: emit("Unexpected token between functions: ", TokenOrErrorText{item}); return;
      }
    }
  }

  // call-head := Identifier '(' arguments
  // Appends the call and returns true, or returns false when no head stands
  // here (the items read are consumed either way).
  bool call_head(Calls& calls) {
    const Lexeme head = lexer_.lex();
    if (!head.is(TokenKind::Identifier)) {
      emit("Expected identifier (function name), got: ", ItemText{head});
      return false;
    }
    const std::string_view name = head.text;
    emit("Found function name: ", name);
    const Lexeme paren = lexer_.lex();
    if (!paren.is(TokenKind::ParenOpen)) {
      emit("Expected opening parenthesis, got: ", ItemText{paren});
      return false;
    }
    emit("Found opening parenthesis for ", name);
    arguments(name, calls);
    return true;
  }

  // arguments := (',' | Identifier argument | other)* finish
  // Takes the position after '(' and appends the call once ')' (or end of
  // input, a marker, or a '[' in key position) ends it.
  void arguments(std::string_view name, Calls& calls) {
    emit("Parsing function ", name, " with kwargs");
    Arguments collected{};
    for (bool finished = false; !finished;) {
      const Lexeme item = lexer_.lex();
      switch (item.kind) {
        case LexemeKind::End:
          emit("Reached end of input in function args");
          finished = true;
          break;
        case LexemeKind::ParenClose:
          emit("Found ParenClose - end of arguments for ", name);
          finished = true;
          break;
        case LexemeKind::PythonStart:
          emit("Found PythonStart in kwargs");
          finished = true;
          break;
        case LexemeKind::PythonEnd:
          emit("Found PythonEnd in function args");
          finished = true;
          break;
        case LexemeKind::BracketOpen:
          emit("Found BracketOpen in function args - nested list");
          finished = true;
          break;
        case LexemeKind::Comma: emit("Found extra comma in arguments"); break;
        case LexemeKind::Identifier:
          emit("Found parameter key: ", item.text);
          finished = argument(name, item.text, collected);
          break;
        default: emit("Skipping other token in function args: ", ItemText{item}); break;
      }
    }
    builder_.add_call(calls, name, std::move(collected));
  }

  // argument := '=' (Bool | Number | String | Identifier) post-value
  //           | '=' (',' | ')' | other)          -> Empty
  //           | not-'='                          -> dropped with the item
  // Takes the position after the key. True when the argument ended the call.
  bool argument(std::string_view name, std::string_view key, Arguments& collected) {
    if (!lexer_.lex().is(TokenKind::Equals)) return false;
    emit("Found equals sign for ", key);
    const Lexeme item = lexer_.lex();
    switch (item.kind) {
      case LexemeKind::Bool:
        emit("Found bool value: ", Truth{item.truth}, " for ", key);
        builder_.add_argument(collected, key, builder_.boolean(item.truth));
        return post_value(name);
      case LexemeKind::Number:
        emit("Found number value: ", NumberDisplay{item.number}, " for ", key);
        builder_.add_argument(collected, key, builder_.number(item.number));
        return post_value(name);
      case LexemeKind::String:
        emit("Found string value: ", item.text, " for ", key);
        builder_.add_argument(collected, key, builder_.string(item.text));
        return post_value(name);
      case LexemeKind::Identifier:
        emit("Found identifier value: ", item.text, " for ", key);
        builder_.add_argument(collected, key, builder_.identifier(item.text));
        return post_value(name);
      case LexemeKind::Comma:
        emit("Found comma after equals - empty parameter");
        builder_.add_argument(collected, key, builder_.empty());
        return false;
      case LexemeKind::ParenClose:
        emit("Found ParenClose after equals - empty parameter at end");
        builder_.add_argument(collected, key, builder_.empty());
        return true;
      default:
        emit("Unexpected token after equals: ", ItemText{item});
        builder_.add_argument(collected, key, builder_.empty());
        return false;
    }
  }

  // post-value := ',' | ')' | any other item (consumed). True on ')'.
  bool post_value(std::string_view name) {
    const Lexeme item = lexer_.lex();
    switch (item.kind) {
      case LexemeKind::Comma: emit("handle_post_value: Found comma - continue to next parameter"); return false;
      case LexemeKind::ParenClose:
        emit("handle_post_value: Found closing parenthesis - end of args for ", name);
        return true;
      default: emit("handle_post_value: Unexpected token: ", ItemText{item}); return false;
    }
  }

 private:
  template <class... Pieces>
  static void emit(const Pieces&... pieces) noexcept {
    if constexpr (kEvents) event(pieces...);
  }

  Lexer& lexer_;
  Builder& builder_;
};

// Reads every call list of source into calls.
template <CallBuilder Builder, bool kEvents>
void read_calls(std::string_view source, Builder& builder, typename Builder::Calls& calls) {
  Lexer lexer(source);
  Reader<Builder, kEvents>(lexer, builder).scan(source, calls);
}

}  // namespace reading

}  // namespace backend::logos_parser
