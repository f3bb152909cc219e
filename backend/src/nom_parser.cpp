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

// The rules, reading one text in place. Every view a rule sees is a suffix of
// that text, so a view that is empty, or shorter than what a rule would need
// to look at, means the reading reached the end of the text: its outcome may
// change once more text is appended. `reached_end` records that, so that a
// streaming search can tell the readings that are settled from those that
// must be repeated on a longer text.
class Grammar {
 public:
  bool reached_end = false;

  bool starts_with_char(std::string_view text, char c) noexcept {
    if (text.empty()) {
      reached_end = true;
      return false;
    }
    return text.front() == c;
  }

  bool starts_with_word(std::string_view text, std::string_view word) noexcept {
    if (text.size() < word.size()) {
      if (word.starts_with(text)) reached_end = true;
      return false;
    }
    return text.starts_with(word);
  }

  std::string_view skip_whitespace(std::string_view input) noexcept {
    std::size_t pos = 0;
    while (pos < input.size() && has_class(input[pos], kWhitespace)) ++pos;
    if (pos == input.size()) reached_end = true;
    return input.substr(pos);
  }

  std::size_t count_digits(std::string_view text, std::size_t pos) noexcept {
    std::size_t end = pos;
    while (end < text.size() && has_class(text[end], kDigit)) ++end;
    if (end == text.size()) reached_end = true;
    return end - pos;
  }

  // Byte length of the identifier-continuation character at text[pos], 0 if
  // there is none.
  std::size_t continuation_length(std::string_view text, std::size_t pos) noexcept {
    const char c = text[pos];
    if (static_cast<unsigned char>(c) < 0x80) return has_class(c, kIdentContinue) ? 1 : 0;
    const utf8::Decoded decoded = utf8::decode(text, pos);
    if (!decoded.valid) {
      // A character cut short by the end of the text may yet be completed.
      if (text.size() - pos < 4) reached_end = true;
      return 0;
    }
    const char32_t cp = decoded.code_point;
    return unicode::is_alphabetic(cp) || unicode::is_numeric(cp) ? decoded.length : 0;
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

  // One quote form of a string: quote body quote, the body decoded.
  template <unsigned char kEscapable>
  Result<std::string> string_form(std::string_view input, char quote) {
    if (!starts_with_char(input, quote)) return Result<std::string>::fail(input, ErrorKind::Char);
    const std::size_t size = input.size();
    std::size_t pos = 1;
    bool has_escape = false;
    for (;;) {
      // Skip ordinary body bytes in bulk; multi-byte characters never contain
      // a quote or a backslash byte.
      while (pos < size && input[pos] != quote && input[pos] != '\\') ++pos;
      if (pos == size || input[pos] == quote) break;
      if (pos + 1 == size) {
        reached_end = true;
        return Result<std::string>::fail(input.substr(pos), ErrorKind::Escaped);
      }
      if (!has_class(input[pos + 1], kEscapable)) {
        return Result<std::string>::fail(input.substr(pos + 1), ErrorKind::OneOf);
      }
      has_escape = true;
      pos += 2;
    }
    if (pos == size) {
      reached_end = true;
      return Result<std::string>::fail(input.substr(pos), ErrorKind::Char);
    }
    const std::string_view body = input.substr(1, pos - 1);
    return Result<std::string>::success(input.substr(pos + 1),
                                        has_escape ? unescape_string(body) : std::string(body));
  }

  Result<std::string> identifier(std::string_view input) {
    if (input.empty()) reached_end = true;
    if (input.empty() || !has_class(input.front(), kIdentStart)) {
      return Result<std::string>::fail(input, ErrorKind::OneOf);
    }
    std::size_t end = 1;
    for (;;) {
      if (end == input.size()) {
        reached_end = true;
        break;
      }
      const std::size_t length = continuation_length(input, end);
      if (length == 0) break;
      end += length;
    }
    return Result<std::string>::success(input.substr(end), std::string(input.substr(0, end)));
  }

  Result<bool> boolean(std::string_view input) {
    if (starts_with_word(input, "True")) return Result<bool>::success(input.substr(4), true);
    if (starts_with_word(input, "False")) return Result<bool>::success(input.substr(5), false);
    return Result<bool>::fail(input, ErrorKind::Tag);
  }

  Result<bool> none(std::string_view input) {
    if (starts_with_word(input, "None")) return Result<bool>::success(input.substr(4), true);
    return Result<bool>::fail(input, ErrorKind::Tag);
  }

  Result<std::string> string(std::string_view input) {
    auto double_quoted = string_form<kDoubleEscapable>(input, '"');
    if (double_quoted) return double_quoted;
    return string_form<kSingleEscapable>(input, '\'');
  }

  Result<double> number(std::string_view input) {
    std::size_t pos = starts_with_char(input, '-') ? 1 : 0;
    const std::size_t integer_digits = count_digits(input, pos);
    if (integer_digits == 0) return Result<double>::fail(input.substr(pos), ErrorKind::Digit);
    pos += integer_digits;
    if (starts_with_char(input.substr(pos), '.')) {
      const std::size_t fraction_digits = count_digits(input, pos + 1);
      if (fraction_digits > 0) pos += 1 + fraction_digits;
    }
    const std::string_view after = input.substr(pos);
    if (starts_with_char(after, 'e') || starts_with_char(after, 'E')) {
      std::size_t exponent = pos + 1;
      const std::string_view sign = input.substr(exponent);
      if (starts_with_char(sign, '+') || starts_with_char(sign, '-')) ++exponent;
      const std::size_t exponent_digits = count_digits(input, exponent);
      if (exponent_digits > 0) pos = exponent + exponent_digits;
    }
    return Result<double>::success(input.substr(pos), decimal_to_double(input.substr(0, pos)));
  }

  Result<Value::List> list(std::string_view input, int depth) {
    if (!starts_with_char(input, '[')) return Result<Value::List>::fail(input, ErrorKind::Char);
    Value::List items;
    std::string_view rest = separated(
        input.substr(1), [&](std::string_view at) { return value(skip_whitespace(at), depth + 1); },
        [&items](Value item) { items.push_back(std::move(item)); });
    rest = skip_whitespace(rest);
    if (!starts_with_char(rest, ']')) return Result<Value::List>::fail(rest, ErrorKind::Char);
    return Result<Value::List>::success(rest.substr(1), std::move(items));
  }

  // One entry of a brace literal: ws* string ws* ':' ws* value.
  Result<std::pair<std::string, Value>> dict_entry(std::string_view input, int depth) {
    using EntryResult = Result<std::pair<std::string, Value>>;
    auto key = string(skip_whitespace(input));
    if (!key) return EntryResult::fail(key.failure);
    const std::string_view colon = skip_whitespace(key.rest);
    if (!starts_with_char(colon, ':')) return EntryResult::fail(colon, ErrorKind::Char);
    auto item = value(skip_whitespace(colon.substr(1)), depth);
    if (!item) return EntryResult::fail(item.failure);
    return EntryResult::success(item.rest, {std::move(key.value), std::move(item.value)});
  }

  Result<Value::List> dict(std::string_view input, int depth) {
    if (!starts_with_char(input, '{')) return Result<Value::List>::fail(input, ErrorKind::Char);
    Value::List items;
    std::string_view rest = separated(
        input.substr(1), [&](std::string_view at) { return dict_entry(at, depth + 1); },
        [&items](std::pair<std::string, Value> entry) {
          items.push_back(Value::string(std::move(entry.first)));
          items.push_back(std::move(entry.second));
        });
    rest = skip_whitespace(rest);
    if (!starts_with_char(rest, '}')) return Result<Value::List>::fail(rest, ErrorKind::Char);
    return Result<Value::List>::success(rest.substr(1), std::move(items));
  }

  Result<Value> value(std::string_view input, int depth) {
    // The alternatives, in order: bool, string, number, None, list, dict,
    // identifier. Each of the first six can only succeed on its own first
    // character, so dispatching on it tries exactly the alternatives that the
    // full ordered alternation could pick, in the same order, and fails as it
    // would: with the identifier's failure at the value.
    const auto as_identifier = [&]() {
      auto name = identifier(input);
      if (!name) return Result<Value>::fail(name.failure);
      return Result<Value>::success(name.rest, Value::identifier(std::move(name.value)));
    };
    if (input.empty()) {
      reached_end = true;
      return Result<Value>::fail(input, ErrorKind::OneOf);
    }
    switch (input.front()) {
      case 'T':
      case 'F':
        if (auto b = boolean(input)) return Result<Value>::success(b.rest, Value::boolean(b.value));
        return as_identifier();
      case '"':
      case '\'':
        if (auto s = string(input)) return Result<Value>::success(s.rest, Value::string(std::move(s.value)));
        return Result<Value>::fail(input, ErrorKind::OneOf);
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        if (auto n = number(input)) return Result<Value>::success(n.rest, Value::number(n.value));
        return Result<Value>::fail(input, ErrorKind::OneOf);
      case 'N':
        if (auto n = none(input)) return Result<Value>::success(n.rest, Value::empty());
        return as_identifier();
      case '[':
        if (depth < kMaxNestingDepth) {
          if (auto l = list(input, depth)) return Result<Value>::success(l.rest, Value::list(std::move(l.value)));
        }
        return Result<Value>::fail(input, ErrorKind::OneOf);
      case '{':
        if (depth < kMaxNestingDepth) {
          if (auto d = dict(input, depth)) return Result<Value>::success(d.rest, Value::list(std::move(d.value)));
        }
        return Result<Value>::fail(input, ErrorKind::OneOf);
      default:
        return as_identifier();
    }
  }

  Result<std::pair<std::string, Value>> kwarg(std::string_view input) {
    using KwargResult = Result<std::pair<std::string, Value>>;
    auto name = identifier(input);
    if (!name) return KwargResult::fail(name.failure);
    const std::string_view equals = skip_whitespace(name.rest);
    if (!starts_with_char(equals, '=')) return KwargResult::fail(equals, ErrorKind::Char);
    auto item = value(skip_whitespace(equals.substr(1)), 0);
    if (!item) return KwargResult::fail(item.failure);
    return KwargResult::success(item.rest, {std::move(name.value), std::move(item.value)});
  }

  Result<FunctionCall> function_call(std::string_view input) {
    auto name = identifier(input);
    if (!name) return Result<FunctionCall>::fail(name.failure);
    if (!starts_with_char(name.rest, '(')) return Result<FunctionCall>::fail(name.rest, ErrorKind::Char);
    FunctionCall call;
    std::string_view rest = separated(
        name.rest.substr(1), [&](std::string_view at) { return kwarg(skip_whitespace(at)); },
        [&call](std::pair<std::string, Value> argument) {
          call.kwargs.insert_or_assign(std::move(argument.first), std::move(argument.second));
        });
    rest = skip_whitespace(rest);
    if (!starts_with_char(rest, ')')) return Result<FunctionCall>::fail(rest, ErrorKind::Char);
    call.name = std::move(name.value);
    return Result<FunctionCall>::success(rest.substr(1), std::move(call));
  }

  Result<std::vector<FunctionCall>> call_list(std::string_view input) {
    using ListResult = Result<std::vector<FunctionCall>>;
    if (!starts_with_char(input, '[')) return ListResult::fail(input, ErrorKind::Char);
    std::vector<FunctionCall> calls;
    std::string_view rest = separated(
        input.substr(1), [&](std::string_view at) { return function_call(skip_whitespace(at)); },
        [&calls](FunctionCall call) { calls.push_back(std::move(call)); });
    rest = skip_whitespace(rest);
    if (!starts_with_char(rest, ']')) return ListResult::fail(rest, ErrorKind::Char);
    return ListResult::success(rest.substr(1), std::move(calls));
  }

  // marker call_list end_marker | call_list, anchored at the start of text.
  Result<std::vector<FunctionCall>> python_nom(std::string_view text) {
    if (starts_with_word(text, kStartMarker)) {
      auto marked = call_list(text.substr(kStartMarker.size()));
      if (marked && starts_with_word(marked.rest, kEndMarker)) {
        marked.rest.remove_prefix(kEndMarker.size());
        return marked;
      }
    }
    return call_list(text);
  }
};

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

std::string_view skip_whitespace(std::string_view input) noexcept { return Grammar{}.skip_whitespace(input); }
Result<std::string> parse_identifier(std::string_view input) { return Grammar{}.identifier(input); }
Result<bool> parse_bool(std::string_view input) { return Grammar{}.boolean(input); }
Result<bool> parse_none(std::string_view input) { return Grammar{}.none(input); }
Result<std::string> parse_string(std::string_view input) { return Grammar{}.string(input); }
Result<double> parse_number(std::string_view input) { return Grammar{}.number(input); }
Result<Value::List> parse_list(std::string_view input, int depth) { return Grammar{}.list(input, depth); }
Result<Value::List> parse_dict(std::string_view input, int depth) { return Grammar{}.dict(input, depth); }
Result<Value> parse_value(std::string_view input, int depth) { return Grammar{}.value(input, depth); }
Result<std::pair<std::string, Value>> parse_kwarg(std::string_view input) { return Grammar{}.kwarg(input); }
Result<FunctionCall> parse_function_call(std::string_view input) { return Grammar{}.function_call(input); }
Result<std::vector<FunctionCall>> parse_call_list(std::string_view input) { return Grammar{}.call_list(input); }

std::string unescape_string(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  std::size_t pos = 0;
  while (pos < body.size()) {
    const void* found = std::memchr(body.data() + pos, '\\', body.size() - pos);
    const std::size_t slash =
        found ? static_cast<std::size_t>(static_cast<const char*>(found) - body.data()) : body.size();
    out.append(body.substr(pos, slash - pos));
    if (slash == body.size()) break;
    if (slash + 1 == body.size()) {
      out.push_back('\\');
      break;
    }
    // The escaped character is consumed with its backslash. Before a
    // multi-byte character only the backslash goes; the following append
    // copies the character's other bytes.
    switch (const char escaped = body[slash + 1]) {
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      default: out.push_back(escaped); break;
    }
    pos = slash + 2;
  }
  return out;
}

// --- Locating call lists -------------------------------------------------------

Result<std::vector<FunctionCall>> parse_python_nom(std::string_view text) { return Grammar{}.python_nom(text); }

std::size_t search_call_lists(std::string_view text, std::size_t from, std::vector<FunctionCall>& calls) {
  const std::size_t size = text.size();
  std::size_t position = from;
  std::size_t settled = std::string_view::npos;
  // The next start marker at or after `position`, found once and kept until
  // the search passes it, so the text is not rescanned for every candidate.
  std::size_t next_marker = text.find(kStartMarker, position);
  while (position < size) {
    const void* found = std::memchr(text.data() + position, '[', size - position);
    const std::size_t next_bracket =
        found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : std::string_view::npos;
    if (next_marker != std::string_view::npos && next_marker < position) {
      next_marker = text.find(kStartMarker, position);
    }
    const std::size_t candidate = next_bracket < next_marker ? next_bracket : next_marker;
    if (candidate == std::string_view::npos) break;
    Grammar grammar;
    auto parsed = grammar.python_nom(text.substr(candidate));
    if (grammar.reached_end && settled == std::string_view::npos) settled = candidate;
    if (parsed) {
      for (FunctionCall& call : parsed.value) calls.push_back(std::move(call));
      position = size - parsed.rest.size();
    } else {
      if (candidate + 1 == size) break;
      position = candidate + 1;
    }
  }
  // With no unsettled candidate, everything before the search's stopping
  // point is settled: later text can only add candidates after it.
  return settled != std::string_view::npos ? settled : (position < size ? position : size);
}

std::vector<FunctionCall> parse_python_with_surrounding_text(std::string_view text) {
  std::vector<FunctionCall> calls;
  search_call_lists(text, 0, calls);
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

// --- Incremental state ---------------------------------------------------------

void NomParserState::feed(std::string_view chunk) {
  buffer_.append(chunk);
  std::vector<FunctionCall> found;
  const std::size_t settled = search_call_lists(buffer_, settled_, found);

  // New: not equal to a call reported before this step. Calls found in this
  // step are not compared with one another.
  const std::size_t reported_before = parsed_functions_.size();
  std::vector<std::uint64_t> found_hashes;
  found_hashes.reserve(found.size());
  std::vector<bool> is_new(found.size(), false);
  std::size_t new_count = 0;
  for (std::size_t i = 0; i < found.size(); ++i) {
    const std::uint64_t hash = structural_hash(found[i]);
    found_hashes.push_back(hash);
    bool seen = false;
    for (auto [it, end] = reported_.equal_range(hash); it != end && !seen; ++it) {
      seen = it->second < reported_before && parsed_functions_[it->second] == found[i];
    }
    if (!seen) {
      is_new[i] = true;
      ++new_count;
    }
  }
  parsed_functions_.reserve(reported_before + new_count);
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!is_new[i]) continue;
    reported_.emplace(found_hashes[i], parsed_functions_.size());
    parsed_functions_.push_back(std::move(found[i]));
  }
  settled_ = settled;
}

std::vector<FunctionCall> NomParserState::parse_incremental(std::string_view chunk) {
  feed(chunk);
  return parsed_functions_;
}

void NomParserState::reset() noexcept {
  // Swapping with empty containers releases the old contents.
  std::string().swap(buffer_);
  std::vector<FunctionCall>().swap(parsed_functions_);
  reported_.clear();
  settled_ = 0;
}

}  // namespace backend::nom_parser
