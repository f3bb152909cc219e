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
//
// The relaxed dialect (syntax.h) is read by the same machine: its forms are
// steps of their own (a Python number, a brace entry read before it is known
// to be a key, the colon or comma after it, the ** of a dict), and cases of
// the grammar's steps that the grammar fails at (a '.' or '-' inside a call's
// name, a '(' or '+' where a value stands, a comma before a closer, a line
// break between calls without brackets). The dialect is a template parameter
// of the reader that those places test: the grammar's reader is compiled
// without them, so that its reading costs what it cost before the dialect
// (as a flag tested at run time it cost up to 10% more instructions on the
// benchmark corpus), at the price of a second instance of the machine.
//
// The relaxed reading of a brace literal: its first element is read as a
// value and held (a key of the form json.dumps writes for a number, True,
// False or None is made from its text when a colon follows); a colon makes
// the literal a dict, a comma or the closer a set. A parenthesis holds its
// first element likewise: without a comma it is that element, with one a
// tuple. Sets and tuples are lists.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bounds.h"
#include "builder.h"
#include "markers.h"
#include "nom_failure.h"
#include "nom_relaxed.h"
#include "nom_string_body.h"
#include "number_text.h"
#include "syntax.h"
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
template <GrammarBuilder Builder, bool kRelaxed = false>
class Reader {
  // A builder that writes in the order of the text follows the relaxed
  // dialect's literals whose kind is decided after they open.
  static_assert(!OpeningHooks<Builder> || UndecidedHooks<Builder>);

 public:
  using Value = typename Builder::Value;
  using List = typename Builder::List;
  using Arguments = typename Builder::Arguments;
  using Calls = typename Builder::Calls;

  // Reads the dialect kRelaxed names (syntax.h) with the syntax's markers.
  static constexpr bool kRelaxedDialect = kRelaxed;
  explicit Reader(Builder& builder, const Markers& markers = kPythonMarkers) noexcept
      : builder_(builder), markers_(markers) {}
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
    if constexpr (kRelaxed) {
      bare_ = false;
      raw_ = false;
    }
    call_open_ = false;
    values_.clear();
    value_ = Value{};
    arguments_ = Arguments{};
    call_arguments_ = Arguments{};
    token_ = at;
    if (relaxed_) {
      held_.clear();
      pending_ = Value{};
    }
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
    held_ = std::vector<Value>{};
    pending_ = Value{};
    key_text_ = std::string{};
    spread_key_ = std::string{};
    number_text_ = std::string{};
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
    return body_.text(at(string_body()), at(pos_));
  }
  // After Failed: the failure record of the rule begun, as an offset.
  std::size_t failure_at() const noexcept { return fail_at_; }
  ErrorKind failure_code() const noexcept { return fail_code_; }

  // After a call list of the search failed in the relaxed dialect: where the
  // search goes on (FailureSkip). A bare list is skipped to where it
  // balances; a marked candidate one byte on, unless its calls without
  // brackets got to the arguments of one: then to its end marker.
  enum class Skip : std::uint8_t { Byte, List, Body };
  Skip failure_skip() const noexcept {
    if (bare_) return committed_ ? Skip::Body : Skip::Byte;
    return marked_ ? Skip::Byte : Skip::List;
  }
  // Where a marked candidate's calls without brackets began.
  std::size_t body_start() const noexcept { return list_.start; }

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
    kArgSpread,             // argument_spread: ws, then the '{' after '**'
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
    kPythonNumber,          // python_number: its first character
    kPythonNumberRest,      // python_number: the part number_part_ names
    kEntryStart,            // entry_start: ws, then an element of a relaxed brace literal in key position
    kAfterKey,              // after_key: ws, then ':', ',' or '}' after a brace element in key position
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

  // What a list, brace or parenthesis being read is. The kinds that build an
  // object have the low bit set. Brace, Paren and Spread are the relaxed
  // dialect's, for a literal whose kind its elements decide: a brace literal
  // before its first element is read (a dict or a set), a parenthesis before
  // its first comma (the element itself or a tuple), the dict after '**'.
  enum class FrameKind : std::uint8_t {
    List = 0,
    Dict = 1,  // the grammar's: string keys
    Set = 2,
    RelaxedDict = 3,
    Tuple = 4,
    Brace = 5,
    Paren = 6,
    Spread = 7,
  };
  static constexpr bool builds_object(FrameKind kind) noexcept { return (static_cast<unsigned>(kind) & 1U) != 0; }

  // A list or brace literal being read, with its elements so far.
  struct ValueFrame {
    Construct construct;
    FrameKind kind = FrameKind::List;
    bool at_value = false;  // a relaxed dict: the element being read is a value, not a key
    bool has_held = false;  // a parenthesis: its first element is held (held_)
    List items{};
  };

  // Where a value read goes: into the innermost list, call or rule read on
  // its own; in the relaxed dialect also held as a brace element that may be
  // a key (Key), as a parenthesis' first element (Paren), or as an argument
  // of the dict after '**' (Spread).
  enum class Innermost : std::uint8_t { Value, Call, Outside, Key, Paren, Spread };

  // What a brace element in key position is, as a key.
  enum class KeyKind : std::uint8_t { String, Number, Word, Other };

  // Keeps the facts about the innermost open construct at hand: its kind,
  // its record, its closer and the state that reads its next element.
  // "Outside" is the call list, when one is open, or nothing (a value or an
  // argument read on its own).
  void set_innermost() noexcept {
    if (!values_.empty()) {
      ValueFrame& frame = values_.back();
      top_ = &frame.construct;
      if (!kRelaxed || frame.kind == FrameKind::List || frame.kind == FrameKind::Dict) {
        const bool dict = frame.kind == FrameKind::Dict;
        inner_ = Innermost::Value;
        closer_ = dict ? '}' : ']';
        next_element_ = dict ? kKeyStart : kItemStart;
      } else {
        set_relaxed_innermost(frame);
      }
    } else if (call_open_) {
      inner_ = Innermost::Call;
      top_ = &call_;
      closer_ = ')';
      next_element_ = kArgStart;
    } else {
      inner_ = Innermost::Outside;
      top_ = &list_;
      // Calls without brackets end at the end marker.
      closer_ = kRelaxed && bare_ && !markers_.end.empty() ? markers_.end.front() : ']';
      next_element_ = kCallStart;
    }
  }

  void set_relaxed_innermost(const ValueFrame& frame) noexcept {
    switch (frame.kind) {
      case FrameKind::Set:
        inner_ = Innermost::Value;
        next_element_ = kItemStart;
        break;
      case FrameKind::Tuple:
      case FrameKind::Paren:
        inner_ = frame.kind == FrameKind::Paren ? Innermost::Paren : Innermost::Value;
        closer_ = ')';
        next_element_ = kItemStart;
        return;
      case FrameKind::Spread:
        inner_ = frame.at_value ? Innermost::Spread : Innermost::Key;
        next_element_ = kEntryStart;
        break;
      default:  // Brace, RelaxedDict
        inner_ = frame.at_value ? Innermost::Value : Innermost::Key;
        next_element_ = kEntryStart;
        break;
    }
    closer_ = '}';
  }

  // Where the body of the string being read begins: past its opening quote
  // (in the relaxed dialect, past its prefix and its one or three quotes).
  std::size_t string_body() const noexcept { return kRelaxed ? body_start_ : token_ + 1; }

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

  // Whether white space before `where` (back to the element before it)
  // holds a line break: between calls without brackets, a separator.
  bool line_break_before(std::size_t where) const noexcept {
    for (std::size_t p = where; p > 0 && is_grammar_space(base_[p - 1]); --p) {
      if (base_[p - 1] == '\n' || base_[p - 1] == '\r') return true;
    }
    return false;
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
      const int marker = word_at(p, markers_.start);
      if (marker < 0) return suspend(kMarkerOpen, p);
      if (marker > 0) {
        marked_ = true;
        p += markers_.start.size();
      }
    }
    if (p == end_ && !final_) return suspend(kListOpen, p);
    if (p == end_ || *p != '[') {
      if (relaxed_ && marked_) return open_body(p);
      return failed(marked_ ? start_ : offset(p), ErrorKind::Char);
    }
    list_ = Construct{offset(p), 0, 0, true};
    calls_mark_ = builder_.size(*calls_);
    ++p;
    return next(kCallStart);
  }

  // The relaxed dialect: after the start marker, calls without brackets,
  // separated by commas or line breaks, up to the end marker.
  Flow open_body(const char* p) {
    bare_ = true;
    committed_ = false;
    list_ = Construct{offset(p), offset(p), 0, true};
    calls_mark_ = builder_.size(*calls_);
    set_innermost();
    return moved(kCallStart, p);
  }

  // end_marker, right after a marked list's ']' (or where calls without
  // brackets end): the reading ends after it, or fails with its calls taken
  // back.
  [[gnu::always_inline]] Flow marker_close(const char*& p) {
    const int marker = word_at(p, markers_.end);
    if (marker < 0) return suspend(kMarkerClose, p);
    if (marker == 0) {
      builder_.truncate(*calls_, calls_mark_);
      return failed(start_, ErrorKind::Char);
    }
    return done(p + markers_.end.size());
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
      if (relaxed_ && p != end_ && (*p == '.' || *p == '-')) return name_joint(p);
      if (rule_ == Rule::FunctionCall) return failed(offset(p), ErrorKind::Char);
      return fail_element();
    }
    call_open_ = true;
    if constexpr (kRelaxed) committed_ = true;
    call_ = Construct{name_start_, 0, 0, true};
    set_innermost();
    if constexpr (OpeningHooks<Builder>) builder_.open_call(*calls_, view(name_start_, name_end_));
    ++p;
    return next(kArgStart);
  }

  // The relaxed dialect: a '.' or '-' at p inside a call's name, which goes on
  // after it ('.' followed by a name's first character, '-' or a run of them
  // by a name's later one); else the call fails there.
  Flow name_joint(const char* p) {
    const char* q = p + 1;
    if (*p == '-') {
      while (q != end_ && *q == '-') ++q;
    }
    if (q == end_) {
      if (!final_) return suspend(kCallName, p);
    } else if (*p == '.' ? has_class(*q, kIdentStart)
                         : has_class(*q, kIdentContinue) || static_cast<unsigned char>(*q) >= 0x80) {
      // A non-ASCII character continues the name if it is a letter or digit:
      // else the name stops after the joint, which fails it.
      return moved(kCallName, static_cast<unsigned char>(*q) >= 0x80 ? q : q + 1);
    }
    if (rule_ == Rule::FunctionCall) return failed(offset(p), ErrorKind::Char);
    return fail_element();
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
        if (relaxed_ && p != end_ && *p == '*') return spread_open(p);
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

  // The relaxed dialect: '**' at p where an argument stands.
  Flow spread_open(const char*& p) {
    if (end_ - p < 2) {
      if (!final_) return suspend(kArgHead, p);
      return fail_element();
    }
    if (p[1] != '*') return fail_element();
    p += 2;
    return next(kArgSpread);
  }

  // ws* '{': after '**', the dict whose entries are arguments; opens it.
  Flow argument_spread(const char*& p) {
    p = skip_whitespace(p);
    if (p == end_ && !final_) return suspend(kArgSpread, p);
    if (p == end_ || *p != '{') return fail_element();
    return open_value(p, FrameKind::Spread);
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
      case '9': return next(relaxed_ ? kPythonNumber : kNumber);
      case '[':
      case '{':
        if (depth_base_ + static_cast<int>(values_.size()) >= kMaxNestingDepth) return fail_value(token_);
        return open_value(p, *p == '[' ? FrameKind::List : relaxed_ ? FrameKind::Brace : FrameKind::Dict);
      case '(':
        if (!relaxed_) return next(kIdentifierHead);
        if (depth_base_ + static_cast<int>(values_.size()) >= kMaxNestingDepth) return fail_value(token_);
        return open_value(p, FrameKind::Paren);
      case '+':
      case '.': return next(relaxed_ ? kPythonNumber : kIdentifierHead);
      case 'r':
      case 'R':
        if (relaxed_) return raw_prefix(p);
        return next(kIdentifierHead);
      default: return next(kIdentifierHead);
    }
  }

  // The relaxed dialect: 'r' or 'R' at p, a raw string's prefix when a quote
  // follows, else a name.
  Flow raw_prefix(const char*& p) {
    if (p + 1 == end_) {
      if (!final_) return suspend(kValue, p);
      return next(kIdentifierHead);
    }
    if (p[1] != '"' && p[1] != '\'') return next(kIdentifierHead);
    raw_ = true;
    key_ = false;
    ++p;
    return next(kStringOpen);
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
      if constexpr (kRelaxed) {
        if (!python_string_open(p)) return suspend(kStringOpen, p);
        body_start_ = offset(p);
      } else {
        body_.begin(*p);
        ++p;
      }
    }
    const char* const body = at(string_body());
    p = body_.scan(body, p, end_, final_);
    if (body_.outcome() == StringBody::Outcome::More) return suspend(kString, p);
    if (body_.outcome() == StringBody::Outcome::Failed) {
      if (rule_ != Rule::String) return fail_value(token_);
      // The single-quoted form is the last alternative: its failure stands.
      if (body_.quote() == '\'') return failed(offset(p), body_.failure_code());
      return failed(token_, ErrorKind::Char);
    }
    const std::string_view text = body_.text(body, p);
    if constexpr (kRelaxed) {
      p += body_.quotes();
    } else {
      ++p;
    }
    if (!key_) return deliver(builder_.string(text), p);
    if constexpr (OpeningHooks<Builder>) {
      builder_.push(values_.back().items, builder_.key(text));
    } else {
      builder_.push(values_.back().items, builder_.string(text));
    }
    return next(kKeyColon);
  }

  // The relaxed dialect's opening of a string at p (its quote, after any
  // prefix): one quote or three, the body's escapes those of a Python string
  // or, after an 'r', none. False when the text ends before the quotes tell.
  bool python_string_open(const char*& p) {
    const char quote = *p;
    bool triple = false;
    if (p + 1 == end_ || (p[1] == quote && p + 2 == end_)) {
      if (!final_) return false;
    } else {
      triple = p[1] == quote && p[2] == quote;
    }
    body_.begin(quote, raw_ ? StringBody::Escapes::Raw : StringBody::Escapes::Python, triple);
    raw_ = false;
    p += triple ? 3 : 1;
    return true;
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

  // The relaxed dialect's number: Python's int and float literals with a sign
  // ('-' or '+'), [+-]? (D+ | D+ '.' D* | '.' D+) ([eE] [+-]? D+)? with '_'
  // between digits, and 0x, 0o, 0b integers; the longest one at token_,
  // stopping after it. mark_ is where the longest complete literal so far
  // ends (kNoMark: none yet), number_part_ the part being read.
  enum class NumberPart : std::uint8_t {
    Sign,
    Lead,
    Zero,
    Integer,
    IntegerScore,
    LeadPoint,
    Point,
    Fraction,
    FractionScore,
    Exponent,
    ExponentSign,
    ExponentDigits,
    ExponentScore,
    BasedStart,
    Based,
    BasedScore,
  };
  static constexpr std::size_t kNoMark = static_cast<std::size_t>(-1);

  bool is_based_digit(char c) const noexcept {
    if (number_base_ == 16) return has_class(c, kDigit) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
    return c >= '0' && c < static_cast<char>('0' + number_base_);
  }

  Flow python_number(const char*& p) {
    if (state_ == kPythonNumber) {
      number_part_ = NumberPart::Sign;
      mark_ = kNoMark;
    }
    for (;;) {
      if (p == end_) {
        if (!final_) return suspend(kPythonNumberRest, p);
        break;
      }
      const char c = *p;
      switch (number_part_) {
        case NumberPart::Sign:
          if (c == '+' || c == '-') ++p;
          number_part_ = NumberPart::Lead;
          continue;
        case NumberPart::Lead:
          if (c == '.') {
            ++p;
            number_part_ = NumberPart::LeadPoint;
            continue;
          }
          if (!has_class(c, kDigit)) break;
          ++p;
          mark_ = offset(p);
          number_part_ = c == '0' ? NumberPart::Zero : NumberPart::Integer;
          continue;
        case NumberPart::Zero:
          if ((c | 0x20) == 'x' || (c | 0x20) == 'o' || (c | 0x20) == 'b') {
            number_base_ = (c | 0x20) == 'x' ? 16 : (c | 0x20) == 'o' ? 8 : 2;
            ++p;
            number_part_ = NumberPart::BasedStart;
            continue;
          }
          number_part_ = NumberPart::Integer;
          continue;
        case NumberPart::Integer:
        case NumberPart::Fraction:
        case NumberPart::ExponentDigits:
          while (p != end_ && has_class(*p, kDigit)) ++p;
          mark_ = offset(p);
          if (p == end_) continue;
          if (*p == '_') {
            number_part_ = number_part_ == NumberPart::Integer    ? NumberPart::IntegerScore
                           : number_part_ == NumberPart::Fraction ? NumberPart::FractionScore
                                                                  : NumberPart::ExponentScore;
            ++p;
            continue;
          }
          if (number_part_ == NumberPart::Integer && *p == '.') {
            ++p;
            mark_ = offset(p);  // "5." is a float
            number_part_ = NumberPart::Point;
            continue;
          }
          if (number_part_ != NumberPart::ExponentDigits && (*p == 'e' || *p == 'E')) {
            ++p;
            number_part_ = NumberPart::Exponent;
            continue;
          }
          break;
        case NumberPart::IntegerScore:
        case NumberPart::FractionScore:
        case NumberPart::ExponentScore:
        case NumberPart::LeadPoint:
          if (!has_class(c, kDigit)) break;
          number_part_ = number_part_ == NumberPart::IntegerScore    ? NumberPart::Integer
                         : number_part_ == NumberPart::ExponentScore ? NumberPart::ExponentDigits
                                                                     : NumberPart::Fraction;
          continue;
        case NumberPart::Point:
          if (has_class(c, kDigit)) {
            number_part_ = NumberPart::Fraction;
            continue;
          }
          if (c != 'e' && c != 'E') break;
          ++p;
          number_part_ = NumberPart::Exponent;
          continue;
        case NumberPart::Exponent:
          if (c == '+' || c == '-') {
            ++p;
            number_part_ = NumberPart::ExponentSign;
            continue;
          }
          if (!has_class(c, kDigit)) break;
          number_part_ = NumberPart::ExponentDigits;
          continue;
        case NumberPart::ExponentSign:
          if (!has_class(c, kDigit)) break;
          number_part_ = NumberPart::ExponentDigits;
          continue;
        case NumberPart::BasedStart:
        case NumberPart::BasedScore:
          if (c == '_' && number_part_ == NumberPart::BasedStart) {
            ++p;
            number_part_ = NumberPart::BasedScore;
            continue;
          }
          if (!is_based_digit(c)) break;
          number_part_ = NumberPart::Based;
          continue;
        case NumberPart::Based:
          while (p != end_ && is_based_digit(*p)) ++p;
          mark_ = offset(p);
          if (p == end_) continue;
          if (*p != '_') break;
          ++p;
          number_part_ = NumberPart::BasedScore;
          continue;
      }
      break;
    }
    if (mark_ == kNoMark) return fail_value(token_);
    const std::string_view literal = view(token_, mark_);
    std::string_view number;
    if (!grammar_number_text(literal, number_form(literal), number_text_, number)) return fail_value(token_);
    return number_read(at(mark_), number);
  }

  // The number from token_ to `end` is read.
  Flow number_read(const char* end) { return number_read(end, view(token_, offset(end))); }
  // ... given in the grammar's form.
  Flow number_read(const char* end, std::string_view literal) {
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
    return open_value(p, rule_ == Rule::List ? FrameKind::List : FrameKind::Dict);
  }

  // ws*: an element of a relaxed brace literal where a key may stand (its
  // first element, or after a comma in a dict); stops at its first
  // character. The value read is held until what follows it tells.
  Flow entry_start(const char*& p) {
    p = skip_whitespace(p);
    if (p == end_ && !final_) return suspend(kEntryStart, p);
    values_.back().at_value = false;
    top_->element = offset(p);
    set_innermost();
    if constexpr (OpeningHooks<Builder>) builder_.begin_key_element();
    return next(kValue);
  }

  // ws* (':' | ',' | '}'): after a brace element in key position. A colon
  // makes it a key (a string as it is, a number, True, False or None as the
  // text json.dumps gives it) and the literal a dict; in the first element, a
  // comma or the closer makes the literal a set.
  Flow after_key(const char*& p) {
    p = skip_whitespace(p);
    if (p == end_ && !final_) return suspend(kAfterKey, p);
    ValueFrame& frame = values_.back();
    if (p != end_ && *p == ':') {
      if (key_kind_ == KeyKind::Other) return fail_element();
      if constexpr (OpeningHooks<Builder>) {
        // Written as a value so far: it is written again as a key.
        builder_.drop_key_element();
        if (frame.kind == FrameKind::Spread) {
          builder_.open_argument(call_arguments_, spread_key_);
        } else {
          if (frame.kind == FrameKind::Brace) builder_.decide_object();
          if (key_kind_ != KeyKind::String) key_text_ = key_text();
          builder_.push(frame.items, builder_.key(key_text_));
        }
        if (frame.kind != FrameKind::Spread) frame.kind = FrameKind::RelaxedDict;
      } else if (frame.kind != FrameKind::Spread) {
        frame.kind = FrameKind::RelaxedDict;
        builder_.push(frame.items, key_kind_ == KeyKind::String ? std::move(pending_) : builder_.string(key_text()));
      }
      pending_ = Value{};
      frame.at_value = true;
      set_innermost();
      ++p;
      return next(kKeyValue);
    }
    if (frame.kind != FrameKind::Brace || p == end_ || (*p != ',' && *p != '}')) return fail_element();
    frame.kind = FrameKind::Set;
    if constexpr (OpeningHooks<Builder>) {
      builder_.keep_key_element();
      builder_.decide_list();
    }
    builder_.push(frame.items, std::move(pending_));
    pending_ = Value{};
    set_innermost();
    if (*p == '}') return close_innermost(p + 1);
    top_->comma = offset(p);
    top_->first = false;
    ++p;
    return next(next_element_);
  }

  // The key of a number, True, False or None held in key position: the text
  // json.dumps gives it.
  std::string key_text() {
    const std::string_view literal = view(key_start_, key_end_);
    std::string text;
    if (key_kind_ == KeyKind::Word) {
      text = literal == "True" ? "true" : literal == "False" ? "false" : "null";
    } else {
      std::string_view number;
      // Read before as a number, the literal reads again.
      (void)grammar_number_text(literal, number_form(literal), number_text_, number);
      append_number_key(text, number, decimal_to_double(number));
    }
    return text;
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
  Flow deliver_relaxed(Value&& value, const char* p);
  Flow open_value(const char* p, FrameKind kind);
  Flow close_innermost(const char* p);
  Flow close_relaxed(const char* p);
  Flow fail_innermost(std::size_t where);
  Flow fail_element();
  Flow fail_value(std::size_t where);
  bool drop_failed(std::size_t where);

  Builder& builder_;
  const char* base_ = nullptr;
  const char* end_ = nullptr;
  bool final_ = true;

  const Markers markers_;
  // The dialect, known when the reader is compiled: the grammar's reading
  // has none of the relaxed dialect's tests.
  static constexpr bool relaxed_ = kRelaxed;

  Rule rule_ = Rule::PythonNom;
  State state_ = kMarkerOpen;
  std::size_t start_ = 0;
  std::size_t pos_ = 0;
  Calls* calls_ = nullptr;
  int depth_base_ = 0;
  bool marked_ = false;
  bool bare_ = false;       // the marked candidate's calls stand without brackets
  bool committed_ = false;  // a call has got to its arguments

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
  bool raw_ = false;  // the string has an 'r' prefix
  std::size_t body_start_ = 0;
  StringBody body_;
  NumberPart number_part_ = NumberPart::Sign;
  int number_base_ = 10;
  std::string number_text_;  // a Python number in the grammar's form

  // The relaxed dialect's held elements: the first of each parenthesis that
  // has one, innermost last; a brace element in key position, with its kind
  // and text; the key of the dict after '**' whose value is being read.
  std::vector<Value> held_;
  Value pending_{};
  KeyKind key_kind_ = KeyKind::Other;
  std::size_t key_start_ = 0, key_end_ = 0;
  std::string spread_key_;
  std::string key_text_;  // of a brace's key, for a builder that writes keys (OpeningHooks)

  Value value_{};
  Arguments arguments_{};
  std::size_t fail_at_ = 0;
  ErrorKind fail_code_ = ErrorKind::Char;
};

// A value has been read; p is right after it.
template <GrammarBuilder Builder, bool kRelaxed>
auto Reader<Builder, kRelaxed>::deliver(Value&& value, const char* p) -> Flow {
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
    default:
      if constexpr (kRelaxed) return deliver_relaxed(std::move(value), p);
      break;
  }
  return moved(kAfter, p);
}

// A value has been read where the relaxed dialect holds it.
template <GrammarBuilder Builder, bool kRelaxed>
auto Reader<Builder, kRelaxed>::deliver_relaxed(Value&& value, const char* p) -> Flow {
  ValueFrame& frame = values_.back();
  switch (inner_) {
    case Innermost::Key: {
      // What it is, from its text: token_ is where it began (a literal's
      // first character, a closed list's bracket).
      const std::string_view literal = view(token_, offset(p));
      const char first = literal.front();
      if (first == '"' || first == '\'') {
        key_kind_ = KeyKind::String;
      } else if (has_class(first, kDigit) || first == '-' || first == '+' || first == '.') {
        key_kind_ = KeyKind::Number;
      } else if (literal == "True" || literal == "False" || literal == "None") {
        key_kind_ = KeyKind::Word;
      } else {
        key_kind_ = KeyKind::Other;
      }
      key_start_ = token_;
      key_end_ = offset(p);
      // The entries after '**' are arguments: only names.
      if (frame.kind == FrameKind::Spread && key_kind_ != KeyKind::String) return fail_element();
      if (key_kind_ == KeyKind::String && (frame.kind == FrameKind::Spread || OpeningHooks<Builder>)) {
        const char* const close = p - body_.quotes();
        (frame.kind == FrameKind::Spread ? spread_key_ : key_text_).assign(body_.text(at(body_start_), close));
      }
      if (frame.kind != FrameKind::Spread) pending_ = std::move(value);
      return moved(kAfterKey, p);
    }
    case Innermost::Paren:
      if (frame.construct.first) {
        held_.push_back(std::move(value));
        frame.has_held = true;
        return moved(kAfter, p);
      }
      // A comma: a tuple, of the held element and this one.
      if constexpr (OpeningHooks<Builder>) builder_.decide_list();
      builder_.push(frame.items, std::move(held_.back()));
      held_.pop_back();
      frame.has_held = false;
      builder_.push(frame.items, std::move(value));
      frame.kind = FrameKind::Tuple;
      set_innermost();
      return moved(kAfter, p);
    default:  // Spread: an argument
      builder_.add_argument(call_arguments_, spread_key_, std::move(value));
      return moved(kAfter, p);
  }
}

// A list, brace literal or parenthesis opens at p ('[', '{' or '(').
template <GrammarBuilder Builder, bool kRelaxed>
auto Reader<Builder, kRelaxed>::open_value(const char* p, FrameKind kind) -> Flow {
  ValueFrame& frame = values_.emplace_back();
  frame.construct.start = offset(p);
  frame.kind = kind;
  if constexpr (OpeningHooks<Builder>) {
    if (kind == FrameKind::Brace || kind == FrameKind::Paren) {
      builder_.open_undecided(frame.items);
    } else if (kind != FrameKind::Spread) {
      builder_.open_list(frame.items, builds_object(kind));
    }
  }
  set_innermost();
  return moved(next_element_, p + 1);
}

// The innermost construct's closer has been read; p is right after it.
template <GrammarBuilder Builder, bool kRelaxed>
auto Reader<Builder, kRelaxed>::close_innermost(const char* p) -> Flow {
  switch (inner_) {
    case Innermost::Value: {
      ValueFrame& frame = values_.back();
      Value made = make_list(std::move(frame.items), builds_object(frame.kind));
      if constexpr (kRelaxed) token_ = frame.construct.start;  // where a key held in key position began
      values_.pop_back();
      set_innermost();
      return deliver(std::move(made), p);
    }
    case Innermost::Key:
    case Innermost::Paren:
    case Innermost::Spread:
      if constexpr (kRelaxed) return close_relaxed(p);
      break;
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
      if (marked_)
        return moved(kMarkerClose,
                     kRelaxed && bare_ ? p - 1 : p);  // calls without brackets: p is past the marker's first byte
      return done(p);
  }
  return Flow::Failed;
}

// The closer of a relaxed construct whose kind its elements decide: a brace
// literal in key position (empty, or after a trailing comma), a parenthesis
// with no comma (or one only before the closer), the dict after '**'.
template <GrammarBuilder Builder, bool kRelaxed>
auto Reader<Builder, kRelaxed>::close_relaxed(const char* p) -> Flow {
  ValueFrame& frame = values_.back();
  if (frame.kind == FrameKind::Spread) {
    if constexpr (OpeningHooks<Builder>) builder_.drop_key_element();
    values_.pop_back();
    set_innermost();
    return moved(kAfter, p);
  }
  Value made;
  bool unwrapped = false;
  if (frame.kind == FrameKind::Paren) {
    if (frame.has_held && frame.construct.first) {
      // (x) is x: it began where token_ says.
      if constexpr (OpeningHooks<Builder>) builder_.unwrap();
      made = std::move(held_.back());
      unwrapped = true;
    } else {
      if constexpr (OpeningHooks<Builder>) builder_.decide_list();
      if (frame.has_held) builder_.push(frame.items, std::move(held_.back()));
      made = builder_.list(std::move(frame.items));
    }
    if (frame.has_held) held_.pop_back();
  } else {
    if constexpr (OpeningHooks<Builder>) {
      builder_.drop_key_element();
      builder_.decide_object();
    }
    made = make_list(std::move(frame.items), true);
  }
  if (!unwrapped) token_ = frame.construct.start;
  values_.pop_back();
  set_innermost();
  return deliver(std::move(made), p);
}

// The innermost construct fails: its closer was wanted at `where`. Between
// calls without brackets a line break separates, as a comma does.
template <GrammarBuilder Builder, bool kRelaxed>
auto Reader<Builder, kRelaxed>::fail_innermost(std::size_t where) -> Flow {
  if (kRelaxed && bare_ && inner_ == Innermost::Outside && line_break_before(where)) {
    list_.comma = where;
    list_.first = false;
    return moved(kCallStart, at(where));
  }
  return drop_failed(where) ? fail_element() : Flow::Failed;
}

// The current element of the innermost construct fails. The construct then
// ends after its last element, where its closer is wanted: at the comma
// before the failed element, or, for a first element, at the element itself,
// which is the closer exactly when the element failed at its first character.
// (The relaxed dialect takes a comma before the closer: there the element
// after a comma may be the closer too.) A construct that fails fails the
// element it is in, and so on outwards, until one closes or the reading
// fails: a loop, so that a failure deep in a value costs no stack.
template <GrammarBuilder Builder, bool kRelaxed>
auto Reader<Builder, kRelaxed>::fail_element() -> Flow {
  for (;;) {
    const Construct& construct = *top_;
    std::size_t where = construct.comma;
    if (construct.first || relaxed_) {
      const char* element = at(construct.element);
      if (element != end_ && *element == closer_) return close_innermost(element + 1);
      if (construct.first) where = construct.element;
    }
    if (!drop_failed(where)) return Flow::Failed;
  }
}

// The value starting at `where` fails: with it the element or the argument
// it belongs to, or the rule read on its own.
template <GrammarBuilder Builder, bool kRelaxed>
auto Reader<Builder, kRelaxed>::fail_value(std::size_t where) -> Flow {
  if (inner_ != Innermost::Outside) return fail_element();
  return failed(where, ErrorKind::OneOf);
}

// Drops the innermost construct, which fails with its closer wanted at
// `where`. True when the element it is in fails in turn; false when the
// reading fails, its failure record set.
template <GrammarBuilder Builder, bool kRelaxed>
bool Reader<Builder, kRelaxed>::drop_failed(std::size_t where) {
  switch (inner_) {
    case Innermost::Value:
    case Innermost::Key:
    case Innermost::Paren:
    case Innermost::Spread: {
      const std::size_t value_start = values_.back().construct.start;
      if (kRelaxed && values_.back().has_held) held_.pop_back();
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

template <GrammarBuilder Builder, bool kRelaxed>
auto Reader<Builder, kRelaxed>::step(const char*& p) -> Flow {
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
    case kArgSpread: return argument_spread(p);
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
    case kPythonNumber:
    case kPythonNumberRest: return python_number(p);
    case kEntryStart: return entry_start(p);
    case kAfterKey: return after_key(p);
    case kOpenValue: return open_alone(p);
    case kAfter: return after(p);
  }
  return Flow::Failed;
}

// The machine: the step of each state in turn, until one ends the run.
template <GrammarBuilder Builder, bool kRelaxed>
Status Reader<Builder, kRelaxed>::run(std::string_view text, bool final) {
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
