// The Python form of calls, the one place that says what it is:
//
//   a call   {"name": name, "kwargs": {argument name: value form}}
//   a value  {"Bool": b} {"Number": x} {"String": s} {"Identifier": s}
//            {"List": [value forms]} {"FunctionCall": call form}
//            and the plain string "Empty" for Empty
//
// FormBuilder builds it over the objects of a target: the binding's Python
// objects, the inspection tool's JSON text. What a target supplies is the
// concept FormTarget below.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "builder.h"

namespace backend {

// The keys of the form: the variant tags (in the variants' order), then the
// two keys of a call.
enum class FormKey : std::uint8_t { Bool, Number, String, Identifier, Empty, List, FunctionCall, Name, Kwargs };

inline constexpr std::size_t kFormKeyCount = 9;

constexpr std::string_view form_key_text(FormKey key) noexcept {
  switch (key) {
    case FormKey::Bool: return "Bool";
    case FormKey::Number: return "Number";
    case FormKey::String: return "String";
    case FormKey::Identifier: return "Identifier";
    case FormKey::Empty: return "Empty";
    case FormKey::List: return "List";
    case FormKey::FunctionCall: return "FunctionCall";
    case FormKey::Name: return "name";
    case FormKey::Kwargs: return "kwargs";
  }
  return "";
}

// The objects a FormBuilder builds over. A list and a map are filled in
// place (default-constructible, created at their first element by the
// target if it likes); a name (function or argument) may be shared.
template <class T>
concept FormTarget = requires(T& t, std::string_view text, double x, bool truth, FormKey key,
                              typename T::Object&& object, typename T::Object&& second, typename T::List& list,
                              typename T::List&& taken_list, typename T::Map& map, typename T::Map&& taken_map,
                              std::size_t size) {
  requires std::movable<typename T::Object>;
  requires std::default_initializable<typename T::List>;
  requires std::default_initializable<typename T::Map>;
  { t.text(text) } -> std::same_as<typename T::Object>;
  { t.name(text) } -> std::same_as<typename T::Object>;
  { t.number(x) } -> std::same_as<typename T::Object>;
  { t.truth(truth) } -> std::same_as<typename T::Object>;
  { t.key_text(key) } -> std::same_as<typename T::Object>;
  { t.entry(key, std::move(object)) } -> std::same_as<typename T::Object>;                           // a one-entry map
  { t.record(key, std::move(object), key, std::move(second)) } -> std::same_as<typename T::Object>;  // two entries
  t.append(list, std::move(object));
  { t.finish_list(std::move(taken_list)) } -> std::same_as<typename T::Object>;
  { t.size(std::as_const(list)) } -> std::convertible_to<std::size_t>;
  t.truncate(list, size);
  t.set(map, std::move(object), std::move(second));
  { t.finish_map(std::move(taken_map)) } -> std::same_as<typename T::Object>;
};

template <FormTarget Objects>
class FormBuilder {
 public:
  using Value = typename Objects::Object;
  using List = typename Objects::List;
  using Arguments = typename Objects::Map;
  using Calls = typename Objects::List;

  explicit FormBuilder(Objects& objects) noexcept : objects_(objects) {}

  Value boolean(bool b) { return objects_.entry(FormKey::Bool, objects_.truth(b)); }
  Value number(double x) { return objects_.entry(FormKey::Number, objects_.number(x)); }
  Value string(std::string_view text) { return objects_.entry(FormKey::String, objects_.text(text)); }
  Value identifier(std::string_view text) { return objects_.entry(FormKey::Identifier, objects_.text(text)); }
  Value empty() { return objects_.key_text(FormKey::Empty); }
  Value list(List&& items) { return objects_.entry(FormKey::List, objects_.finish_list(std::move(items))); }
  Value call_value(std::string_view name, Arguments&& arguments) {
    return objects_.entry(FormKey::FunctionCall, call(name, std::move(arguments)));
  }

  void push(List& items, Value&& item) { objects_.append(items, std::move(item)); }
  void add_argument(Arguments& arguments, std::string_view name, Value&& item) {
    objects_.set(arguments, objects_.name(name), std::move(item));
  }
  void add_call(Calls& calls, std::string_view name, Arguments&& arguments) {
    objects_.append(calls, call(name, std::move(arguments)));
  }
  std::size_t size(const Calls& calls) const { return objects_.size(calls); }
  void truncate(Calls& calls, std::size_t size) { objects_.truncate(calls, size); }

 private:
  Value call(std::string_view name, Arguments&& arguments) {
    return objects_.record(FormKey::Name, objects_.name(name), FormKey::Kwargs,
                           objects_.finish_map(std::move(arguments)));
  }

  Objects& objects_;
};

}  // namespace backend
