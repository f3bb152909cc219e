// The call model handed to a builder as if an engine were reading it: how a
// result of the call model becomes the objects of another target (the Python
// form of streamed calls, the inspection tool's JSON text).
#pragma once

#include <span>

#include "builder.h"
#include "lib.h"

namespace backend {

template <ModelBuilder Builder>
typename Builder::Arguments arguments_of(const FunctionCall& call, Builder& builder);

// Recursion follows the value's nesting, which the engines bound.
template <ModelBuilder Builder>
typename Builder::Value value_of(const Value& value, Builder& builder) {
  switch (value.kind()) {
    case ValueKind::Bool: return builder.boolean(value.as_bool());
    case ValueKind::Number: return builder.number(value.as_number());
    case ValueKind::String: return builder.string(value.as_text());
    case ValueKind::Identifier: return builder.identifier(value.as_text());
    case ValueKind::Empty: break;
    case ValueKind::List: {
      typename Builder::List items{};
      for (const Value& item : value.as_list()) builder.push(items, value_of(item, builder));
      return builder.list(std::move(items));
    }
    case ValueKind::FunctionCall: {
      const FunctionCall& call = value.as_call();
      return builder.call_value(call.name, arguments_of(call, builder));
    }
  }
  return builder.empty();
}

template <ModelBuilder Builder>
typename Builder::Arguments arguments_of(const FunctionCall& call, Builder& builder) {
  typename Builder::Arguments arguments{};
  for (const auto& [key, value] : call.kwargs) builder.add_argument(arguments, key, value_of(value, builder));
  return arguments;
}

// Adds each call of a range of calls to `out`, in order.
template <ModelBuilder Builder, class Calls>
void add_calls(const Calls& calls, Builder& builder, typename Builder::Calls& out) {
  for (const FunctionCall& call : calls) builder.add_call(out, call.name, arguments_of(call, builder));
}

}  // namespace backend
