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
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/builder.h"
#include "internal/byte_scan.h"
#include "internal/limits.h"
#include "internal/markers.h"
#include "internal/nom_failure.h"
#include "number_text.h"
#include "unicode.h"
#include "utf8.h"

namespace backend::nom_parser::grammar {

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

inline constexpr std::array<unsigned char, 256> kClasses = make_classes();

inline bool has_class(char c, unsigned char bits) noexcept {
  return (kClasses[static_cast<unsigned char>(c)] & bits) != 0;
}

// What the escapable characters of a string form stand for after a
// backslash; 0 for every other character (none of them stands for NUL).
constexpr std::array<char, 256> make_decoded(unsigned char escapable) {
  std::array<char, 256> table{};
  for (int c = 1; c < 256; ++c) {
    if ((kClasses[static_cast<std::size_t>(c)] & escapable) == 0) continue;
    table[static_cast<std::size_t>(c)] = c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : static_cast<char>(c);
  }
  return table;
}

inline constexpr std::array<char, 256> kDoubleDecoded = make_decoded(kDoubleEscapable);
inline constexpr std::array<char, 256> kSingleDecoded = make_decoded(kSingleEscapable);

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

// A growable byte buffer whose new room is left uninitialised: decoded text
// is written before it is read, so zero-filling it (as std::string does)
// would cost as much again as the decoding.
class ScratchBuffer {
 public:
  char* data() noexcept { return data_.get(); }
  std::size_t capacity() const noexcept { return capacity_; }
  // Room for at least `capacity` bytes, the first `keep` kept.
  void reserve(std::size_t keep, std::size_t capacity) {
    if (capacity <= capacity_) return;
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (keep != 0) std::memcpy(grown.get(), data_.get(), keep);
    data_ = std::move(grown);
    capacity_ = capacity;
  }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
};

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
      case Rule::Number:
        state_ = kNumber;
        phase_ = 0;
        break;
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
    scratch_ = ScratchBuffer{};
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
  // Where the reading began.
  std::size_t start() const noexcept { return start_; }
  // After Failed: the failure record of the rule begun, as an offset.
  std::size_t failure_at() const noexcept { return fail_at_; }
  ErrorKind failure_code() const noexcept { return fail_code_; }

 private:
  // Where a reading stands. States that follow one another in the grammar
  // follow one another here, so that a reading with its text at hand falls
  // through them; each is also where a suspended reading goes on.
  enum State : std::uint8_t {
    kMarkerOpen,      // the start marker, or the bare form's '['
    kListOpen,        // the call list's '['
    kMarkerClose,     // the end marker right after the marked list's ']'
    kCallStart,       // ws, then a call of the call list
    kCallHead,        // the first character of the call's name
    kCallName,        // the rest of the name
    kCallParen,       // '(' right after the name
    kArgStart,        // ws, then an argument of the call
    kArgHead,         // the first character of the argument's name
    kArgName,         // the rest of the name
    kArgEquals,       // ws, '='
    kArgValue,        // ws, then the argument's value
    kItemStart,       // ws, then an item of a list
    kValue,           // a value, chosen by its first character
    kWord,            // True, False or None, else a name
    kIdentifierHead,  // the first character of a name as a value
    kIdentifier,      // the rest of the name
    kKeyStart,        // ws, then the key of a dict entry
    kStringOpen,      // the opening quote
    kString,          // a string body
    kKeyColon,        // ws, ':'
    kKeyValue,        // ws, then the value of a dict entry
    kNumber,          // a number
    kOpenValue,       // '[' or '{' of a list or dict read on its own
    kAfter,           // ws, then ',' or the closer of the innermost construct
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

  // Stops in `state` at p until more text comes.
  Status suspend(State state, const char* p) noexcept {
    state_ = state;
    pos_ = offset(p);
    return Status::NeedMore;
  }
  Status done(const char* p) noexcept {
    pos_ = offset(p);
    return Status::Done;
  }
  Status failed(std::size_t where, ErrorKind code) noexcept {
    fail_at_ = where;
    fail_code_ = code;
    return Status::Failed;
  }

  const char* skip_whitespace(const char* p) const noexcept {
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
  // may yet continue the name (p is then where to go on).
  bool identifier_end(const char*& p) const noexcept {
    for (;;) {
      while (p != end_ && has_class(*p, kIdentContinue)) ++p;
      if (p == end_) return final_;
      if (static_cast<unsigned char>(*p) < 0x80) return true;
      const utf8::Decoded decoded = utf8::decode(std::string_view(p, static_cast<std::size_t>(end_ - p)), 0);
      if (!decoded.valid) return final_ || !is_cut_character(p, end_);
      if (!unicode::is_alphabetic(decoded.code_point) && !unicode::is_numeric(decoded.code_point)) return true;
      p += decoded.length;
    }
  }

  // Decoding a string body: scratch_ holds written_ decoded bytes, with room
  // for at least kRoom more.
  static constexpr std::size_t kRoom = 2 * byte_scan::Block::kWidth;
  // The room made at once when a body starts to be decoded, at most: the rest
  // of the text bounds the body, and a larger body grows the buffer twofold.
  static constexpr std::size_t kFirstRoom = std::size_t{1} << 20;

  // The body from its start up to q (a backslash) holds no escape: copied as
  // it is.
  void start_decoding(const char* q) {
    decoding_ = true;
    const char* body = at(token_) + 1;
    written_ = static_cast<std::size_t>(q - body);
    const auto rest = static_cast<std::size_t>(end_ - q);
    scratch_.reserve(0, written_ + std::min(rest, kFirstRoom) + 2 * kRoom);
    std::memcpy(scratch_.data(), body, written_);
  }

  // Where a string body scan stopped: at the closing quote, at the end of the
  // text (which may yet continue it), or at a failure of the given kind.
  struct BodyScan {
    enum Outcome : std::uint8_t { kClosed, kMore, kFailed } outcome;
    ErrorKind code;
    const char* stop;
  };

  // Scans a string body from p (past the opening quote or an earlier stop),
  // decoding escapes into scratch_ once one is met. One copy per quote form,
  // so that the quote and its escapable characters are constants.
  template <char kQuote>
  BodyScan scan_body(const char* p) {
    using byte_scan::Block;
    constexpr const std::array<char, 256>& kDecoded = kQuote == '"' ? kDoubleDecoded : kSingleDecoded;
    const char* const end = end_;
    if (!decoding_) {
      p = byte_scan::find_quote_or_backslash(p, end, kQuote);
      if (p == end) return {final_ ? BodyScan::kFailed : BodyScan::kMore, ErrorKind::Char, p};
      if (*p == kQuote) return {BodyScan::kClosed, ErrorKind::Char, p};
      // A backslash: from here the body is decoded as it is read.
      start_decoding(p);
    }
    // The decoded bytes go to out, which always has room for two blocks past
    // it: a block copied whole before it is tested, and an escape's byte.
    char* base = scratch_.data();
    char* out = base + written_;
    char* limit = base + scratch_.capacity() - kRoom;
    BodyScan scan{BodyScan::kClosed, ErrorKind::Char, p};
    for (;;) {
      if (p != end && *p == '\\') {
        if (p + 1 == end) {
          scan = {final_ ? BodyScan::kFailed : BodyScan::kMore, ErrorKind::Escaped, p};
          break;
        }
        const char decoded = kDecoded[static_cast<unsigned char>(p[1])];
        if (decoded == 0) {
          scan = {BodyScan::kFailed, ErrorKind::OneOf, p + 1};
          break;
        }
        *out++ = decoded;
        p += 2;
      }
      // The plain run up to the next quote or backslash, copied once.
      for (;;) {
        if (out >= limit) {
          const auto written = static_cast<std::size_t>(out - base);
          scratch_.reserve(written, 2 * scratch_.capacity());
          base = scratch_.data();
          out = base + written;
          limit = base + scratch_.capacity() - kRoom;
        }
        if (end - p < static_cast<std::ptrdiff_t>(Block::kWidth)) {
          while (p != end && *p != kQuote && *p != '\\') *out++ = *p++;
          break;
        }
        Block::copy(out, p);
        if (const Block::Marks marks = Block::equal(p, kQuote, '\\')) {
          const std::size_t length = Block::first(marks);
          out += length;
          p += length;
          break;
        }
        out += Block::kWidth;
        p += Block::kWidth;
      }
      if (p == end) {
        scan = {final_ ? BodyScan::kFailed : BodyScan::kMore, ErrorKind::Char, p};
        break;
      }
      if (*p == kQuote) {
        scan = {BodyScan::kClosed, ErrorKind::Char, p};
        break;
      }
    }
    written_ = static_cast<std::size_t>(out - base);
    return scan;
  }

  // A list value, or a brace literal's flattened pairs: a list to the call
  // model, an object to a builder that tells them apart (BraceBuilder).
  Value make_list(List&& items, bool dict) {
    if constexpr (requires { builder_.dict(std::move(items)); }) {
      if (dict) return builder_.dict(std::move(items));
    }
    return builder_.list(std::move(items));
  }

  // The outcomes. Each either ends the reading (Done or Failed) or sets the
  // state and position to go on with and returns NeedMore.
  Status deliver(Value&& value, const char* p);
  Status open_value(const char* p);
  Status close_innermost(const char* p);
  Status fail_innermost(std::size_t where);
  Status fail_element();
  Status fail_value(std::size_t where);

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

  // The token being read: where it began, and for a number its phase, the
  // end of its last complete part and the start of its digit run.
  std::size_t token_ = 0;
  std::size_t mark_ = 0;
  std::size_t run_ = 0;
  std::uint8_t phase_ = 0;
  char quote_ = '"';
  bool key_ = false;       // the string is a dict key
  bool decoding_ = false;  // the string holds an escape: its text is in scratch_
  std::size_t written_ = 0;
  ScratchBuffer scratch_;

  Value value_{};
  Arguments arguments_{};
  std::size_t fail_at_ = 0;
  ErrorKind fail_code_ = ErrorKind::Char;
};

// A value has been read; p is right after it.
template <GrammarBuilder Builder>
Status Reader<Builder>::deliver(Value&& value, const char* p) {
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
  return suspend(kAfter, p);
}

// A list or dict opens at p ('[' or '{').
template <GrammarBuilder Builder>
Status Reader<Builder>::open_value(const char* p) {
  ValueFrame& frame = values_.emplace_back();
  frame.construct.start = offset(p);
  frame.dict = *p == '{';
  set_innermost();
  return suspend(next_element_, p + 1);
}

// The innermost construct's closer has been read; p is right after it.
template <GrammarBuilder Builder>
Status Reader<Builder>::close_innermost(const char* p) {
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
      if constexpr (requires { builder_.call_span(*calls_, name_start_, offset(p)); }) {
        builder_.call_span(*calls_, name_start_, offset(p));
      }
      call_arguments_ = Arguments{};
      call_open_ = false;
      set_innermost();
      if (rule_ == Rule::FunctionCall) return done(p);
      return suspend(kAfter, p);
    case Innermost::Outside:
      if (marked_) return suspend(kMarkerClose, p);
      return done(p);
  }
  return Status::Failed;
}

// The innermost construct fails: its closer was wanted at `where`.
template <GrammarBuilder Builder>
Status Reader<Builder>::fail_innermost(std::size_t where) {
  switch (inner_) {
    case Innermost::Value: {
      const std::size_t value_start = values_.back().construct.start;
      values_.pop_back();
      set_innermost();
      // A list or dict read on its own reports its own failure.
      if (inner_ == Innermost::Outside && (rule_ == Rule::List || rule_ == Rule::Dict)) {
        return failed(where, ErrorKind::Char);
      }
      return fail_value(value_start);
    }
    case Innermost::Call:
      call_open_ = false;
      call_arguments_ = Arguments{};
      set_innermost();
      if (rule_ == Rule::FunctionCall) return failed(where, ErrorKind::Char);
      return fail_element();
    case Innermost::Outside:
      builder_.truncate(*calls_, calls_mark_);
      // The marked form failing, the bare form fails at the marker's '<'.
      return failed(marked_ ? start_ : where, ErrorKind::Char);
  }
  return Status::Failed;
}

// The current element of the innermost construct fails. The construct then
// ends after its last element, where its closer is wanted: at the comma
// before the failed element, or, for a first element, at the element itself,
// which is the closer exactly when the element failed at its first character.
template <GrammarBuilder Builder>
Status Reader<Builder>::fail_element() {
  const Construct& construct = *top_;
  if (!construct.first) return fail_innermost(construct.comma);
  const char* element = at(construct.element);
  if (element != end_ && *element == closer_) return close_innermost(element + 1);
  return fail_innermost(construct.element);
}

// The value starting at `where` fails: with it the element or the argument
// it belongs to, or the rule read on its own.
template <GrammarBuilder Builder>
Status Reader<Builder>::fail_value(std::size_t where) {
  if (inner_ != Innermost::Outside) return fail_element();
  return failed(where, ErrorKind::OneOf);
}

// The machine. Each state reads from p and falls through to the next state
// of its sequence, goes on with another (continue), suspends at the end of
// the text (only when not final), or ends the reading. An outcome helper that
// has not ended the reading has set state_ and pos_ to go on with.
template <GrammarBuilder Builder>
Status Reader<Builder>::run(std::string_view text, bool final) {
  base_ = text.data();
  end_ = base_ + text.size();
  final_ = final;
  const char* p = at(pos_);
  for (;;) {
    Status outcome;
    switch (state_) {
      case kMarkerOpen: {
        const int marker = word_at(p, kStartMarker);
        if (marker < 0) return suspend(kMarkerOpen, p);
        if (marker > 0) {
          marked_ = true;
          p += kStartMarker.size();
        }
      }
        [[fallthrough]];
      case kListOpen:
        if (p == end_ && !final_) return suspend(kListOpen, p);
        if (p == end_ || *p != '[') return failed(marked_ ? start_ : offset(p), ErrorKind::Char);
        list_ = Construct{offset(p), 0, 0, true};
        calls_mark_ = builder_.size(*calls_);
        ++p;
        state_ = kCallStart;
        continue;
      case kMarkerClose: {
        const int marker = word_at(p, kEndMarker);
        if (marker < 0) return suspend(kMarkerClose, p);
        if (marker == 0) {
          builder_.truncate(*calls_, calls_mark_);
          return failed(start_, ErrorKind::Char);
        }
        return done(p + kEndMarker.size());
      }

      // --- A call: name '(' arguments ')' ---
      case kCallStart:
        p = skip_whitespace(p);
        if (p == end_ && !final_) return suspend(kCallStart, p);
        list_.element = offset(p);
        [[fallthrough]];
      case kCallHead:
        if (p == end_ && !final_) return suspend(kCallHead, p);
        if (p == end_ || !has_class(*p, kIdentStart)) {
          if (rule_ == Rule::FunctionCall) return failed(offset(p), ErrorKind::OneOf);
          outcome = fail_element();
          break;
        }
        token_ = offset(p);
        ++p;
        [[fallthrough]];
      case kCallName:
        if (!identifier_end(p)) return suspend(kCallName, p);
        name_start_ = token_;
        name_end_ = offset(p);
        [[fallthrough]];
      case kCallParen:
        if (p == end_ && !final_) return suspend(kCallParen, p);
        if (p == end_ || *p != '(') {
          if (rule_ == Rule::FunctionCall) return failed(offset(p), ErrorKind::Char);
          outcome = fail_element();
          break;
        }
        call_open_ = true;
        call_ = Construct{name_start_, 0, 0, true};
        set_innermost();
        ++p;
        [[fallthrough]];

      // --- An argument: name ws '=' ws value ---
      case kArgStart:
        p = skip_whitespace(p);
        if (p == end_ && !final_) return suspend(kArgStart, p);
        call_.element = offset(p);
        [[fallthrough]];
      case kArgHead:
        if (p == end_ && !final_) return suspend(kArgHead, p);
        if (p == end_ || !has_class(*p, kIdentStart)) {
          if (inner_ == Innermost::Outside) return failed(offset(p), ErrorKind::OneOf);  // read on its own
          outcome = fail_element();
          break;
        }
        token_ = offset(p);
        ++p;
        [[fallthrough]];
      case kArgName:
        if (!identifier_end(p)) return suspend(kArgName, p);
        arg_start_ = token_;
        arg_end_ = offset(p);
        [[fallthrough]];
      case kArgEquals:
        p = skip_whitespace(p);
        if (p == end_ && !final_) return suspend(kArgEquals, p);
        if (p == end_ || *p != '=') {
          if (inner_ == Innermost::Outside) return failed(offset(p), ErrorKind::Char);
          outcome = fail_element();
          break;
        }
        ++p;
        [[fallthrough]];
      case kArgValue:
        p = skip_whitespace(p);
        if (p == end_ && !final_) return suspend(kArgValue, p);
        state_ = kValue;
        continue;

      // --- A list item: ws value ---
      case kItemStart:
        p = skip_whitespace(p);
        if (p == end_ && !final_) return suspend(kItemStart, p);
        top_->element = offset(p);
        [[fallthrough]];

      // --- A value, by its first character ---
      case kValue:
        token_ = offset(p);
        if (p == end_) {
          if (!final_) return suspend(kValue, p);
          outcome = fail_value(token_);
          break;
        }
        switch (*p) {
          case 'T':
          case 'F':
          case 'N': state_ = kWord; continue;
          case '"':
          case '\'':
            key_ = false;
            state_ = kStringOpen;
            continue;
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
          case '9':
            phase_ = 0;
            state_ = kNumber;
            continue;
          case '[':
          case '{':
            if (depth_base_ + static_cast<int>(values_.size()) >= kMaxNestingDepth) {
              outcome = fail_value(token_);
              break;
            }
            outcome = open_value(p);
            break;
          default: state_ = kIdentifierHead; continue;
        }
        break;

      case kWord: {
        // p is at the word's first character.
        const char first = p == end_ ? '\0' : *p;
        std::string_view word;
        if (first == 'T' && rule_ != Rule::None) word = "True";
        if (first == 'F' && rule_ != Rule::None) word = "False";
        if (first == 'N' && rule_ != Rule::Bool) word = "None";
        const int match = word.empty() ? (p == end_ && !final_ ? -1 : 0) : word_at(p, word);
        if (match < 0) return suspend(kWord, p);
        if (match > 0) {
          outcome = deliver(first == 'N' ? builder_.empty() : builder_.boolean(first == 'T'), p + word.size());
          break;
        }
        if (rule_ == Rule::Bool || rule_ == Rule::None) return failed(token_, ErrorKind::Tag);
      }
        [[fallthrough]];
      case kIdentifierHead:
        if (p == end_ && !final_) return suspend(kIdentifierHead, p);
        if (p == end_ || !has_class(*p, kIdentStart)) {
          outcome = fail_value(token_);
          break;
        }
        ++p;
        [[fallthrough]];
      case kIdentifier:
        if (!identifier_end(p)) return suspend(kIdentifier, p);
        outcome = deliver(builder_.identifier(view(token_, offset(p))), p);
        break;

      // --- A dict entry: ws string ws ':' ws value ---
      case kKeyStart:
        p = skip_whitespace(p);
        if (p == end_ && !final_) return suspend(kKeyStart, p);
        top_->element = offset(p);
        key_ = true;
        [[fallthrough]];
      case kStringOpen:
        token_ = offset(p);
        if (p == end_ && !final_) return suspend(kStringOpen, p);
        if (p == end_ || (*p != '"' && *p != '\'')) {
          if (key_) {
            outcome = fail_element();
          } else if (rule_ == Rule::String) {
            return failed(token_, ErrorKind::Char);
          } else {
            outcome = fail_value(token_);
          }
          break;
        }
        quote_ = *p;
        decoding_ = false;
        ++p;
        [[fallthrough]];
      case kString: {
        // Most bodies hold no escape: the closing quote is found and the text
        // taken as it stands, without a copy.
        BodyScan scan{BodyScan::kClosed, ErrorKind::Char, p};
        if (!decoding_) p = byte_scan::find_quote_or_backslash(p, end_, quote_);
        if (decoding_ || p == end_ || *p != quote_) {
          scan = quote_ == '"' ? scan_body<'"'>(p) : scan_body<'\''>(p);
          p = scan.stop;
        }
        if (scan.outcome == BodyScan::kMore) return suspend(kString, p);
        const bool closed = scan.outcome == BodyScan::kClosed;
        const std::size_t fail_at = offset(p);
        const ErrorKind code = scan.code;
        if (!closed) {
          if (key_) {
            outcome = fail_element();
          } else if (rule_ == Rule::String) {
            // The single-quoted form is the last alternative: its failure stands.
            if (quote_ == '\'') return failed(fail_at, code);
            return failed(token_, ErrorKind::Char);
          } else {
            outcome = fail_value(token_);
          }
          break;
        }
        const std::string_view body =
            decoding_ ? std::string_view(scratch_.data(), written_) : view(token_ + 1, offset(p));
        ++p;
        if (!key_) {
          outcome = deliver(builder_.string(body), p);
          break;
        }
        builder_.push(values_.back().items, builder_.string(body));
      }
        [[fallthrough]];
      case kKeyColon:
        p = skip_whitespace(p);
        if (p == end_ && !final_) return suspend(kKeyColon, p);
        if (p == end_ || *p != ':') {
          outcome = fail_element();
          break;
        }
        ++p;
        [[fallthrough]];
      case kKeyValue:
        p = skip_whitespace(p);
        if (p == end_ && !final_) return suspend(kKeyValue, p);
        state_ = kValue;
        continue;

      // --- A number: phases 0 sign, 1 integer digits, 2 point, 3 fraction
      // digits, 4 exponent letter, 5 exponent sign, 6 exponent digits. mark_
      // is the end of the last complete part, run_ the start of a digit run.
      case kNumber: {
        const char* end = nullptr;
        switch (phase_) {
          case 0:
            if (p != end_ && *p == '-') ++p;
            run_ = offset(p);
            [[fallthrough]];
          case 1:
            while (p != end_ && has_class(*p, kDigit)) ++p;
            if (p == end_ && !final_) {
              phase_ = 1;
              return suspend(kNumber, p);
            }
            if (p == at(run_)) {
              if (rule_ == Rule::Number) return failed(run_, ErrorKind::Digit);
              break;
            }
            [[fallthrough]];
          case 2:
            if (p == end_) {
              if (!final_) {
                phase_ = 2;
                return suspend(kNumber, p);
              }
              end = p;
              break;
            }
            if (*p == '.') {
              mark_ = offset(p);
              ++p;
              run_ = offset(p);
            } else {
              goto exponent;
            }
            [[fallthrough]];
          case 3:
            while (p != end_ && has_class(*p, kDigit)) ++p;
            if (p == end_ && !final_) {
              phase_ = 3;
              return suspend(kNumber, p);
            }
            if (p == at(run_)) {
              end = at(mark_);  // "1." is the number 1 and a point
              break;
            }
            [[fallthrough]];
          case 4:
          exponent:
            if (p == end_) {
              if (!final_) {
                phase_ = 4;
                return suspend(kNumber, p);
              }
              end = p;
              break;
            }
            if (*p != 'e' && *p != 'E') {
              end = p;
              break;
            }
            mark_ = offset(p);
            ++p;
            [[fallthrough]];
          case 5:
            if (p == end_ && !final_) {
              phase_ = 5;
              return suspend(kNumber, p);
            }
            if (p != end_ && (*p == '+' || *p == '-')) ++p;
            run_ = offset(p);
            [[fallthrough]];
          case 6:
            while (p != end_ && has_class(*p, kDigit)) ++p;
            if (p == end_ && !final_) {
              phase_ = 6;
              return suspend(kNumber, p);
            }
            end = p == at(run_) ? at(mark_) : p;  // "1e" is the number 1 and a name
            break;
        }
        if (end == nullptr) {
          outcome = fail_value(token_);
          break;
        }
        const std::string_view literal = view(token_, offset(end));
        if constexpr (requires { builder_.number_literal(literal, 0.0); }) {
          outcome = deliver(builder_.number_literal(literal, decimal_to_double(literal)), end);
        } else {
          outcome = deliver(builder_.number(decimal_to_double(literal)), end);
        }
        break;
      }

      case kOpenValue:
        // A list or dict read on its own.
        if (p == end_ && !final_) return suspend(kOpenValue, p);
        if (p == end_ || *p != (rule_ == Rule::List ? '[' : '{')) return failed(offset(p), ErrorKind::Char);
        outcome = open_value(p);
        break;

      // --- After an element: ws, then ',' and the next element, or the closer ---
      case kAfter:
        p = skip_whitespace(p);
        if (p == end_ && !final_) return suspend(kAfter, p);
        if (p != end_ && *p == ',') {
          top_->comma = offset(p);
          top_->first = false;
          ++p;
          state_ = next_element_;
          continue;
        }
        if (p != end_ && *p == closer_) {
          outcome = close_innermost(p + 1);
          break;
        }
        outcome = fail_innermost(offset(p));
        break;
    }
    if (outcome != Status::NeedMore) return outcome;
    p = at(pos_);
  }
}

}  // namespace backend::nom_parser::grammar
