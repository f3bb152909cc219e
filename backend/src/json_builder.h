// Calls with their arguments as JSON text (RFC 8259), built straight from
// the text that the combinator grammar reads: a brace literal is an object,
// an integer literal an integer, whatever the call model keeps of them.
//
//   a string          its decoded text as a JSON string
//   True, False, None true, false, null
//   an integer        (no point, no exponent) the integer it writes, any
//                     size, leading zeros dropped, -0 as 0
//   another number    the shortest digits that read back as the same double,
//                     written as a JSON float (with a point or an exponent,
//                     so that 2.0 stays a float: "2.0", not "2"); null when
//                     the double is infinite
//   a list, a brace   an array, an object with its string keys
//   an identifier     true, false or null for exactly those words, else a
//                     JSON string of the name
//
// In an object, and among a call's arguments, a name or key written twice
// keeps its first position and takes its last value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "builder.h"
#include "json_call.h"
#include "json_writer.h"
#include "key_order.h"

namespace backend {

struct JsonBuilder {
  using Value = std::string;
  using List = std::vector<std::string>;
  // Names and keys written as JSON strings, with their values.
  using Entries = std::vector<std::pair<std::string, std::string>>;
  using Arguments = Entries;
  using Calls = std::vector<JsonCall>;

  static Value boolean(bool b) { return b ? "true" : "false"; }
  static Value number(double x) {
    Value out;
    JsonWriter::append_number(out, x);
    return out;
  }
  // The literal as written beside its double: integers keep their digits.
  static Value number_literal(std::string_view text, double x) {
    Value out;
    JsonWriter::append_number_literal(out, text, x);
    return out;
  }
  static Value string(std::string_view text) {
    Value out;
    JsonWriter::append_string(out, text);
    return out;
  }
  static Value identifier(std::string_view text) {
    if (text == "true" || text == "false" || text == "null") return Value(text);
    return string(text);
  }
  static Value empty() { return "null"; }

  static void push(List& items, Value&& item) { items.push_back(std::move(item)); }
  static Value list(List&& items) {
    Value out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i != 0) out += ',';
      out += items[i];
    }
    out += ']';
    return out;
  }
  // A brace literal: its items are its keys (JSON strings) and values in turn.
  static Value dict(List&& items) {
    Entries entries;
    entries.reserve(items.size() / 2);
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
      entries.emplace_back(std::move(items[i]), std::move(items[i + 1]));
    }
    return object(entries);
  }

  static void add_argument(Arguments& arguments, std::string_view name, Value&& item) {
    arguments.emplace_back(string(name), std::move(item));
  }
  static void add_call(Calls& calls, std::string_view name, Arguments&& arguments) {
    calls.push_back(JsonCall{std::string(name), object(arguments)});
  }
  static std::size_t size(const Calls& calls) { return calls.size(); }
  static void truncate(Calls& calls, std::size_t size) {
    calls.erase(calls.begin() + static_cast<std::ptrdiff_t>(size), calls.end());
  }

  // text as a JSON string (JsonWriter's, written the same way).
  static void append_string(std::string& out, std::string_view text) { JsonWriter::append_string(out, text); }

 private:
  // {key:value,...} from entries whose keys are JSON strings: a key met
  // again keeps its first position and takes the later value.
  static Value object(Entries& entries) {
    std::vector<KeyPlace> places;
    key_places(
        entries.size(), [&](std::size_t i) -> std::string_view { return entries[i].first; }, places);
    Value out = "{";
    for (std::size_t k = 0; k < places.size(); ++k) {
      if (k != 0) out += ',';
      out += entries[places[k].first].first;
      out += ':';
      out += entries[places[k].last].second;
    }
    out += '}';
    return out;
  }
};

static_assert(NumberLiteralHook<JsonBuilder> && DictHook<JsonBuilder>);

}  // namespace backend
