#include "nom_parser.h"

#include <array>
#include <cstring>

#include "number_text.h"
#include "unicode.h"
#include "utf8.h"

namespace backend::nom_parser {

namespace {

enum CharClass : unsigned char {
  kWhitespace = 1 << 0,
  kIdentStart = 1 << 1,
  kIdentContinue = 1 << 2,
  kDigit = 1 << 3,
  kDoubleEscapable = 1 << 4,
  kSingleEscapable = 1 << 5,
};

constexpr std::array<unsigned char, 256> make_classes() {
  std::array<unsigned char, 256> table{};
  auto add = [&](unsigned char c, unsigned char bits) { table[c] = static_cast<unsigned char>(table[c] | bits); };
  for (char c : {' ', '\t', '\n', '\r'}) add(static_cast<unsigned char>(c), kWhitespace);
  for (int c = 'a'; c <= 'z'; ++c) add(static_cast<unsigned char>(c), kIdentStart | kIdentContinue);
  for (int c = 'A'; c <= 'Z'; ++c) add(static_cast<unsigned char>(c), kIdentStart | kIdentContinue);
  add('_', kIdentStart | kIdentContinue);
  for (int c = '0'; c <= '9'; ++c) add(static_cast<unsigned char>(c), kDigit | kIdentContinue);
  for (char c : {'\\', 'n', 'r', 't', '!', '(', ')', '{', '}', '[', ']', '.', ';', ':'}) {
    add(static_cast<unsigned char>(c), kDoubleEscapable | kSingleEscapable);
  }
  add('"', kDoubleEscapable);
  add('\'', kSingleEscapable);
  return table;
}

constexpr std::array<unsigned char, 256> kClasses = make_classes();

inline bool has_class(char c, unsigned char bits) noexcept {
  return (kClasses[static_cast<unsigned char>(c)] & bits) != 0;
}

inline bool starts_with_char(std::string_view text, char c) noexcept { return !text.empty() && text.front() == c; }

// Byte length of the identifier-continuation character at text[pos], 0 if
// there is none.
inline std::size_t continuation_length(std::string_view text, std::size_t pos) noexcept {
  const char c = text[pos];
  if (static_cast<unsigned char>(c) < 0x80) return has_class(c, kIdentContinue) ? 1 : 0;
  const utf8::Decoded decoded = utf8::decode(text, pos);
  if (!decoded.valid) return 0;
  const char32_t cp = decoded.code_point;
  return unicode::is_alphabetic(cp) || unicode::is_numeric(cp) ? decoded.length : 0;
}

inline std::size_t count_digits(std::string_view text, std::size_t pos) noexcept {
  std::size_t end = pos;
  while (end < text.size() && has_class(text[end], kDigit)) ++end;
  return end - pos;
}

// Separated repetition: element (ws* ',' element)*. Never fails; a failing
// element ends the list before the whitespace and comma that preceded it.
// Returns the position after the last element read.
template <class Element, class Store>
std::string_view separated(std::string_view input, Element&& element, Store&& store) {
  auto first = element(input);
  if (!first) return input;
  store(std::move(first.value));
  std::string_view position = first.rest;
  for (;;) {
    const std::string_view after_space = skip_whitespace(position);
    if (!starts_with_char(after_space, ',')) return position;
    auto next = element(after_space.substr(1));
    if (!next) return position;
    store(std::move(next.value));
    position = next.rest;
  }
}

// The body of a string with quote character `quote`, from just after the
// opening quote: the end offset of the body, or a failure.
template <unsigned char kEscapable>
Result<std::string> parse_string_form(std::string_view input, char quote) {
  if (!starts_with_char(input, quote)) return Result<std::string>::fail(input, ErrorKind::Char);
  const std::size_t size = input.size();
  std::size_t pos = 1;
  bool has_escape = false;
  for (;;) {
    // Skip ordinary body bytes in bulk; multi-byte characters never contain
    // a quote or a backslash byte.
    while (pos < size && input[pos] != quote && input[pos] != '\\') ++pos;
    if (pos == size || input[pos] == quote) break;
    if (pos + 1 == size) return Result<std::string>::fail(input.substr(pos), ErrorKind::Escaped);
    if (!has_class(input[pos + 1], kEscapable)) {
      return Result<std::string>::fail(input.substr(pos + 1), ErrorKind::OneOf);
    }
    has_escape = true;
    pos += 2;
  }
  if (pos == size) return Result<std::string>::fail(input.substr(pos), ErrorKind::Char);
  const std::string_view body = input.substr(1, pos - 1);
  return Result<std::string>::success(input.substr(pos + 1), has_escape ? unescape_string(body) : std::string(body));
}

}  // namespace

std::string_view error_kind_name(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::Char: return "Char";
    case ErrorKind::Tag: return "Tag";
    case ErrorKind::OneOf: return "OneOf";
    case ErrorKind::Digit: return "Digit";
    case ErrorKind::Escaped: return "Escaped";
  }
  return "?";
}

std::string_view skip_whitespace(std::string_view input) noexcept {
  std::size_t pos = 0;
  while (pos < input.size() && has_class(input[pos], kWhitespace)) ++pos;
  return input.substr(pos);
}

Result<std::string> parse_identifier(std::string_view input) {
  if (input.empty() || !has_class(input.front(), kIdentStart)) {
    return Result<std::string>::fail(input, ErrorKind::OneOf);
  }
  std::size_t end = 1;
  while (end < input.size()) {
    const std::size_t length = continuation_length(input, end);
    if (length == 0) break;
    end += length;
  }
  return Result<std::string>::success(input.substr(end), std::string(input.substr(0, end)));
}

Result<bool> parse_bool(std::string_view input) {
  if (input.starts_with("True")) return Result<bool>::success(input.substr(4), true);
  if (input.starts_with("False")) return Result<bool>::success(input.substr(5), false);
  return Result<bool>::fail(input, ErrorKind::Tag);
}

Result<bool> parse_none(std::string_view input) {
  if (input.starts_with("None")) return Result<bool>::success(input.substr(4), true);
  return Result<bool>::fail(input, ErrorKind::Tag);
}

Result<std::string> parse_string(std::string_view input) {
  auto double_quoted = parse_string_form<kDoubleEscapable>(input, '"');
  if (double_quoted) return double_quoted;
  return parse_string_form<kSingleEscapable>(input, '\'');
}

std::string unescape_string(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  std::size_t pos = 0;
  while (pos < body.size()) {
    const void* found = std::memchr(body.data() + pos, '\\', body.size() - pos);
    const std::size_t slash = found ? static_cast<std::size_t>(static_cast<const char*>(found) - body.data()) : body.size();
    out.append(body.substr(pos, slash - pos));
    if (slash == body.size()) break;
    if (slash + 1 == body.size()) {
      out.push_back('\\');
      break;
    }
    const char escaped = body[slash + 1];
    switch (escaped) {
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      default: out.push_back(escaped); break;
    }
    pos = slash + 2;
    // A backslash before a multi-byte character drops only the backslash; the
    // character's remaining bytes are copied by the next append.
  }
  return out;
}

Result<double> parse_number(std::string_view input) {
  std::size_t pos = starts_with_char(input, '-') ? 1 : 0;
  const std::size_t integer_digits = count_digits(input, pos);
  if (integer_digits == 0) return Result<double>::fail(input.substr(pos), ErrorKind::Digit);
  pos += integer_digits;
  if (pos < input.size() && input[pos] == '.') {
    const std::size_t fraction_digits = count_digits(input, pos + 1);
    if (fraction_digits > 0) pos += 1 + fraction_digits;
  }
  if (pos < input.size() && (input[pos] == 'e' || input[pos] == 'E')) {
    std::size_t exponent = pos + 1;
    if (exponent < input.size() && (input[exponent] == '+' || input[exponent] == '-')) ++exponent;
    const std::size_t exponent_digits = count_digits(input, exponent);
    if (exponent_digits > 0) pos = exponent + exponent_digits;
  }
  return Result<double>::success(input.substr(pos), decimal_to_double(input.substr(0, pos)));
}

Result<Value::List> parse_list(std::string_view input, int depth) {
  if (!starts_with_char(input, '[')) return Result<Value::List>::fail(input, ErrorKind::Char);
  Value::List items;
  std::string_view rest = separated(
      input.substr(1), [depth](std::string_view at) { return parse_value(skip_whitespace(at), depth + 1); },
      [&items](Value value) { items.push_back(std::move(value)); });
  rest = skip_whitespace(rest);
  if (!starts_with_char(rest, ']')) return Result<Value::List>::fail(rest, ErrorKind::Char);
  return Result<Value::List>::success(rest.substr(1), std::move(items));
}

namespace {

// One entry of a brace literal: ws* string ws* ':' ws* value.
Result<std::pair<std::string, Value>> parse_dict_entry(std::string_view input, int depth) {
  using EntryResult = Result<std::pair<std::string, Value>>;
  auto key = parse_string(skip_whitespace(input));
  if (!key) return EntryResult::fail(key.failure);
  const std::string_view colon = skip_whitespace(key.rest);
  if (!starts_with_char(colon, ':')) return EntryResult::fail(colon, ErrorKind::Char);
  auto value = parse_value(skip_whitespace(colon.substr(1)), depth);
  if (!value) return EntryResult::fail(value.failure);
  return EntryResult::success(value.rest, {std::move(key.value), std::move(value.value)});
}

}  // namespace

Result<Value::List> parse_dict(std::string_view input, int depth) {
  if (!starts_with_char(input, '{')) return Result<Value::List>::fail(input, ErrorKind::Char);
  Value::List items;
  std::string_view rest = separated(
      input.substr(1), [depth](std::string_view at) { return parse_dict_entry(at, depth + 1); },
      [&items](std::pair<std::string, Value> entry) {
        items.push_back(Value::string(std::move(entry.first)));
        items.push_back(std::move(entry.second));
      });
  rest = skip_whitespace(rest);
  if (!starts_with_char(rest, '}')) return Result<Value::List>::fail(rest, ErrorKind::Char);
  return Result<Value::List>::success(rest.substr(1), std::move(items));
}

Result<Value> parse_value(std::string_view input, int depth) {
  // The alternatives, in order: bool, string, number, None, list, dict,
  // identifier. Each of the first six can only succeed on its own first
  // character, so dispatching on it tries exactly the alternatives that the
  // full ordered alternation could pick, in the same order.
  const auto identifier = [&]() {
    auto name = parse_identifier(input);
    if (!name) return Result<Value>::fail(name.failure);
    return Result<Value>::success(name.rest, Value::identifier(std::move(name.value)));
  };
  if (input.empty()) return Result<Value>::fail(input, ErrorKind::OneOf);
  switch (input.front()) {
    case 'T':
    case 'F':
      if (auto b = parse_bool(input)) return Result<Value>::success(b.rest, Value::boolean(b.value));
      return identifier();
    case '"':
    case '\'':
      if (auto s = parse_string(input)) return Result<Value>::success(s.rest, Value::string(std::move(s.value)));
      return Result<Value>::fail(input, ErrorKind::OneOf);
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      if (auto n = parse_number(input)) return Result<Value>::success(n.rest, Value::number(n.value));
      return Result<Value>::fail(input, ErrorKind::OneOf);
    case 'N':
      if (auto none = parse_none(input)) return Result<Value>::success(none.rest, Value::empty());
      return identifier();
    case '[':
      if (depth < kMaxNestingDepth) {
        if (auto list = parse_list(input, depth)) return Result<Value>::success(list.rest, Value::list(std::move(list.value)));
      }
      return Result<Value>::fail(input, ErrorKind::OneOf);
    case '{':
      if (depth < kMaxNestingDepth) {
        if (auto dict = parse_dict(input, depth)) return Result<Value>::success(dict.rest, Value::list(std::move(dict.value)));
      }
      return Result<Value>::fail(input, ErrorKind::OneOf);
    default:
      return identifier();
  }
}

Result<std::pair<std::string, Value>> parse_kwarg(std::string_view input) {
  using KwargResult = Result<std::pair<std::string, Value>>;
  auto name = parse_identifier(input);
  if (!name) return KwargResult::fail(name.failure);
  const std::string_view equals = skip_whitespace(name.rest);
  if (!starts_with_char(equals, '=')) return KwargResult::fail(equals, ErrorKind::Char);
  auto value = parse_value(skip_whitespace(equals.substr(1)), 0);
  if (!value) return KwargResult::fail(value.failure);
  return KwargResult::success(value.rest, {std::move(name.value), std::move(value.value)});
}

Result<FunctionCall> parse_function_call(std::string_view input) {
  auto name = parse_identifier(input);
  if (!name) return Result<FunctionCall>::fail(name.failure);
  if (!starts_with_char(name.rest, '(')) return Result<FunctionCall>::fail(name.rest, ErrorKind::Char);
  FunctionCall call;
  std::string_view rest = separated(
      name.rest.substr(1), [](std::string_view at) { return parse_kwarg(skip_whitespace(at)); },
      [&call](std::pair<std::string, Value> kwarg) {
        call.kwargs.insert_or_assign(std::move(kwarg.first), std::move(kwarg.second));
      });
  rest = skip_whitespace(rest);
  if (!starts_with_char(rest, ')')) return Result<FunctionCall>::fail(rest, ErrorKind::Char);
  call.name = std::move(name.value);
  return Result<FunctionCall>::success(rest.substr(1), std::move(call));
}

Result<std::vector<FunctionCall>> parse_call_list(std::string_view input) {
  using ListResult = Result<std::vector<FunctionCall>>;
  if (!starts_with_char(input, '[')) return ListResult::fail(input, ErrorKind::Char);
  std::vector<FunctionCall> calls;
  std::string_view rest = separated(
      input.substr(1), [](std::string_view at) { return parse_function_call(skip_whitespace(at)); },
      [&calls](FunctionCall call) { calls.push_back(std::move(call)); });
  rest = skip_whitespace(rest);
  if (!starts_with_char(rest, ']')) return ListResult::fail(rest, ErrorKind::Char);
  return ListResult::success(rest.substr(1), std::move(calls));
}

// --- Locating call lists -------------------------------------------------------

Result<std::vector<FunctionCall>> parse_python_nom(std::string_view text) {
  if (text.starts_with(kStartMarker)) {
    auto marked = parse_call_list(text.substr(kStartMarker.size()));
    if (marked && marked.rest.starts_with(kEndMarker)) {
      marked.rest.remove_prefix(kEndMarker.size());
      return marked;
    }
  }
  return parse_call_list(text);
}

std::vector<FunctionCall> parse_python_with_surrounding_text(std::string_view text) {
  std::vector<FunctionCall> calls;
  const std::size_t size = text.size();
  std::size_t position = 0;
  // The next start marker at or after `position`, found once and kept until
  // the search passes it, so the text is not rescanned for every candidate.
  std::size_t next_marker = text.find(kStartMarker);
  while (position < size) {
    const void* found = std::memchr(text.data() + position, '[', size - position);
    const std::size_t next_bracket =
        found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : std::string_view::npos;
    if (next_marker != std::string_view::npos && next_marker < position) {
      next_marker = text.find(kStartMarker, position);
    }
    const std::size_t candidate = next_bracket < next_marker ? next_bracket : next_marker;
    if (candidate == std::string_view::npos) break;
    auto parsed = parse_python_nom(text.substr(candidate));
    if (parsed) {
      for (FunctionCall& call : parsed.value) calls.push_back(std::move(call));
      position = size - parsed.rest.size();
    } else {
      if (candidate + 1 == size) break;
      position = candidate + 1;
    }
  }
  return calls;
}

std::string error_text(const Failure& failure) {
  std::string out = "Parse error: Error(Error { input: ";
  append_quoted(out, failure.input);
  out += ", code: ";
  out += error_kind_name(failure.code);
  out += " })";
  return out;
}

NomOutcome parse_python_with_nom(std::string_view text) {
  NomOutcome outcome;
  outcome.calls = parse_python_with_surrounding_text(text);
  if (!outcome.calls.empty()) return outcome;
  auto at_start = parse_python_nom(text);
  if (at_start) {
    outcome.calls = std::move(at_start.value);
  } else {
    outcome.error = error_text(at_start.failure);
    outcome.has_error = true;
  }
  return outcome;
}

}  // namespace backend::nom_parser
