#include "logos_parser.h"

#include <charconv>
#include <cstddef>
#include <utility>

#include "log.h"
#include "number_text.h"

namespace backend::logos_parser {

namespace {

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
  const Item& item;
};
struct TokenOrErrorText {
  const Item& item;
};

void append_piece(std::string& out, std::string_view text) { out += text; }
void append_piece(std::string& out, Count count) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, count.n);
  out.append(digits, result.ptr);
}
void append_piece(std::string& out, Truth truth) { out += truth.b ? "true" : "false"; }
void append_piece(std::string& out, NumberDisplay number) { append_number_display(out, number.x); }
void append_piece(std::string& out, ValueText text) { backend::append_debug_text(out, text.value); }
void append_piece(std::string& out, ItemText text) { append_item_debug_text(out, text.item); }
void append_piece(std::string& out, TokenOrErrorText text) { append_token_or_error_debug_text(out, text.item); }

// Emits a debug event whose message is the pieces joined. With no sink that
// wants it, this is one atomic load: the pieces are only references.
template <class... Pieces>
void event(const Pieces&... pieces) noexcept {
  log::event(log::Level::Debug, kLogTarget, [&](std::string& out) { (append_piece(out, pieces), ...); });
}

Value finished_call(std::string& name, Kwargs& kwargs) {
  return Value::call(FunctionCall{std::move(name), std::move(kwargs)});
}

// call-list := call-head (',' call-head)* (']' | PythonEnd | end | other)
// Takes the position after '['; appends each call to results.
void parse_call_list(Lexer& lexer, std::vector<Value>& results) {
  std::optional<Value> first = parse_next_function_in_list(lexer);
  if (!first) return;
  event("Parsed first function: ", ValueText{*first});
  results.push_back(std::move(*first));
  for (;;) {
    const Item item = lexer.next();
    if (item.is_end()) {
      event("End of input in function list");
      return;
    }
    if (item.is(TokenKind::Comma)) {
      event("Found comma between functions");
      std::optional<Value> next = parse_next_function_in_list(lexer);
      if (!next) {
        event("No function after comma");
        return;
      }
      event("Parsed additional function: ", ValueText{*next});
      results.push_back(std::move(*next));
      continue;
    }
    if (item.is(TokenKind::BracketClose)) {
      event("Found BracketClose - end of function list");
    } else if (item.is(TokenKind::PythonEnd)) {
      event("Found PythonEnd");
    } else {
      event("Unexpected token between functions: ", TokenOrErrorText{item});
    }
    return;
  }
}

// value := Bool | Number | String | Identifier
// Stores the value token's payload under key and reports it; false (nothing
// stored, nothing reported) for any other item.
bool store_value(Item& item, std::string& key, Kwargs& kwargs) {
  if (!item.is_token()) return false;
  Token& token = item.token();
  switch (token.kind()) {
    case TokenKind::Bool:
      event("Found bool value: ", Truth{token.as_bool()}, " for ", key);
      kwargs.insert_or_assign(std::move(key), Value::boolean(token.as_bool()));
      return true;
    case TokenKind::Number:
      event("Found number value: ", NumberDisplay{token.as_number()}, " for ", key);
      kwargs.insert_or_assign(std::move(key), Value::number(token.as_number()));
      return true;
    case TokenKind::String:
      event("Found string value: ", std::string_view(token.text()), " for ", key);
      kwargs.insert_or_assign(std::move(key), Value::string(token.take_text()));
      return true;
    case TokenKind::Identifier:
      event("Found identifier value: ", std::string_view(token.text()), " for ", key);
      kwargs.insert_or_assign(std::move(key), Value::identifier(token.take_text()));
      return true;
    default:
      return false;
  }
}

// argument := '=' (Bool | Number | String | Identifier) post-value
//           | '=' (',' | ')' | other)          -> Empty
//           | not-'='                          -> dropped with the item
// Takes the position after the key. Returns the finished call when the
// argument ended it, nothing when the argument loop goes on.
std::optional<Value> parse_argument(Lexer& lexer, std::string& name, Kwargs& kwargs, std::string key) {
  if (!lexer.next().is(TokenKind::Equals)) return std::nullopt;
  event("Found equals sign for ", key);
  Item item = lexer.next();
  if (!store_value(item, key, kwargs)) {
    if (item.is(TokenKind::Comma)) {
      event("Found comma after equals - empty parameter");
      kwargs.insert_or_assign(std::move(key), Value::empty());
      return std::nullopt;
    }
    if (item.is(TokenKind::ParenClose)) {
      event("Found ParenClose after equals - empty parameter at end");
      kwargs.insert_or_assign(std::move(key), Value::empty());
      return finished_call(name, kwargs);
    }
    event("Unexpected token after equals: ", ItemText{item});
    kwargs.insert_or_assign(std::move(key), Value::empty());
    return std::nullopt;
  }
  Value after = handle_post_value(lexer, name, kwargs);
  if (after.kind() == ValueKind::FunctionCall) return after;
  return std::nullopt;
}

}  // namespace

std::vector<FunctionCall> parse_python(std::string_view source) {
  std::vector<Value> results = parse_nested_function_calls(source);
  event("Results from nested function calls: ", Count{results.size()}, " items");
  std::vector<FunctionCall> calls;
  calls.reserve(results.size());
  for (std::size_t index = 0; index < results.size(); ++index) {
    Value& value = results[index];
    event("Processing result ", Count{index}, ": ", ValueText{value});
    if (value.kind() != ValueKind::FunctionCall) continue;
    calls.push_back(std::move(value.as_call()));
    event("Added function call: ", std::string_view(calls.back().name));
  }
  event("Final result has ", Count{calls.size()}, " items");
  return calls;
}

// source := (call-list-opened-by-'[' | any other item)* end
std::vector<Value> parse_nested_function_calls(std::string_view source) {
  event("\n---- PARSE_NESTED_FUNCTION_CALLS ----");
  event("Source: ", source);
  Lexer lexer(source);
  std::vector<Value> results;
  for (;;) {
    const Item item = lexer.next();
    if (item.is_end()) {
      event("Final result size: ", Count{results.size()});
      return results;
    }
    if (!item.is_token()) continue;
    switch (item.token().kind()) {
      case TokenKind::PythonStart:
        event("Found PythonStart");
        break;
      case TokenKind::PythonEnd:
        event("Found PythonEnd");
        break;
      case TokenKind::BracketOpen:
        event("Found BracketOpen - parsing function list");
        parse_call_list(lexer, results);
        break;
      default:
        break;
    }
  }
}

std::optional<Value> parse_next_function_in_list(Lexer& lexer) {
  Item head = lexer.next();
  if (!head.is(TokenKind::Identifier)) {
    event("Expected identifier (function name), got: ", ItemText{head});
    return std::nullopt;
  }
  std::string name = head.token().take_text();
  event("Found function name: ", name);
  const Item paren = lexer.next();
  if (!paren.is(TokenKind::ParenOpen)) {
    event("Expected opening parenthesis, got: ", ItemText{paren});
    return std::nullopt;
  }
  event("Found opening parenthesis for ", name);
  return parse_function_with_kwargs(lexer, std::move(name));
}

Value parse_function_with_kwargs(Lexer& lexer, std::string name) {
  event("Parsing function ", name, " with kwargs");
  Kwargs kwargs;
  for (;;) {
    Item item = lexer.next();
    if (item.is_end()) {
      event("Reached end of input in function args");
      return finished_call(name, kwargs);
    }
    if (item.is_token()) {
      switch (item.token().kind()) {
        case TokenKind::ParenClose:
          event("Found ParenClose - end of arguments for ", name);
          return finished_call(name, kwargs);
        case TokenKind::PythonStart:
          event("Found PythonStart in kwargs");
          return finished_call(name, kwargs);
        case TokenKind::PythonEnd:
          event("Found PythonEnd in function args");
          return finished_call(name, kwargs);
        case TokenKind::BracketOpen:
          event("Found BracketOpen in function args - nested list");
          return finished_call(name, kwargs);
        case TokenKind::Comma:
          event("Found extra comma in arguments");
          continue;
        case TokenKind::Identifier: {
          std::string key = item.token().take_text();
          event("Found parameter key: ", key);
          if (std::optional<Value> call = parse_argument(lexer, name, kwargs, std::move(key))) return std::move(*call);
          continue;
        }
        default:
          break;
      }
    }
    event("Skipping other token in function args: ", ItemText{item});
  }
}

Value handle_post_value(Lexer& lexer, std::string& name, Kwargs& kwargs) {
  const Item item = lexer.next();
  if (item.is(TokenKind::Comma)) {
    event("handle_post_value: Found comma - continue to next parameter");
    return Value::empty();
  }
  if (item.is(TokenKind::ParenClose)) {
    event("handle_post_value: Found closing parenthesis - end of args for ", name);
    return finished_call(name, kwargs);
  }
  event("handle_post_value: Unexpected token: ", ItemText{item});
  return Value::empty();
}

}  // namespace backend::logos_parser
