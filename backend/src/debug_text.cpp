// Debug texts: the quoted form of texts and the rendering of values and calls.
#include "debug_text.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "byte_scan.h"
#include "number_text.h"
#include "unicode.h"
#include "utf8.h"

namespace backend {

namespace {

// Renders values and calls as diagnostic text appended to the caller's string. The two
// append_debug_text overloads recurse into each other: a value holding a call goes to the call
// overload, which hands each argument back to the value one. Strings, identifiers and names pass
// through append_quoted, which copies plain runs whole and escapes what needs it.
constexpr char kHexDigits[] = "0123456789abcdef";

// Digits come out lowest first, so they are buffered and written in reverse: 0x1f stores 'f', then
// '1', and appends 1f. Eight places hold any 32-bit value, and the do loop gives zero one digit.
void append_hex(std::string& out, std::uint32_t value) {
  char buffer[8];
  int n = 0;
  do {
    buffer[n++] = kHexDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (n > 0) out.push_back(buffer[--n]);
}

void append_code_point_escape(std::string& out, char32_t c) {
  out += "\\u{";
  append_hex(out, static_cast<std::uint32_t>(c));
  out.push_back('}');
}

// What an ASCII byte becomes inside a quoted form: 0 for itself, 1 for a
// \u{..} escape, otherwise the letter after a backslash.
constexpr std::array<char, 128> make_ascii_escapes() {
  std::array<char, 128> table{};
  for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = 1;
  table[0x7F] = 1;
  // These must follow the loop, which has set the control bytes among them to 1. The entry here is
  // the character '0', not the marker 0.
  table['\0'] = '0';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\\'] = '\\';
  table['"'] = '"';
  return table;
}

constexpr std::array<char, 128> kAsciiEscapes = make_ascii_escapes();

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Printable ASCII other than the quote and the backslash stands for
    // itself; such runs are copied whole.
    const std::size_t run = static_cast<std::size_t>(
        byte_scan::plain_ascii_end(text.data() + pos, text.data() + text.size()) - text.data());
    out.append(text.substr(pos, run - pos));
    pos = run;
    if (pos == text.size()) break;
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      // Below 0x80 the scan stops only at bytes with a nonzero entry here; if the two fell out of
      // step, a marker 0 would put a raw NUL after the backslash.
      const char escape = kAsciiEscapes[byte];
      if (escape == 1) {
        append_code_point_escape(out, byte);
      } else {
        out.push_back('\\');
        out.push_back(escape);
      }
      ++pos;
      continue;
    }
    const utf8::Decoded decoded = utf8::decode(text, pos);
    // Only the byte at pos is written, so this relies on a decoded length of 1: a longer one would
    // drop bytes, and zero would never end the loop.
    if (!decoded.valid) {
      out += "\\x{";
      append_hex(out, byte);
      out.push_back('}');
    } else if (unicode::is_grapheme_extend(decoded.code_point) || unicode::is_nonprintable(decoded.code_point)) {
      append_code_point_escape(out, decoded.code_point);
    } else {
      out.append(text.substr(pos, decoded.length));
    }
    pos += decoded.length;
  }
  out.push_back('"');
}

std::string quoted(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

void append_debug_text(std::string& out, const Value& value) {
  // There is no default: a kind without a case would append nothing.
  switch (value.kind()) {
    case ValueKind::Bool: out += value.as_bool() ? "Bool(true)" : "Bool(false)"; return;
    case ValueKind::Number:
      out += "Number(";
      append_number_text(out, value.as_number());
      out.push_back(')');
      return;
    case ValueKind::String:
    case ValueKind::Identifier:
      out += kind_name(value.kind());
      out.push_back('(');
      append_quoted(out, value.as_text());
      out.push_back(')');
      return;
    case ValueKind::Empty: out += "Empty"; return;
    case ValueKind::List: {
      out += "List([";
      bool first = true;
      for (const Value& item : value.as_list()) {
        if (!first) out += ", ";
        first = false;
        append_debug_text(out, item);
      }
      out += "])";
      return;
    }
    case ValueKind::FunctionCall:
      // The call overload writes the word again: a call without arguments reads
      // FunctionCall(FunctionCall { name: "f", kwargs: {} }).
      out += "FunctionCall(";
      append_debug_text(out, value.as_call());
      out.push_back(')');
      return;
  }
}

std::string debug_text(const Value& value) {
  std::string out;
  append_debug_text(out, value);
  return out;
}

void append_debug_text(std::string& out, const FunctionCall& call) {
  out += "FunctionCall { name: ";
  append_quoted(out, call.name);
  out += ", kwargs: {";
  bool first = true;
  for (const auto& [key, value] : call.kwargs) {
    if (!first) out += ", ";
    first = false;
    append_quoted(out, key);
    out += ": ";
    append_debug_text(out, value);
  }
  out += "} }";
}

std::string debug_text(const FunctionCall& call) {
  std::string out;
  append_debug_text(out, call);
  return out;
}

}  // namespace backend
