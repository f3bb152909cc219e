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

#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "builder.h"
#include "byte_scan.h"
#include "json_call.h"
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
    if (!std::isfinite(x)) return "null";
    char digits[32];
    const auto result = std::to_chars(digits, digits + sizeof digits, x);
    Value out(digits, result.ptr);
    if (out.find_first_of(".e") == Value::npos) out += ".0";
    return out;
  }
  // The literal as written beside its double: integers keep their digits.
  static Value number_literal(std::string_view text, double x) {
    if (text.find_first_of(".eE") != std::string_view::npos) return number(x);
    const bool negative = !text.empty() && text.front() == '-';
    std::string_view digits = text.substr(negative ? 1 : 0);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    if (digits == "0") return "0";
    Value out(negative ? "-" : "");
    out.append(digits);
    return out;
  }
  static Value string(std::string_view text) {
    Value out;
    append_string(out, text);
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

  // text as a JSON string: the quote, the backslash and control characters
  // escaped, everything else (UTF-8 included) as it stands. Written a block at
  // a time, each block copied before it is tested: the room past the written
  // bytes always takes a block and an escape.
  static void append_string(std::string& out, std::string_view text) {
    using byte_scan::Block;
    constexpr std::size_t kRoom = 2 * Block::kWidth;
    std::size_t at = out.size();
    out.resize(at + text.size() + 2 + 2 * kRoom);
    char* base = out.data();
    char* o = base + at;
    char* limit = base + out.size() - kRoom;
    *o++ = '"';
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
      if (o >= limit) {
        at = static_cast<std::size_t>(o - base);
        out.resize(2 * out.size());
        base = out.data();
        o = base + at;
        limit = base + out.size() - kRoom;
      }
      if (end - p >= static_cast<std::ptrdiff_t>(Block::kWidth)) {
        Block::copy(o, p);
        const Block::Marks marks = Block::json_special(p);
        if (marks == 0) {
          o += Block::kWidth;
          p += Block::kWidth;
          continue;
        }
        const std::size_t plain = Block::first(marks);
        o += plain;
        p += plain;
      } else if (static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\') {
        *o++ = *p++;
        continue;
      }
      o = escape(o, static_cast<unsigned char>(*p++));
    }
    *o++ = '"';
    out.resize(static_cast<std::size_t>(o - base));
  }

 private:
  // Writes the escape of a byte that a JSON string cannot hold as it is.
  static char* escape(char* o, unsigned char byte) noexcept {
    static constexpr char kHex[] = "0123456789abcdef";
    *o++ = '\\';
    switch (byte) {
      case '"': *o++ = '"'; break;
      case '\\': *o++ = '\\'; break;
      case '\n': *o++ = 'n'; break;
      case '\r': *o++ = 'r'; break;
      case '\t': *o++ = 't'; break;
      default:
        *o++ = 'u';
        *o++ = '0';
        *o++ = '0';
        *o++ = kHex[byte >> 4];
        *o++ = kHex[byte & 0xF];
    }
    return o;
  }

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
