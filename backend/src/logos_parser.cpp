// The token engine's entries over the call model, with their events.
#include "logos_parser.h"

#include <cstddef>
#include <utility>

#include "internal/model_builder.h"
#include "log.h"

namespace backend::logos_parser {

namespace {

using reading::Count;
using reading::event;
using reading::ValueText;

// Builds the call model with each call a FunctionCall value, as the scan's
// results list holds them.
struct CallValueBuilder : CallModelBuilder {
  using Calls = std::vector<Value>;

  static void add_call(Calls& calls, std::string_view name, Arguments&& arguments) {
    calls.push_back(Value::call(FunctionCall{std::string(name), Kwargs::from_entries(std::move(arguments))}));
  }
  static std::size_t size(const Calls& calls) { return calls.size(); }
  static const Value& last(const Calls& calls) { return calls.back(); }
};

using EventReader = reading::Reader<CallValueBuilder, true>;

}  // namespace

std::vector<FunctionCall> parse_python(std::string_view source) {
  if (!log::enabled(log::Level::Debug, kLogTarget)) {
    // With no sink that wants the events, the calls go straight to the
    // output list: the results list would hold each as a value only for it
    // to be taken out again.
    CallModelBuilder builder;
    std::vector<FunctionCall> calls;
    reading::parse(source, builder, calls);
    return calls;
  }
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
  CallValueBuilder builder;
  std::vector<Value> results;
  // With no sink that wants the events, the reading that reports none, which
  // also passes over the text outside call lists without lexing it.
  if (log::enabled(log::Level::Debug, kLogTarget)) {
    reading::read_calls<CallValueBuilder, true>(source, builder, results);
  } else {
    reading::read_calls<CallValueBuilder, false>(source, builder, results);
  }
  return results;
}

std::optional<Value> parse_next_function_in_list(Lexer& lexer) {
  CallValueBuilder builder;
  std::vector<Value> calls;
  if (!EventReader(lexer, builder).call_head(calls)) return std::nullopt;
  return std::move(calls.back());
}

Value parse_function_with_kwargs(Lexer& lexer, std::string name) {
  CallValueBuilder builder;
  std::vector<Value> calls;
  EventReader(lexer, builder).arguments(name, calls);
  return std::move(calls.back());
}

Value handle_post_value(Lexer& lexer, std::string& name, Kwargs& kwargs) {
  CallValueBuilder builder;
  if (!EventReader(lexer, builder).post_value(name)) return Value::empty();
  return Value::call(FunctionCall{std::move(name), std::move(kwargs)});
}

}  // namespace backend::logos_parser
