#include "nom_parser.h"

#include <array>
#include <bit>
#include <cstdint>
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

// The rules, reading one text in place. Positions are pointers into that text
// and every rule returns the position after its match, or null after
// recording its failure. A position at the end of the text, where a rule would
// look at a character, means the reading reached the end: its outcome may
// change once more text is appended. `reached_end` records that, so that a
// streaming search can tell the readings that are settled from those that
// must be repeated on a longer text.
//
// Names and texts are kept as positions until the rule that owns them
// succeeds, so a failing reading allocates nothing.
class Grammar {
 public:
  explicit Grammar(std::string_view text) noexcept : end_(text.data() + text.size()) {}

  bool reached_end = false;

  Failure failure() const noexcept { return {view(fail_at_, end_), fail_code_}; }
  std::string_view rest(const char* p) const noexcept { return view(p, end_); }

  // ws*
  const char* whitespace(const char* p) noexcept {
    while (p != end_ && has_class(*p, kWhitespace)) ++p;
    if (p == end_) reached_end = true;
    return p;
  }

  // [A-Za-z_] continuation*; the name is [p, result).
  const char* identifier(const char* p) noexcept {
    if (p == end_) {
      reached_end = true;
      return fail(p, ErrorKind::OneOf);
    }
    if (!has_class(*p, kIdentStart)) return fail(p, ErrorKind::OneOf);
    ++p;
    for (;;) {
      while (p != end_ && has_class(*p, kIdentContinue)) ++p;
      if (p == end_) {
        reached_end = true;
        return p;
      }
      if (static_cast<unsigned char>(*p) < 0x80) return p;
      const std::size_t length = non_ascii_continuation(p);
      if (length == 0) return p;
      p += length;
    }
  }

  // "True" | "False"
  const char* boolean(const char* p, bool& out) noexcept {
    if (word_at(p, "True")) {
      out = true;
      return p + 4;
    }
    if (word_at(p, "False")) {
      out = false;
      return p + 5;
    }
    return fail(p, ErrorKind::Tag);
  }

  // "None"
  const char* none(const char* p) noexcept {
    if (word_at(p, "None")) return p + 4;
    return fail(p, ErrorKind::Tag);
  }

  // '"' body '"' | "'" body "'", the body decoded into out.
  const char* string(const char* p, std::string& out) {
    if (const char* q = string_form<kDoubleEscapable>(p, '"', out)) return q;
    return string_form<kSingleEscapable>(p, '\'', out);
  }

  // '-'? digit+ ('.' digit+)? ([eE] [+-]? digit+)?
  const char* number(const char* p, double& out) noexcept {
    const char* q = p;
    if (peek_is(q, '-')) ++q;
    const char* digits_end = digits(q);
    if (digits_end == q) return fail(q, ErrorKind::Digit);
    q = digits_end;
    if (peek_is(q, '.')) {
      const char* fraction_end = digits(q + 1);
      if (fraction_end != q + 1) q = fraction_end;
    }
    if (peek_is(q, 'e') || (q != end_ && *q == 'E')) {
      const char* exponent = q + 1;
      if (peek_is(exponent, '+') || (exponent != end_ && *exponent == '-')) ++exponent;
      const char* exponent_end = digits(exponent);
      if (exponent_end != exponent) q = exponent_end;
    }
    out = decimal_to_double(view(p, q));
    return q;
  }

  // '[' (ws* value (ws* ',' ws* value)*)? ws* ']'
  const char* list(const char* p, int depth, Value::List& out) {
    if (!peek_is(p, '[')) return fail(p, ErrorKind::Char);
    const char* q = separated(p + 1, [&](const char* at) -> const char* {
      if (out.capacity() == 0) out.reserve(kInitialItems);
      Value& item = out.emplace_back();
      const char* after = value(whitespace(at), depth + 1, item);
      if (after == nullptr) out.pop_back();
      return after;
    });
    q = whitespace(q);
    if (!peek_is(q, ']')) return fail(q, ErrorKind::Char);
    return q + 1;
  }

  // '{' (entry (ws* ',' entry)*)? ws* '}', entry = ws* string ws* ':' ws* value;
  // the pairs flattened into out.
  const char* dict(const char* p, int depth, Value::List& out) {
    if (!peek_is(p, '{')) return fail(p, ErrorKind::Char);
    const char* q = separated(p + 1, [&](const char* at) -> const char* {
      if (out.capacity() == 0) out.reserve(2 * kInitialItems);
      const std::size_t mark = out.size();
      const char* after = string(whitespace(at), out.emplace_back().emplace_string());
      if (after != nullptr) {
        after = whitespace(after);
        if (peek_is(after, ':')) {
          after = value(whitespace(after + 1), depth + 1, out.emplace_back());
        } else {
          after = fail(after, ErrorKind::Char);
        }
      }
      if (after == nullptr) out.resize(mark);
      return after;
    });
    q = whitespace(q);
    if (!peek_is(q, '}')) return fail(q, ErrorKind::Char);
    return q + 1;
  }

  // bool | string | number | None | list | dict | identifier, first match
  // wins, read into out (which may hold a partial value on failure).
  const char* value(const char* p, int depth, Value& out) {
    // Each of the first six alternatives can only succeed on its own first
    // character, so dispatching on it tries exactly the alternatives that the
    // full ordered alternation could pick, in the same order, and fails as it
    // would: with the identifier's failure at the value.
    if (p == end_) {
      reached_end = true;
      return fail(p, ErrorKind::OneOf);
    }
    switch (*p) {
      case 'T':
      case 'F': {
        bool b = false;
        if (const char* q = boolean(p, b)) {
          out = Value::boolean(b);
          return q;
        }
        return identifier_value(p, out);
      }
      case '"':
      case '\'':
        if (const char* q = string(p, out.emplace_string())) return q;
        return fail(p, ErrorKind::OneOf);
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': {
        double x = 0;
        if (const char* q = number(p, x)) {
          out = Value::number(x);
          return q;
        }
        return fail(p, ErrorKind::OneOf);
      }
      case 'N':
        if (const char* q = none(p)) {
          out = Value::empty();
          return q;
        }
        return identifier_value(p, out);
      case '[':
        if (depth < kMaxNestingDepth) {
          if (const char* q = list(p, depth, out.emplace_list())) return q;
        }
        return fail(p, ErrorKind::OneOf);
      case '{':
        if (depth < kMaxNestingDepth) {
          if (const char* q = dict(p, depth, out.emplace_list())) return q;
        }
        return fail(p, ErrorKind::OneOf);
      default:
        return identifier_value(p, out);
    }
  }

  // identifier ws* '=' ws* value, appended to arguments on success.
  const char* kwarg(const char* p, std::vector<Kwargs::Entry>& arguments) {
    const char* name_end = identifier(p);
    if (name_end == nullptr) return nullptr;
    const char* q = whitespace(name_end);
    if (!peek_is(q, '=')) return fail(q, ErrorKind::Char);
    if (arguments.capacity() == 0) arguments.reserve(kInitialArguments);
    Kwargs::Entry& entry = arguments.emplace_back(std::string(p, name_end), Value());
    q = value(whitespace(q + 1), 0, entry.second);
    if (q == nullptr) arguments.pop_back();
    return q;
  }

  // identifier '(' (ws* kwarg (ws* ',' ws* kwarg)*)? ws* ')', appended to out.
  const char* function_call(const char* p, std::vector<FunctionCall>& out) {
    const char* name_end = identifier(p);
    if (name_end == nullptr) return nullptr;
    if (!peek_is(name_end, '(')) return fail(name_end, ErrorKind::Char);
    std::vector<Kwargs::Entry> arguments;
    const char* q = separated(name_end + 1, [&](const char* at) { return kwarg(whitespace(at), arguments); });
    q = whitespace(q);
    if (!peek_is(q, ')')) return fail(q, ErrorKind::Char);
    FunctionCall& call = out.emplace_back();
    call.name.assign(p, name_end);
    call.kwargs = Kwargs::from_entries(std::move(arguments));
    return q + 1;
  }

  // '[' (ws* call (ws* ',' ws* call)*)? ws* ']'. On failure out may hold
  // the calls read before the failure; the caller drops them.
  const char* call_list(const char* p, std::vector<FunctionCall>& out) {
    if (!peek_is(p, '[')) return fail(p, ErrorKind::Char);
    const char* q = separated(p + 1, [&](const char* at) { return function_call(whitespace(at), out); });
    q = whitespace(q);
    if (!peek_is(q, ']')) return fail(q, ErrorKind::Char);
    return q + 1;
  }

  // marker call_list end_marker | call_list, anchored at p.
  const char* python_nom(const char* p, std::vector<FunctionCall>& out) {
    const std::size_t before = out.size();
    if (word_at(p, kStartMarker)) {
      const char* q = call_list(p + kStartMarker.size(), out);
      if (q != nullptr && word_at(q, kEndMarker)) return q + kEndMarker.size();
      // What the marked form read is discarded.
      out.erase(out.begin() + static_cast<std::ptrdiff_t>(before), out.end());
    }
    return call_list(p, out);
  }

 private:
  static std::string_view view(const char* from, const char* to) noexcept {
    return {from, static_cast<std::size_t>(to - from)};
  }

  const char* fail(const char* at, ErrorKind code) noexcept {
    fail_at_ = at;
    fail_code_ = code;
    return nullptr;
  }

  bool peek_is(const char* p, char c) noexcept {
    if (p == end_) {
      reached_end = true;
      return false;
    }
    return *p == c;
  }

  bool word_at(const char* p, std::string_view word) noexcept {
    const auto left = static_cast<std::size_t>(end_ - p);
    if (left < word.size()) {
      if (word.starts_with(view(p, end_))) reached_end = true;
      return false;
    }
    return std::memcmp(p, word.data(), word.size()) == 0;
  }

  const char* digits(const char* p) noexcept {
    while (p != end_ && has_class(*p, kDigit)) ++p;
    if (p == end_) reached_end = true;
    return p;
  }

  // Byte length of the non-ASCII identifier-continuation character at p, 0 if
  // there is none.
  std::size_t non_ascii_continuation(const char* p) noexcept {
    const utf8::Decoded decoded = utf8::decode(view(p, end_), 0);
    if (!decoded.valid) {
      // A character cut short by the end of the text may yet be completed.
      if (end_ - p < 4) reached_end = true;
      return 0;
    }
    const char32_t cp = decoded.code_point;
    return unicode::is_alphabetic(cp) || unicode::is_numeric(cp) ? decoded.length : 0;
  }

  const char* identifier_value(const char* p, Value& out) {
    const char* q = identifier(p);
    if (q != nullptr) out.emplace_identifier().assign(p, q);
    return q;
  }

  // Separated repetition: element (ws* ',' element)*. Never fails; a failing
  // element ends the list before the whitespace and comma that preceded it.
  // Returns the position after the last element read.
  template <class Element>
  const char* separated(const char* p, Element&& element) {
    const char* q = element(p);
    if (q == nullptr) return p;
    for (;;) {
      const char* after_space = whitespace(q);
      if (!peek_is(after_space, ',')) return q;
      const char* next = element(after_space + 1);
      if (next == nullptr) return q;
      q = next;
    }
  }

  // One quote form of a string: quote body quote, the body decoded into out.
  template <unsigned char kEscapable>
  const char* string_form(const char* p, char quote, std::string& out) {
    if (!peek_is(p, quote)) return fail(p, ErrorKind::Char);
    const char* const body = p + 1;
    const char* q = body;
    bool has_escape = false;
    for (;;) {
      q = find_quote_or_backslash(q, end_, quote);
      if (q == end_) {
        reached_end = true;
        return fail(q, ErrorKind::Char);
      }
      if (*q == quote) break;
      if (q + 1 == end_) {
        reached_end = true;
        return fail(q, ErrorKind::Escaped);
      }
      if (!has_class(q[1], kEscapable)) return fail(q + 1, ErrorKind::OneOf);
      has_escape = true;
      q += 2;
    }
    if (!has_escape) {
      out.assign(body, q);
      return q + 1;
    }
    // The body is known to be well formed: every backslash starts a
    // two-character escape, and the text only gets shorter.
    out.resize(static_cast<std::size_t>(q - body));
    char* write = out.data();
    for (const char* read = body; read != q;) {
      const char* slash = find_quote_or_backslash(read, q, '\\');
      const auto length = static_cast<std::size_t>(slash - read);
      std::memcpy(write, read, length);
      write += length;
      if (slash == q) break;
      const char escaped = slash[1];
      *write++ = escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped == 't' ? '\t' : escaped;
      read = slash + 2;
    }
    out.resize(static_cast<std::size_t>(write - out.data()));
    return q + 1;
  }

  // The first byte in [p, end) that is the quote or a backslash, or end.
  // Eight bytes at a time: a string body is mostly ordinary text.
  static const char* find_quote_or_backslash(const char* p, const char* end, char quote) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
      constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
      constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
      const std::uint64_t quotes = kOnes * static_cast<unsigned char>(quote);
      const std::uint64_t backslashes = kOnes * static_cast<unsigned char>('\\');
      while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        const std::uint64_t a = word ^ quotes;
        const std::uint64_t b = word ^ backslashes;
        // The lowest set bit marks the first byte that is zero in a or in b
        // (a borrow can only mark bytes above a true zero).
        const std::uint64_t hits = (((a - kOnes) & ~a) | ((b - kOnes) & ~b)) & kHighs;
        if (hits != 0) return p + (std::countr_zero(hits) >> 3);
        p += 8;
      }
    }
    while (p != end && *p != quote && *p != '\\') ++p;
    return p;
  }

  // Room for this many arguments is made at a call's first argument: most
  // calls have few, and the storage passes to the call's map as it is.
  static constexpr std::size_t kInitialArguments = 4;
  // Likewise for the elements of a list value.
  static constexpr std::size_t kInitialItems = 4;

  const char* end_;
  const char* fail_at_ = nullptr;
  ErrorKind fail_code_ = ErrorKind::Char;
};

// Runs one rule on a whole text and packs its outcome.
template <class T, class Rule>
Result<T> run(std::string_view text, Rule&& rule) {
  Grammar grammar(text);
  Result<T> result;
  const char* end = rule(grammar, text.data(), result.value);
  if (end == nullptr) return Result<T>::fail(grammar.failure());
  result.ok = true;
  result.rest = grammar.rest(end);
  return result;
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
  Grammar grammar(input);
  return grammar.rest(grammar.whitespace(input.data()));
}

Result<std::string> parse_identifier(std::string_view input) {
  return run<std::string>(input, [](Grammar& g, const char* p, std::string& out) {
    const char* end = g.identifier(p);
    if (end != nullptr) out.assign(p, end);
    return end;
  });
}

Result<bool> parse_bool(std::string_view input) {
  return run<bool>(input, [](Grammar& g, const char* p, bool& out) { return g.boolean(p, out); });
}

Result<bool> parse_none(std::string_view input) {
  return run<bool>(input, [](Grammar& g, const char* p, bool& out) {
    out = true;
    return g.none(p);
  });
}

Result<std::string> parse_string(std::string_view input) {
  return run<std::string>(input, [](Grammar& g, const char* p, std::string& out) { return g.string(p, out); });
}

Result<double> parse_number(std::string_view input) {
  return run<double>(input, [](Grammar& g, const char* p, double& out) { return g.number(p, out); });
}

Result<Value::List> parse_list(std::string_view input, int depth) {
  return run<Value::List>(input, [depth](Grammar& g, const char* p, Value::List& out) { return g.list(p, depth, out); });
}

Result<Value::List> parse_dict(std::string_view input, int depth) {
  return run<Value::List>(input, [depth](Grammar& g, const char* p, Value::List& out) { return g.dict(p, depth, out); });
}

Result<Value> parse_value(std::string_view input, int depth) {
  return run<Value>(input, [depth](Grammar& g, const char* p, Value& out) { return g.value(p, depth, out); });
}

Result<std::pair<std::string, Value>> parse_kwarg(std::string_view input) {
  using Kwarg = std::pair<std::string, Value>;
  return run<Kwarg>(input, [](Grammar& g, const char* p, Kwarg& out) {
    std::vector<Kwargs::Entry> arguments;
    const char* end = g.kwarg(p, arguments);
    if (end != nullptr) out = std::move(arguments.front());
    return end;
  });
}

Result<FunctionCall> parse_function_call(std::string_view input) {
  return run<FunctionCall>(input, [](Grammar& g, const char* p, FunctionCall& out) {
    std::vector<FunctionCall> calls;
    const char* end = g.function_call(p, calls);
    if (end != nullptr) out = std::move(calls.front());
    return end;
  });
}

Result<std::vector<FunctionCall>> parse_call_list(std::string_view input) {
  using Calls = std::vector<FunctionCall>;
  return run<Calls>(input, [](Grammar& g, const char* p, Calls& out) { return g.call_list(p, out); });
}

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

Result<std::vector<FunctionCall>> parse_python_nom(std::string_view text) {
  using Calls = std::vector<FunctionCall>;
  return run<Calls>(text, [](Grammar& g, const char* p, Calls& out) { return g.python_nom(p, out); });
}

std::size_t search_call_lists(std::string_view text, std::size_t from, std::vector<FunctionCall>& calls) {
  const std::size_t size = text.size();
  std::size_t position = from;
  std::size_t settled = std::string_view::npos;
  // The next start marker and the next '[' at or after `position`, each found
  // once and kept until the search passes it, so the text is not rescanned for
  // every candidate: a reply of many failing candidates and no '[' (a million
  // start markers) would otherwise cost time in the square of its length.
  std::size_t next_marker = text.find(kStartMarker, position);
  std::size_t next_bracket = text.find('[', position);
  while (position < size) {
    if (next_bracket != std::string_view::npos && next_bracket < position) {
      next_bracket = text.find('[', position);
    }
    if (next_marker != std::string_view::npos && next_marker < position) {
      next_marker = text.find(kStartMarker, position);
    }
    const std::size_t candidate = next_bracket < next_marker ? next_bracket : next_marker;
    if (candidate == std::string_view::npos) break;
    Grammar grammar(text);
    const std::size_t before = calls.size();
    const char* end = grammar.python_nom(text.data() + candidate, calls);
    if (grammar.reached_end && settled == std::string_view::npos) settled = candidate;
    if (end != nullptr) {
      position = static_cast<std::size_t>(end - text.data());
    } else {
      calls.resize(before);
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
