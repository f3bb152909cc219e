#include "logos_parser.h"

#include <cstddef>
#include <utility>

#include "log.h"
#include "logos_grammar.h"

namespace backend::logos_parser {

namespace {

using reading::Count;
using reading::event;
using reading::ValueText;

// Builds the call model: each call a FunctionCall value, as the scan's results
// list holds them.
struct ModelBuilder {
  using Value = backend::Value;
  using Arguments = Kwargs;
  using Calls = std::vector<Value>;

  static Value boolean(bool b) { return Value::boolean(b); }
  static Value number(double x) { return Value::number(x); }
  static Value string(std::string_view text) { return Value::string(std::string(text)); }
  static Value identifier(std::string_view text) { return Value::identifier(std::string(text)); }
  static Value empty() { return Value::empty(); }

  static void add_argument(Kwargs& kwargs, std::string_view key, Value&& value) {
    kwargs.insert_or_assign(std::string(key), std::move(value));
  }
  static void add_call(Calls& calls, std::string_view name, Kwargs&& kwargs) {
    calls.push_back(Value::call(FunctionCall{std::string(name), std::move(kwargs)}));
  }
  static std::size_t size(const Calls& calls) { return calls.size(); }
  static const Value& last(const Calls& calls) { return calls.back(); }
};

using EventReader = reading::Reader<ModelBuilder, true>;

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

std::vector<Value> parse_nested_function_calls(std::string_view source) {
  ModelBuilder builder;
  std::vector<Value> results;
  // With no sink that wants the events, the reading that reports none, which
  // also passes over the text outside call lists without lexing it.
  if (log::enabled(log::Level::Debug, kLogTarget)) {
    reading::read_calls<ModelBuilder, true>(source, builder, results);
  } else {
    reading::read_calls<ModelBuilder, false>(source, builder, results);
  }
  return results;
}

std::optional<Value> parse_next_function_in_list(Lexer& lexer) {
  ModelBuilder builder;
  std::vector<Value> calls;
  if (!EventReader(lexer, builder).call_head(calls)) return std::nullopt;
  return std::move(calls.back());
}

Value parse_function_with_kwargs(Lexer& lexer, std::string name) {
  ModelBuilder builder;
  std::vector<Value> calls;
  EventReader(lexer, builder).arguments(name, calls);
  return std::move(calls.back());
}

Value handle_post_value(Lexer& lexer, std::string& name, Kwargs& kwargs) {
  ModelBuilder builder;
  if (!EventReader(lexer, builder).post_value(name)) return Value::empty();
  return Value::call(FunctionCall{std::move(name), std::move(kwargs)});
}

}  // namespace backend::logos_parser
