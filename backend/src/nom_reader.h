// The combinator grammar as one resumable reader, a template over what it
// builds, so that the call model, the Python binding and the streaming state
// share one set of rules.
//
// The rules are those of a recursive-descent grammar of ordered alternatives,
// read here by an explicit machine: the constructs the reading is inside (the
// call list, the call, the lists and braces of a value) are kept as frames
// with the partial results built so far, and the token being read (a name, a
// string, a number, a keyword) as a small scan state. Two things follow.
//
// - No recursion: nesting costs a frame on a vector, never stack, whatever
//   the text.
// - A reading that runs out of text can stop and go on later. Run with
//   `final` false, a reading that needs a byte past the end of the text
//   returns NeedMore and keeps its state; run again over the same text with
//   more appended, it continues where it stopped and ends exactly as a
//   reading of the longer text from the start would. Where a decision needs a
//   few bytes of look-ahead (a keyword, a marker, a character's encoding) it
//   is made again from the start of those bytes, so a step re-reads at most a
//   marker's length. Run with `final` true, the end of the text is the end of
//   the input and the reading always ends.
//
// Why no backtracking is needed: the grammar's alternatives are told apart by
// their first character, apart from the keywords (True, False, None: a few
// bytes of look-ahead, then a name) and the marked form of a call list (which
// fails the whole candidate when it fails, since the bare form cannot start
// with '<'). And a failing element of a separated list never lets the list
// succeed: after a comma the closer is then expected at the comma, and the
// first element fails at its first character exactly when the closer stands
// there. So a failure inside a construct decides the construct at once.
//
// How the machine is laid out: one step per construct (the call list's
// opening and its end marker, a call's head, an argument's head, a value
// chosen by its first character, a keyword, a name, a string, a brace
// entry's key and colon, a number, what follows an element), each a member
// function with the grammar it reads. A step reads its construct from the
// position it is given; where the text runs out it suspends in the state
// that names the part it stopped in, and resumed there it reads on from that
// part. Steps do not call one another: a step ends by naming the state to go
// on in, and run() calls the step of that state. What depends on the
// constructs open (where a value goes, what closes, how far a failure
// reaches) is decided by the outcome helpers, shared by all steps. A new
// form of the grammar is a step and its states, and the case of value() that
// chooses it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "bounds.h"
#include "builder.h"
#include "markers.h"
#include "nom_failure.h"
#include "nom_string_body.h"
#include "number_text.h"
#include "unicode.h"
#include "utf8.h"

namespace backend::nom_parser::grammar {

enum CharClass : unsigned char {
  kWhitespace = 1 << 0,
  kIdentStart = 1 << 1,
  kIdentContinue = 1 << 2,
  kDigit = 1 << 3,
};

constexpr std::array<unsigned char, 256> make_classes() {
  std::array<unsigned char, 256> table{};
  auto add = [&](unsigned char c, unsigned char bits) { table[c] = static_cast<unsigned char>(table[c] | bits); };
  for (char c : {' ', '\t', '\n', '\r'}) add(static_cast<unsigned char>(c), kWhitespace);
  for (int c = 'a'; c <= 'z'; ++c) add(static_cast<unsigned char>(c), kIdentStart | kIdentContinue);
  for (int c = 'A'; c <= 'Z'; ++c) add(static_cast<unsigned char>(c), kIdentStart | kIdentContinue);
  add('_', kIdentStart | kIdentContinue);
  for (int c = '0'; c <= '9'; ++c) add(static_cast<unsigned char>(c), kDigit | kIdentContinue);
  return table;
}

inline constexpr std::array<unsigned char, 256> kClasses = make_classes();

inline bool has_class(char c, unsigned char bits) noexcept {
  return (kClasses[static_cast<unsigned char>(c)] & bits) != 0;
}

// Whether [p, end) is the start of a UTF-8 sequence cut short: a lead byte
// followed by fewer continuation bytes than it announces. More text may make
// such bytes a character; any other invalid bytes stay invalid.
inline bool is_cut_character(const char* p, const char* end) noexcept {
  const auto lead = static_cast<unsigned char>(*p);
  const std::ptrdiff_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (lead < 0xC2 || lead > 0xF4 || end - p >= length) return false;
  for (const char* q = p + 1; q != end; ++q) {
    if ((static_cast<unsigned char>(*q) & 0xC0) != 0x80) return false;
  }
  return true;
}

// The rule a reading starts with; the public entries of the grammar.
enum class Rule : std::uint8_t {
  PythonNom,     // start_marker call_list end_marker | call_list
  CallList,      // '[' (ws* call (ws* ',' ws* call)*)? ws* ']'
  FunctionCall,  // identifier '(' (ws* kwarg (ws* ',' ws* kwarg)*)? ws* ')'
  Kwarg,         // identifier ws* '=' ws* value
  Value,         // bool | string | number | None | list | dict | identifier
  List,          // '[' (ws* value (ws* ',' ws* value)*)? ws* ']'
  Dict,          // '{' (entry (ws* ',' entry)*)? ws* '}', entry = ws* string ws* ':' ws* value
  Identifier,    // [A-Za-z_] (ASCII alphanumeric, '_', non-ASCII Alphabetic or Nd/Nl/No)*
  String,        // '"' body '"' | "'" body "'", escapes decoded
  Number,        // '-'? digit+ ('.' digit+)? ([eE] [+-]? digit+)?
  Bool,          // "True" | "False"
  None,          // "None"
};

enum class Status : std::uint8_t { Done, Failed, NeedMore };

// The reader builds with a GrammarBuilder (internal/builder.h). Names and
// texts are kept as positions until the rule that owns them succeeds, so a
// failing reading builds no name. A builder may throw; the reader holds what
// it builds in values that release it, and may be begun again afterwards.
template <GrammarBuilder Builder>
class Reader {
 public:
  using Value = typename Builder::Value;
  using List = typename Builder::List;
  using Arguments = typename Builder::Arguments;
  using Calls = typename Builder::Calls;

  explicit Reader(Builder& builder) noexcept : builder_(builder) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Begins a reading of `rule` at byte offset `at`. The calls read go to
  // `calls` (required for PythonNom, CallList and FunctionCall), appended
  // there; a failed call list takes them out again. `depth` is how many lists
  // and braces enclose a Value, List or Dict read on its own.
  void begin(Rule rule, std::size_t at, Calls* calls = nullptr, int depth = 0) {
    rule_ = rule;
    start_ = at;
    pos_ = at;
    list_.start = at;
    calls_ = calls;
    depth_base_ = depth;
    marked_ = false;
    call_open_ = false;
    values_.clear();
    value_ = Value{};
    arguments_ = Arguments{};
    call_arguments_ = Arguments{};
    token_ = at;
    set_innermost();
    switch (rule) {
      case Rule::PythonNom: state_ = kMarkerOpen; break;
      case Rule::CallList: state_ = kListOpen; break;
      case Rule::FunctionCall: state_ = kCallHead; break;
      case Rule::Kwarg: state_ = kArgHead; break;
      case Rule::Value: state_ = kValue; break;
      case Rule::List:
      case Rule::Dict: state_ = kOpenValue; break;
      case Rule::Identifier: state_ = kIdentifierHead; break;
      case Rule::String:
        state_ = kStringOpen;
        key_ = false;
        break;
      case Rule::Number: state_ = kNumber; break;
      case Rule::Bool:
      case Rule::None: state_ = kWord; break;
    }
  }

  // Releases the memory a reading holds; the reader must be begun again.
  void release() noexcept {
    values_ = std::vector<ValueFrame>{};
    value_ = Value{};
    arguments_ = Arguments{};
    call_arguments_ = Arguments{};
    body_.release();
  }

  // Reads on over text, which holds the text of the earlier runs of this
  // reading unchanged, possibly with more appended.
  Status run(std::string_view text, bool final);

  // After Done: the offset right after the match, and what the rule built
  // (the value of Value, List, Dict and the scalar rules; the one argument of
  // Kwarg, in arguments()).
  std::size_t end() const noexcept { return pos_; }
  Value& value() noexcept { return value_; }
  Arguments& arguments() noexcept { return arguments_; }
  // Where the reading began, and (once read) where its call list's '['
  // stands: past the start marker when it is read in the marked form.
  std::size_t start() const noexcept { return start_; }
  std::size_t list_start() const noexcept { return list_.start; }
  // While the reading is suspended inside a string (a value or a key): its
  // text decoded so far, an escape cut short left out. Valid until the next
  // run or begin.
  std::optional<std::string_view> open_string() const noexcept {
    if (state_ != kString) return std::nullopt;
    return body_.text(at(token_) + 1, at(pos_));
  }
  // After Failed: the failure record of the rule begun, as an offset.
  std::size_t failure_at() const noexcept { return fail_at_; }
  ErrorKind failure_code() const noexcept { return fail_code_; }

 private:
  // Where a reading stands: the step that reads on (named first), and the
  // part of its construct it is at. A step's states follow one another in
  // reading order, which the step relies on: entered at a part, it reads the
  // parts from there on.
  enum State : std::uint8_t {
    kMarkerOpen,            // list_open: the start marker, or the bare form's '['
    kListOpen,              // list_open: the call list's '['
    kMarkerClose,           // marker_close: the end marker right after the marked list's ']'
    kCallStart,             // call_head: ws, then a call of the call list
    kCallHead,              // call_head: the first character of the call's name
    kCallName,              // call_head: the rest of the name
    kCallParen,             // call_head: '(' right after the name
    kArgStart,              // argument_head: ws, then an argument of the call
    kArgHead,               // argument_head: the first character of the argument's name
    kArgName,               // argument_head: the rest of the name
    kArgEquals,             // argument_head: ws, '='
    kArgValue,              // argument_head: ws, then the argument's value
    kItemStart,             // item_start: ws, then an item of a list
    kValue,                 // value: a value, chosen by its first character
    kWord,                  // word: True, False or None, else a name
    kIdentifierHead,        // identifier: the first character of a name as a value
    kIdentifier,            // identifier: the rest of the name
    kKeyStart,              // entry_key: ws, then the key of a brace entry
    kStringOpen,            // quoted_string: the opening quote
    kString,                // quoted_string: the body and the closing quote
    kKeyColon,              // entry_colon: ws, ':'
    kKeyValue,              // entry_colon: ws, then the value of a brace entry
    kNumber,                // number: the sign
    kNumberDigits,          // number: the integer digits
    kNumberPoint,           // number: '.' after them
    kNumberFraction,        // number: the fraction's digits
    kNumberExponent,        // number: 'e' or 'E'
    kNumberExponentSign,    // number: the exponent's sign
    kNumberExponentDigits,  // number: the exponent's digits
    kOpenValue,             // open_alone: '[' or '{' of a list or dict read on its own
    kAfter,                 // after: ws, then ',' or the closer of the innermost construct
  };

  // What a step leaves the machine to do. Done, Failed and NeedMore end the
  // run with that status. Next goes on in state_ from the position the step
  // left; Moved goes on in state_ from pos_, where an outcome helper put the
  // reading.
  enum class Flow : std::uint8_t {
    Done = static_cast<std::uint8_t>(Status::Done),
    Failed = static_cast<std::uint8_t>(Status::Failed),
    NeedMore = static_cast<std::uint8_t>(Status::NeedMore),
    Next,
    Moved,
  };

  // An open construct: where it began, where its current element began (past
  // white space), whether that is its first element, and its last comma.
  struct Construct {
    std::size_t start = 0;
    std::size_t element = 0;
    std::size_t comma = 0;
    bool first = true;
  };

  // A list or brace literal being read, with its elements so far.
  struct ValueFrame {
    Construct construct;
    bool dict = false;
    List items{};
  };

  enum class Innermost : std::uint8_t { Value, Call, Outside };

  // Keeps the facts about the innermost open construct at hand: its kind,
  // its record, its closer and the state that reads its next element.
  // "Outside" is the call list, when one is open, or nothing (a value or an
  // argument read on its own).
  void set_innermost() noexcept {
    if (!values_.empty()) {
      ValueFrame& frame = values_.back();
      inner_ = Innermost::Value;
      top_ = &frame.construct;
      closer_ = frame.dict ? '}' : ']';
      next_element_ = frame.dict ? kKeyStart : kItemStart;
    } else if (call_open_) {
      inner_ = Innermost::Call;
      top_ = &call_;
      closer_ = ')';
      next_element_ = kArgStart;
    } else {
      inner_ = Innermost::Outside;
      top_ = &list_;
      closer_ = ']';
      next_element_ = kCallStart;
    }
  }

  std::size_t offset(const char* p) const noexcept { return static_cast<std::size_t>(p - base_); }
  const char* at(std::size_t offset) const noexcept { return base_ + offset; }
  std::string_view view(std::size_t from, std::size_t to) const noexcept { return {base_ + from, to - from}; }

  // The ends of a step.
  Flow next(State state) noexcept {
    state_ = state;
    return Flow::Next;
  }
  Flow moved(State state, const char* p) noexcept {
    state_ = state;
    pos_ = offset(p);
    return Flow::Moved;
  }
  // Stops in `state` at p until more text comes.
  Flow suspend(State state, const char* p) noexcept {
    state_ = state;
    pos_ = offset(p);
    return Flow::NeedMore;
  }
  Flow done(const char* p) noexcept {
    pos_ = offset(p);
    return Flow::Done;
  }
  Flow failed(std::size_t where, ErrorKind code) noexcept {
    fail_at_ = where;
    fail_code_ = code;
    return Flow::Failed;
  }

  [[gnu::always_inline]] const char* skip_whitespace(const char* p) const noexcept {
    while (p != end_ && has_class(*p, kWhitespace)) ++p;
    return p;
  }

  // Whether the text at p begins with word: 1 yes, 0 no, -1 not yet known
  // (the text ends inside a prefix of the word and more may follow).
  int word_at(const char* p, std::string_view word) const noexcept {
    const auto left = static_cast<std::size_t>(end_ - p);
    if (left >= word.size()) return std::memcmp(p, word.data(), word.size()) == 0 ? 1 : 0;
    return !final_ && word.starts_with(std::string_view(p, left)) ? -1 : 0;
  }

  // Moves p past the continuation characters of a name. False when the text
  // may yet continue the name (p is then where to go on). Inline for ASCII;
  // the rest of a name from a non-ASCII character on is read out of line.
  [[gnu::always_inline]] bool identifier_end(const char*& p) const noexcept {
    while (p != end_ && has_class(*p, kIdentContinue)) ++p;
    if (p == end_) return final_;
    if (static_cast<unsigned char>(*p) < 0x80) return true;
    const NameEnd rest = non_ascii_name_end(p);
    p = rest.end;
    return rest.ended;
  }

  // Where a name ends, and whether it does (false: the text may yet continue
  // it, and `end` is where to go on).
  struct NameEnd {
    const char* end;
    bool ended;
  };

  // The end of a name from the non-ASCII byte at p on.
  [[gnu::noinline]] NameEnd non_ascii_name_end(const char* p) const noexcept {
    for (;;) {
      const utf8::Decoded decoded = utf8::decode(std::string_view(p, static_cast<std::size_t>(end_ - p)), 0);
      if (!decoded.valid) return {p, final_ || !is_cut_character(p, end_)};
      if (!unicode::is_alphabetic(decoded.code_point) && !unicode::is_numeric(decoded.code_point)) return {p, true};
      p += decoded.length;
      while (p != end_ && has_class(*p, kIdentContinue)) ++p;
      if (p == end_) return {p, final_};
      if (static_cast<unsigned char>(*p) < 0x80) return {p, true};
    }
  }

  // Moves p past a run of ASCII digits. False when the text may yet continue
  // the run.
  [[gnu::always_inline]] bool digits_end(const char*& p) const noexcept {
    while (p != end_ && has_class(*p, kDigit)) ++p;
    return p != end_ || final_;
  }

  // A list value, or a brace literal's flattened pairs: a list to the call
  // model, an object to a builder that tells them apart (BraceBuilder).
  Value make_list(List&& items, bool dict) {
    if constexpr (DictHook<Builder>) {
      if (dict) return builder_.dict(std::move(items));
    }
    return builder_.list(std::move(items));
  }

  // --- The steps ---------------------------------------------------------
  //
  // Each reads from p and leaves p where it stopped. A step of several parts
  // reads them from the one its state names on: its first part, or the part
  // a reading suspended in (the parts before it were read by an earlier
  // run). Forced inline into the dispatcher, once each, so that p stays in a
  // register of the machine's loop. A copy per state would have saved a few
  // tests of the state, at the price of code that crowds out the inlining in
  // the rest of the includer.

  // start_marker? '[': a call list up to its first call, marked when it
  // starts with the start marker; stops after the '['.
  [[gnu::always_inline]] Flow list_open(const char*& p) {
    const State from = state_;
    if (from == kMarkerOpen) {
      const int marker = word_at(p, kStartMarker);
      if (marker < 0) return suspend(kMarkerOpen, p);
      if (marker > 0) {
        marked_ = true;
        p += kStartMarker.size();
      }
    }
    if (p == end_ && !final_) return suspend(kListOpen, p);
    if (p == end_ || *p != '[') return failed(marked_ ? start_ : offset(p), ErrorKind::Char);
    list_ = Construct{offset(p), 0, 0, true};
    calls_mark_ = builder_.size(*calls_);
    ++p;
    return next(kCallStart);
  }

  // end_marker, right after a marked list's ']': the reading ends after it,
  // or fails with its calls taken back.
  [[gnu::always_inline]] Flow marker_close(const char*& p) {
    const int marker = word_at(p, kEndMarker);
    if (marker < 0) return suspend(kMarkerClose, p);
    if (marker == 0) {
      builder_.truncate(*calls_, calls_mark_);
      return failed(start_, ErrorKind::Char);
    }
    return done(p + kEndMarker.size());
  }

  // ws* identifier '(': a call up to its arguments; stops after the '('.
  [[gnu::always_inline]] Flow call_head(const char*& p) {
    const State from = state_;
    if (from == kCallStart) {
      p = skip_whitespace(p);
      if (p == end_ && !final_) return suspend(kCallStart, p);
      list_.element = offset(p);
    }
    if (from <= kCallHead) {
      if (p == end_ && !final_) return suspend(kCallHead, p);
      if (p == end_ || !has_class(*p, kIdentStart)) {
        if (rule_ == Rule::FunctionCall) return failed(offset(p), ErrorKind::OneOf);
        return fail_element();
      }
      token_ = offset(p);
      ++p;
    }
    if (from <= kCallName) {
      if (!identifier_end(p)) return suspend(kCallName, p);
      name_start_ = token_;
      name_end_ = offset(p);
    }
    if (p == end_ && !final_) return suspend(kCallParen, p);
    if (p == end_ || *p != '(') {
      if (rule_ == Rule::FunctionCall) return failed(offset(p), ErrorKind::Char);
      return fail_element();
    }
    call_open_ = true;
    call_ = Construct{name_start_, 0, 0, true};
    set_innermost();
    if constexpr (OpeningHooks<Builder>) builder_.open_call(*calls_, view(name_start_, name_end_));
    ++p;
    return next(kArgStart);
  }

  // ws* identifier ws* '=' ws*: an argument up to its value; stops at the
  // value's first character.
  [[gnu::always_inline]] Flow argument_head(const char*& p) {
    const State from = state_;
    if (from == kArgStart) {
      p = skip_whitespace(p);
      if (p == end_ && !final_) return suspend(kArgStart, p);
      call_.element = offset(p);
    }
    if (from <= kArgHead) {
      if (p == end_ && !final_) return suspend(kArgHead, p);
      if (p == end_ || !has_class(*p, kIdentStart)) {
        if (inner_ == Innermost::Outside) return failed(offset(p), ErrorKind::OneOf);  // read on its own
        return fail_element();
      }
      token_ = offset(p);
      ++p;
    }
    if (from <= kArgName) {
      if (!identifier_end(p)) return suspend(kArgName, p);
      arg_start_ = token_;
      arg_end_ = offset(p);
    }
    if (from <= kArgEquals) {
      p = skip_whitespace(p);
      if (p == end_ && !final_) return suspend(kArgEquals, p);
      if (p == end_ || *p != '=') {
        if (inner_ == Innermost::Outside) return failed(offset(p), ErrorKind::Char);
        return fail_element();
      }
      ++p;
    }
    p = skip_whitespace(p);
    if (p == end_ && !final_) return suspend(kArgValue, p);
    if constexpr (OpeningHooks<Builder>) {
      if (inner_ == Innermost::Call) builder_.open_argument(call_arguments_, view(arg_start_, arg_end_));
    }
    return next(kValue);
  }

  // ws*: a list item up to its value; stops at the value's first character.
  [[gnu::always_inline]] Flow item_start(const char*& p) {
    p = skip_whitespace(p);
    if (p == end_ && !final_) return suspend(kItemStart, p);
    top_->element = offset(p);
    return next(kValue);
  }

  // bool | string | number | None | list | dict | identifier, told apart by
  // the first character: opens a list or brace literal, or stops at that
  // character for the step that reads the rest.
  [[gnu::always_inline]] Flow value(const char*& p) {
    token_ = offset(p);
    if (p == end_) {
      if (!final_) return suspend(kValue, p);
      return fail_value(token_);
    }
    switch (*p) {
      case 'T':
      case 'F':
      case 'N': return next(kWord);
      case '"':
      case '\'': key_ = false; return next(kStringOpen);
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': return next(kNumber);
      case '[':
      case '{':
        if (depth_base_ + static_cast<int>(values_.size()) >= kMaxNestingDepth) return fail_value(token_);
        return open_value(p);
      default: return next(kIdentifierHead);
    }
  }

  // "True" | "False" | "None" (those the rule begun allows), else a name: p
  // is at the word's first character, and stays there for the name.
  [[gnu::always_inline]] Flow word(const char*& p) {
    const char first = p == end_ ? '\0' : *p;
    std::string_view keyword;
    if (first == 'T' && rule_ != Rule::None) keyword = "True";
    if (first == 'F' && rule_ != Rule::None) keyword = "False";
    if (first == 'N' && rule_ != Rule::Bool) keyword = "None";
    const int match = keyword.empty() ? (p == end_ && !final_ ? -1 : 0) : word_at(p, keyword);
    if (match < 0) return suspend(kWord, p);
    if (match > 0) return deliver(first == 'N' ? builder_.empty() : builder_.boolean(first == 'T'), p + keyword.size());
    if (rule_ == Rule::Bool || rule_ == Rule::None) return failed(token_, ErrorKind::Tag);
    return next(kIdentifierHead);
  }

  // identifier, as a value: [A-Za-z_] and its continuation; stops after the
  // name.
  [[gnu::always_inline]] Flow identifier(const char*& p) {
    const State from = state_;
    if (from == kIdentifierHead) {
      if (p == end_ && !final_) return suspend(kIdentifierHead, p);
      if (p == end_ || !has_class(*p, kIdentStart)) return fail_value(token_);
      ++p;
    }
    if (!identifier_end(p)) return suspend(kIdentifier, p);
    return deliver(builder_.identifier(view(token_, offset(p))), p);
  }

  // ws*: a brace entry up to its key, a string; stops at the key's quote.
  [[gnu::always_inline]] Flow entry_key(const char*& p) {
    p = skip_whitespace(p);
    if (p == end_ && !final_) return suspend(kKeyStart, p);
    top_->element = offset(p);
    key_ = true;
    return next(kStringOpen);
  }

  // '"' body '"' | "'" body "'", escapes decoded: a string value, or a brace
  // entry's key (key_); stops after the closing quote.
  [[gnu::always_inline]] Flow quoted_string(const char*& p) {
    const State from = state_;
    if (from == kStringOpen) {
      token_ = offset(p);
      if (p == end_ && !final_) return suspend(kStringOpen, p);
      if (p == end_ || (*p != '"' && *p != '\'')) {
        if (rule_ == Rule::String) return failed(token_, ErrorKind::Char);
        return fail_value(token_);
      }
      body_.begin(*p);
      ++p;
    }
    const char* const body = at(token_ + 1);
    p = body_.scan(body, p, end_, final_);
    if (body_.outcome() == StringBody::Outcome::More) return suspend(kString, p);
    if (body_.outcome() == StringBody::Outcome::Failed) {
      if (rule_ != Rule::String) return fail_value(token_);
      // The single-quoted form is the last alternative: its failure stands.
      if (body_.quote() == '\'') return failed(offset(p), body_.failure_code());
      return failed(token_, ErrorKind::Char);
    }
    const std::string_view text = body_.text(body, p);
    ++p;
    if (!key_) return deliver(builder_.string(text), p);
    if constexpr (OpeningHooks<Builder>) {
      builder_.push(values_.back().items, builder_.key(text));
    } else {
      builder_.push(values_.back().items, builder_.string(text));
    }
    return next(kKeyColon);
  }

  // ws* ':' ws*: a brace entry after its key, up to its value; stops at the
  // value's first character.
  [[gnu::always_inline]] Flow entry_colon(const char*& p) {
    const State from = state_;
    if (from == kKeyColon) {
      p = skip_whitespace(p);
      if (p == end_ && !final_) return suspend(kKeyColon, p);
      if (p == end_ || *p != ':') return fail_element();
      ++p;
    }
    p = skip_whitespace(p);
    if (p == end_ && !final_) return suspend(kKeyValue, p);
    return next(kValue);
  }

  // '-'? digit+ ('.' digit+)? ([eE] [+-]? digit+)?: the longest number at
  // token_; stops after it. A part begun and not completed ("1." or "1e") is
  // not the number's: mark_ is where the number ends then, and run_ is where
  // the digit run being read began.
  [[gnu::always_inline]] Flow number(const char*& p) {
    const State from = state_;
    if (from == kNumber) {
      if (p == end_ && !final_) return suspend(kNumber, p);
      if (p != end_ && *p == '-') ++p;
      run_ = offset(p);
    }
    if (from <= kNumberDigits) {
      if (!digits_end(p)) return suspend(kNumberDigits, p);
      if (p == at(run_)) {
        if (rule_ == Rule::Number) return failed(run_, ErrorKind::Digit);
        return fail_value(token_);
      }
    }
    bool fraction = from == kNumberFraction;
    if (from <= kNumberPoint) {
      if (p == end_) {
        if (!final_) return suspend(kNumberPoint, p);
        return number_read(p);
      }
      if (*p == '.') {
        mark_ = offset(p);
        ++p;
        run_ = offset(p);
        fraction = true;
      }
    }
    if (from <= kNumberFraction) {
      if (fraction) {
        if (!digits_end(p)) return suspend(kNumberFraction, p);
        if (p == at(run_)) return number_read(at(mark_));  // "1." is the number 1 and a point
      }
    }
    if (from <= kNumberExponent) {
      if (p == end_) {
        if (!final_) return suspend(kNumberExponent, p);
        return number_read(p);
      }
      if (*p != 'e' && *p != 'E') return number_read(p);
      mark_ = offset(p);
      ++p;
    }
    if (from <= kNumberExponentSign) {
      if (p == end_ && !final_) return suspend(kNumberExponentSign, p);
      if (p != end_ && (*p == '+' || *p == '-')) ++p;
      run_ = offset(p);
    }
    if (!digits_end(p)) return suspend(kNumberExponentDigits, p);
    return number_read(p == at(run_) ? at(mark_) : p);  // "1e" is the number 1 and a name
  }

  // The number from token_ to `end` is read.
  Flow number_read(const char* end) {
    const std::string_view literal = view(token_, offset(end));
    if constexpr (NumberLiteralHook<Builder>) {
      return deliver(builder_.number_literal(literal, decimal_to_double(literal)), end);
    } else {
      return deliver(builder_.number(decimal_to_double(literal)), end);
    }
  }

  // '[' | '{', the one the rule begun names: a list or dict read on its own
  // opens.
  [[gnu::always_inline]] Flow open_alone(const char*& p) {
    if (p == end_ && !final_) return suspend(kOpenValue, p);
    if (p == end_ || *p != (rule_ == Rule::List ? '[' : '{')) return failed(offset(p), ErrorKind::Char);
    return open_value(p);
  }

  // ws* (',' | closer): after an element of the innermost construct, the
  // next element (stops after the comma) or the construct's end.
  [[gnu::always_inline]] Flow after(const char*& p) {
    p = skip_whitespace(p);
    if (p == end_ && !final_) return suspend(kAfter, p);
    if (p != end_ && *p == ',') {
      top_->comma = offset(p);
      top_->first = false;
      ++p;
      return next(next_element_);
    }
    if (p != end_ && *p == closer_) return close_innermost(p + 1);
    return fail_innermost(offset(p));
  }

  // The step of the state the reading is in.
  [[gnu::always_inline]] inline Flow step(const char*& p);

  // The outcomes. Each either ends the reading (Done or Failed) or sets the
  // state and position to go on with and returns Moved.
  Flow deliver(Value&& value, const char* p);
  Flow open_value(const char* p);
  Flow close_innermost(const char* p);
  Flow fail_innermost(std::size_t where);
  Flow fail_element();
  Flow fail_value(std::size_t where);
  bool drop_failed(std::size_t where);

  Builder& builder_;
  const char* base_ = nullptr;
  const char* end_ = nullptr;
  bool final_ = true;

  Rule rule_ = Rule::PythonNom;
  State state_ = kMarkerOpen;
  std::size_t start_ = 0;
  std::size_t pos_ = 0;
  Calls* calls_ = nullptr;
  int depth_base_ = 0;
  bool marked_ = false;

  // The call list and the call: at most one of each is open at a time, and
  // at most one argument is being read.
  Construct list_;
  std::size_t calls_mark_ = 0;
  bool call_open_ = false;
  Construct call_;
  std::size_t name_start_ = 0, name_end_ = 0;
  std::size_t arg_start_ = 0, arg_end_ = 0;
  Arguments call_arguments_{};
  // The lists and braces of the value being read, innermost last.
  std::vector<ValueFrame> values_;

  Innermost inner_ = Innermost::Outside;
  Construct* top_ = &list_;
  char closer_ = ']';
  State next_element_ = kCallStart;

  // The token being read: where it began, and for a number the end of its
  // last complete part and the start of its digit run.
  std::size_t token_ = 0;
  std::size_t mark_ = 0;
  std::size_t run_ = 0;
  bool key_ = false;  // the string is a brace entry's key
  StringBody body_;

  Value value_{};
  Arguments arguments_{};
  std::size_t fail_at_ = 0;
  ErrorKind fail_code_ = ErrorKind::Char;
};

// A value has been read; p is right after it.
template <GrammarBuilder Builder>
auto Reader<Builder>::deliver(Value&& value, const char* p) -> Flow {
  switch (inner_) {
    case Innermost::Value: builder_.push(values_.back().items, std::move(value)); break;
    case Innermost::Call: builder_.add_argument(call_arguments_, view(arg_start_, arg_end_), std::move(value)); break;
    case Innermost::Outside:
      // A value or an argument read on its own.
      if (rule_ == Rule::Kwarg) {
        builder_.add_argument(arguments_, view(arg_start_, arg_end_), std::move(value));
      } else {
        value_ = std::move(value);
      }
      return done(p);
  }
  return moved(kAfter, p);
}

// A list or dict opens at p ('[' or '{').
template <GrammarBuilder Builder>
auto Reader<Builder>::open_value(const char* p) -> Flow {
  ValueFrame& frame = values_.emplace_back();
  frame.construct.start = offset(p);
  frame.dict = *p == '{';
  if constexpr (OpeningHooks<Builder>) builder_.open_list(frame.items, frame.dict);
  set_innermost();
  return moved(next_element_, p + 1);
}

// The innermost construct's closer has been read; p is right after it.
template <GrammarBuilder Builder>
auto Reader<Builder>::close_innermost(const char* p) -> Flow {
  switch (inner_) {
    case Innermost::Value: {
      ValueFrame& frame = values_.back();
      Value made = make_list(std::move(frame.items), frame.dict);
      values_.pop_back();
      set_innermost();
      return deliver(std::move(made), p);
    }
    case Innermost::Call:
      builder_.add_call(*calls_, view(name_start_, name_end_), std::move(call_arguments_));
      if constexpr (CallSpanHook<Builder>) {
        builder_.call_span(*calls_, name_start_, offset(p));
      }
      call_arguments_ = Arguments{};
      call_open_ = false;
      set_innermost();
      if (rule_ == Rule::FunctionCall) return done(p);
      return moved(kAfter, p);
    case Innermost::Outside:
      if (marked_) return moved(kMarkerClose, p);
      return done(p);
  }
  return Flow::Failed;
}

// The innermost construct fails: its closer was wanted at `where`.
template <GrammarBuilder Builder>
auto Reader<Builder>::fail_innermost(std::size_t where) -> Flow {
  return drop_failed(where) ? fail_element() : Flow::Failed;
}

// The current element of the innermost construct fails. The construct then
// ends after its last element, where its closer is wanted: at the comma
// before the failed element, or, for a first element, at the element itself,
// which is the closer exactly when the element failed at its first character.
// A construct that fails fails the element it is in, and so on outwards,
// until one closes or the reading fails: a loop, so that a failure deep in a
// value costs no stack.
template <GrammarBuilder Builder>
auto Reader<Builder>::fail_element() -> Flow {
  for (;;) {
    const Construct& construct = *top_;
    std::size_t where = construct.comma;
    if (construct.first) {
      const char* element = at(construct.element);
      if (element != end_ && *element == closer_) return close_innermost(element + 1);
      where = construct.element;
    }
    if (!drop_failed(where)) return Flow::Failed;
  }
}

// The value starting at `where` fails: with it the element or the argument
// it belongs to, or the rule read on its own.
template <GrammarBuilder Builder>
auto Reader<Builder>::fail_value(std::size_t where) -> Flow {
  if (inner_ != Innermost::Outside) return fail_element();
  return failed(where, ErrorKind::OneOf);
}

// Drops the innermost construct, which fails with its closer wanted at
// `where`. True when the element it is in fails in turn; false when the
// reading fails, its failure record set.
template <GrammarBuilder Builder>
bool Reader<Builder>::drop_failed(std::size_t where) {
  switch (inner_) {
    case Innermost::Value: {
      const std::size_t value_start = values_.back().construct.start;
      values_.pop_back();
      set_innermost();
      if (inner_ != Innermost::Outside) return true;
      // A list or dict read on its own reports its own failure.
      if (rule_ == Rule::List || rule_ == Rule::Dict) {
        failed(where, ErrorKind::Char);
      } else {
        failed(value_start, ErrorKind::OneOf);
      }
      return false;
    }
    case Innermost::Call:
      call_open_ = false;
      call_arguments_ = Arguments{};
      set_innermost();
      if (rule_ != Rule::FunctionCall) return true;
      failed(where, ErrorKind::Char);
      return false;
    case Innermost::Outside:
      builder_.truncate(*calls_, calls_mark_);
      // The marked form failing, the bare form fails at the marker's '<'.
      failed(marked_ ? start_ : where, ErrorKind::Char);
      return false;
  }
  return false;
}

template <GrammarBuilder Builder>
auto Reader<Builder>::step(const char*& p) -> Flow {
  switch (state_) {
    case kMarkerOpen:
    case kListOpen: return list_open(p);
    case kMarkerClose: return marker_close(p);
    case kCallStart:
    case kCallHead:
    case kCallName:
    case kCallParen: return call_head(p);
    case kArgStart:
    case kArgHead:
    case kArgName:
    case kArgEquals:
    case kArgValue: return argument_head(p);
    case kItemStart: return item_start(p);
    case kValue: return value(p);
    case kWord: return word(p);
    case kIdentifierHead:
    case kIdentifier: return identifier(p);
    case kKeyStart: return entry_key(p);
    case kStringOpen:
    case kString: return quoted_string(p);
    case kKeyColon:
    case kKeyValue: return entry_colon(p);
    case kNumber:
    case kNumberDigits:
    case kNumberPoint:
    case kNumberFraction:
    case kNumberExponent:
    case kNumberExponentSign:
    case kNumberExponentDigits: return number(p);
    case kOpenValue: return open_alone(p);
    case kAfter: return after(p);
  }
  return Flow::Failed;
}

// The machine: the step of each state in turn, until one ends the run.
template <GrammarBuilder Builder>
Status Reader<Builder>::run(std::string_view text, bool final) {
  base_ = text.data();
  end_ = base_ + text.size();
  final_ = final;
  const char* p = at(pos_);
  for (;;) {
    const Flow flow = step(p);
    if (flow == Flow::Moved) {
      p = at(pos_);
    } else if (flow != Flow::Next) {
      return static_cast<Status>(flow);
    }
  }
}

}  // namespace backend::nom_parser::grammar
