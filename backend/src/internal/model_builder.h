// Builds the call model (lib.h) for the engines: the builder behind the C++
// entries and the streaming state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "builder.h"
#include "lib.h"

namespace backend {

// Builds the call model.
struct CallModelBuilder {
  using Value = backend::Value;
  using List = Value::List;
  using Arguments = std::vector<Kwargs::Entry>;
  using Calls = std::vector<FunctionCall>;

  // Room for this many is made at the first argument or element: most calls
  // and lists are short (a brace literal takes two elements per entry), and
  // an argument list's storage passes to the call's map as it is.
  static constexpr std::size_t kInitialArguments = 4;
  static constexpr std::size_t kInitialItems = 8;

  static Value boolean(bool b) { return Value::boolean(b); }
  static Value number(double x) { return Value::number(x); }
  static Value string(std::string_view text) { return Value::string(std::string(text)); }
  static Value identifier(std::string_view text) { return Value::identifier(std::string(text)); }
  static Value empty() { return Value::empty(); }
  static Value list(List&& items) { return Value::list(std::move(items)); }

  static void push(List& items, Value&& item) {
    if (items.capacity() == 0) items.reserve(kInitialItems);
    items.push_back(std::move(item));
  }

  static void add_argument(Arguments& arguments, std::string_view name, Value&& item) {
    if (arguments.capacity() == 0) arguments.reserve(kInitialArguments);
    arguments.emplace_back(std::string(name), std::move(item));
  }
  static void add_call(Calls& calls, std::string_view name, Arguments&& arguments) {
    FunctionCall& call = calls.emplace_back();
    call.name.assign(name);
    call.kwargs = Kwargs::from_entries(std::move(arguments));
  }
  static std::size_t size(const Calls& calls) { return calls.size(); }
  static void truncate(Calls& calls, std::size_t size) {
    calls.erase(calls.begin() + static_cast<std::ptrdiff_t>(size), calls.end());
  }
};

static_assert(GrammarBuilder<CallModelBuilder>);

}  // namespace backend
