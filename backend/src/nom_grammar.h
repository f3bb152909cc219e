// The combinator grammar as a template over what it builds, so that the call
// model and the Python binding share one set of rules. Included by the
// engine's implementation and by callers that build their own results.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "nom_parser.h"
#include "number_text.h"
#include "unicode.h"
#include "utf8.h"

namespace backend::nom_parser::grammar {

// Eight bytes of text as a word whose lowest byte is the first.
inline std::uint64_t load_word(const char* p) noexcept {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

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
// What the rules read is made by a Builder: the call model, or directly the
// objects of a caller such as the Python binding. A builder supplies the types
// Value, List (the elements of a list value), Arguments (a call's arguments
// in text order) and Calls, and makes them from positions and decoded texts:
//   Value boolean(bool), number(double), string(std::string_view),
//         identifier(std::string_view), empty(), list(List&&)
//   void push(List&, Value&&), truncate(List&, size_t), size(const List&)
//   void add_argument(Arguments&, std::string_view name, Value&&)
//   void add_call(Calls&, std::string_view name, Arguments&&)
//   size(const Calls&), truncate(Calls&, size_t)
// Names and texts are kept as positions until the rule that owns them
// succeeds, so a failing reading builds nothing. A builder may throw; the
// rules hold what they build in values that release it.
template <class Builder>
class Grammar {
 public:
  using Value = typename Builder::Value;
  using List = typename Builder::List;
  using Arguments = typename Builder::Arguments;
  using Calls = typename Builder::Calls;

  Grammar(std::string_view text, Builder& builder) noexcept : end_(text.data() + text.size()), builder_(builder) {}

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

  // '"' body '"' | "'" body "'"; out is the decoded body, which stays valid
  // until the next string is read.
  const char* string(const char* p, std::string_view& out) {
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
  const char* list(const char* p, int depth, List& out) {
    if (!peek_is(p, '[')) return fail(p, ErrorKind::Char);
    const char* q = separated(p + 1, [&](const char* at) -> const char* {
      Value item;
      const char* after = value(whitespace(at), depth + 1, item);
      if (after != nullptr) builder_.push(out, std::move(item));
      return after;
    });
    q = whitespace(q);
    if (!peek_is(q, ']')) return fail(q, ErrorKind::Char);
    return q + 1;
  }

  // '{' (entry (ws* ',' entry)*)? ws* '}', entry = ws* string ws* ':' ws* value;
  // the pairs flattened into out.
  const char* dict(const char* p, int depth, List& out) {
    if (!peek_is(p, '{')) return fail(p, ErrorKind::Char);
    const char* q = separated(p + 1, [&](const char* at) -> const char* {
      std::string_view key;
      const char* after = string(whitespace(at), key);
      if (after == nullptr) return nullptr;
      const std::size_t mark = builder_.size(out);
      builder_.push(out, builder_.string(key));
      after = whitespace(after);
      if (peek_is(after, ':')) {
        Value item;
        after = value(whitespace(after + 1), depth + 1, item);
        if (after != nullptr) builder_.push(out, std::move(item));
      } else {
        after = fail(after, ErrorKind::Char);
      }
      if (after == nullptr) builder_.truncate(out, mark);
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
          out = builder_.boolean(b);
          return q;
        }
        return identifier_value(p, out);
      }
      case '"':
      case '\'':
      {
        std::string_view text;
        if (const char* q = string(p, text)) {
          out = builder_.string(text);
          return q;
        }
        return fail(p, ErrorKind::OneOf);
      }
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': {
        double x = 0;
        if (const char* q = number(p, x)) {
          out = builder_.number(x);
          return q;
        }
        return fail(p, ErrorKind::OneOf);
      }
      case 'N':
        if (const char* q = none(p)) {
          out = builder_.empty();
          return q;
        }
        return identifier_value(p, out);
      case '[':
      case '{':
        if (depth < kMaxNestingDepth) {
          List items{};
          if (const char* q = *p == '[' ? list(p, depth, items) : dict(p, depth, items)) {
            out = builder_.list(std::move(items));
            return q;
          }
        }
        return fail(p, ErrorKind::OneOf);
      default:
        return identifier_value(p, out);
    }
  }

  // identifier ws* '=' ws* value, added to arguments on success.
  const char* kwarg(const char* p, Arguments& arguments) {
    const char* name_end = identifier(p);
    if (name_end == nullptr) return nullptr;
    const char* q = whitespace(name_end);
    if (!peek_is(q, '=')) return fail(q, ErrorKind::Char);
    Value item;
    q = value(whitespace(q + 1), 0, item);
    if (q != nullptr) builder_.add_argument(arguments, view(p, name_end), std::move(item));
    return q;
  }

  // identifier '(' (ws* kwarg (ws* ',' ws* kwarg)*)? ws* ')', appended to out.
  const char* function_call(const char* p, Calls& out) {
    const char* name_end = identifier(p);
    if (name_end == nullptr) return nullptr;
    if (!peek_is(name_end, '(')) return fail(name_end, ErrorKind::Char);
    Arguments arguments{};
    const char* q = separated(name_end + 1, [&](const char* at) { return kwarg(whitespace(at), arguments); });
    q = whitespace(q);
    if (!peek_is(q, ')')) return fail(q, ErrorKind::Char);
    builder_.add_call(out, view(p, name_end), std::move(arguments));
    return q + 1;
  }

  // '[' (ws* call (ws* ',' ws* call)*)? ws* ']'. On failure out may hold
  // the calls read before the failure; the caller drops them.
  const char* call_list(const char* p, Calls& out) {
    if (!peek_is(p, '[')) return fail(p, ErrorKind::Char);
    const char* q = separated(p + 1, [&](const char* at) { return function_call(whitespace(at), out); });
    q = whitespace(q);
    if (!peek_is(q, ']')) return fail(q, ErrorKind::Char);
    return q + 1;
  }

  // marker call_list end_marker | call_list, anchored at p. On failure out
  // holds what it held before.
  const char* python_nom(const char* p, Calls& out) {
    const std::size_t before = builder_.size(out);
    if (word_at(p, kStartMarker)) {
      const char* q = call_list(p + kStartMarker.size(), out);
      if (q != nullptr && word_at(q, kEndMarker)) return q + kEndMarker.size();
      // What the marked form read is discarded.
      builder_.truncate(out, before);
    }
    const char* q = call_list(p, out);
    if (q == nullptr) builder_.truncate(out, before);
    return q;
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
    if (q != nullptr) out = builder_.identifier(view(p, q));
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

  // One quote form of a string: quote body quote; out is the body itself, or
  // its decoded text in scratch_ when it holds escapes.
  template <unsigned char kEscapable>
  const char* string_form(const char* p, char quote, std::string_view& out) {
    if (!peek_is(p, quote)) return fail(p, ErrorKind::Char);
    const char* const body = p + 1;
    const char* q = find_quote_or_backslash(body, end_, quote);
    if (q != end_ && *q == quote) {
      out = view(body, q);
      return q + 1;
    }
    // An escape (or the end): from here the body is decoded as it is read.
    std::size_t written = static_cast<std::size_t>(q - body);
    scratch_.resize(std::max<std::size_t>(2 * written + 16, 64));
    std::memcpy(scratch_.data(), body, written);
    for (;;) {
      // Copy ordinary bytes a word at a time up to the next quote or
      // backslash; the buffer always has a word of room past `written`.
      while (end_ - q >= 8) {
        if (scratch_.size() - written < 8) scratch_.resize(2 * scratch_.size());
        std::memcpy(scratch_.data() + written, q, 8);
        const std::uint64_t hits = quote_or_backslash_bytes(load_word(q), quote);
        if (hits == 0) {
          q += 8;
          written += 8;
          continue;
        }
        const auto offset = static_cast<std::size_t>(std::countr_zero(hits) >> 3);
        q += offset;
        written += offset;
        break;
      }
      if (end_ - q < 8) {
        if (scratch_.size() - written < 8) scratch_.resize(2 * scratch_.size());
        while (q != end_ && *q != quote && *q != '\\') scratch_[written++] = *q++;
      }
      if (q == end_) {
        reached_end = true;
        return fail(q, ErrorKind::Char);
      }
      if (*q == quote) break;
      if (q + 1 == end_) {
        reached_end = true;
        return fail(q, ErrorKind::Escaped);
      }
      const char escaped = q[1];
      if (!has_class(escaped, kEscapable)) return fail(q + 1, ErrorKind::OneOf);
      scratch_[written++] = escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped == 't' ? '\t' : escaped;
      q += 2;
    }
    out = std::string_view(scratch_.data(), written);
    return q + 1;
  }

  // Marks, in the high bit of each byte, the bytes of word that are the quote
  // or a backslash; the lowest mark is exact (a borrow can only mark bytes
  // above a true match).
  static std::uint64_t quote_or_backslash_bytes(std::uint64_t word, char quote) noexcept {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    const std::uint64_t a = word ^ (kOnes * static_cast<unsigned char>(quote));
    const std::uint64_t b = word ^ (kOnes * static_cast<unsigned char>('\\'));
    return (((a - kOnes) & ~a) | ((b - kOnes) & ~b)) & kHighs;
  }

  // The first byte in [p, end) that is the quote or a backslash, or end.
  // Eight bytes at a time: a string body is mostly ordinary text.
  static const char* find_quote_or_backslash(const char* p, const char* end, char quote) noexcept {
    while (end - p >= 8) {
      const std::uint64_t hits = quote_or_backslash_bytes(load_word(p), quote);
      if (hits != 0) return p + (std::countr_zero(hits) >> 3);
      p += 8;
    }
    while (p != end && *p != quote && *p != '\\') ++p;
    return p;
  }

  const char* end_;
  Builder& builder_;
  std::string scratch_;
  const char* fail_at_ = nullptr;
  ErrorKind fail_code_ = ErrorKind::Char;
};

// The search of text from byte offset `from` for call lists, appending the
// calls of every list read to `calls`; see search_call_lists.
template <class Builder>
std::size_t search(std::string_view text, std::size_t from, Builder& builder, typename Builder::Calls& calls) {
  const std::size_t size = text.size();
  std::size_t position = from;
  std::size_t settled = std::string_view::npos;
  // The next '[' and the next start marker at or after `position`, each found
  // once and kept until the search passes it, so that no candidate makes the
  // search scan the rest of the text again.
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t next_bracket = position;
  std::size_t next_marker = position;
  bool bracket_known = false;
  bool marker_known = false;
  Grammar<Builder> reader(text, builder);
  while (position < size) {
    if (!bracket_known || (next_bracket != kNone && next_bracket < position)) {
      const void* found = std::memchr(text.data() + position, '[', size - position);
      next_bracket = found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : kNone;
      bracket_known = true;
    }
    if (!marker_known || (next_marker != kNone && next_marker < position)) {
      next_marker = text.find(kStartMarker, position);
      marker_known = true;
    }
    const std::size_t candidate = next_bracket < next_marker ? next_bracket : next_marker;
    if (candidate == kNone) {
      // No '[' and no whole start marker from here on: more text can add a
      // candidate only after the end, or at a start marker the end cut short.
      const std::size_t cut_marker = kStartMarker.size() - 1;
      if (size - position > cut_marker) position = size - cut_marker;
      break;
    }
    reader.reached_end = false;
    const char* end = reader.python_nom(text.data() + candidate, calls);
    if (reader.reached_end && settled == std::string_view::npos) settled = candidate;
    if (end != nullptr) {
      position = static_cast<std::size_t>(end - text.data());
    } else {
      if (candidate + 1 == size) break;
      position = candidate + 1;
    }
  }
  // With no unsettled candidate, everything before the search's stopping
  // point is settled: later text can only add candidates after it.
  return settled != std::string_view::npos ? settled : (position < size ? position : size);
}

}  // namespace backend::nom_parser::grammar
