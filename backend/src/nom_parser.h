// The combinator engine: the call-list grammar, the search for call lists in
// a model reply, and the error text.
//
// Every rule is a pure function of the text at the current position. It
// succeeds with the rest of the text (a suffix of its input) and what it built,
// or fails with a failure record and consumes nothing. Input is read in place;
// only results own copies of text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <string_view>
#include <utility>
#include <vector>

#include "lib.h"

namespace backend::nom_parser {

// Values nest at most this deep (lists and braces inside one argument value):
// deeper than any real reply, and shallow enough that a parse fits in a small
// thread stack also in a sanitizer build, whose frames are several times larger.
// Past it the value rule fails like any other failing rule, so no input can
// make a parse, copy, comparison, debug text or conversion recurse deeper.
inline constexpr int kMaxNestingDepth = 64;

enum class ErrorKind : std::uint8_t { Char, Tag, OneOf, Digit, Escaped };

std::string_view error_kind_name(ErrorKind kind) noexcept;

// Where a rule gave up: the text remaining there, and what was expected.
struct Failure {
  std::string_view input;
  ErrorKind code;

  friend bool operator==(const Failure&, const Failure&) = default;
};

template <class T>
struct Result {
  bool ok = false;
  std::string_view rest;  // success: the text after the match
  T value{};              // success: what the rule built
  Failure failure{};      // failure: the record

  explicit operator bool() const noexcept { return ok; }

  static Result success(std::string_view rest, T value) { return Result{true, rest, std::move(value), {}}; }
  static Result fail(std::string_view input, ErrorKind code) { return Result{false, {}, T{}, {input, code}}; }
  static Result fail(Failure failure) { return Result{false, {}, T{}, failure}; }
};

// --- The grammar ----------------------------------------------------------

// ws*  (space, tab, line feed, carriage return)
std::string_view skip_whitespace(std::string_view input) noexcept;
// '[' (ws* call (ws* ',' ws* call)*)? ws* ']'
Result<std::vector<FunctionCall>> parse_call_list(std::string_view input);
// identifier '(' (ws* kwarg (ws* ',' ws* kwarg)*)? ws* ')'
Result<FunctionCall> parse_function_call(std::string_view input);
// identifier ws* '=' ws* value
Result<std::pair<std::string, Value>> parse_kwarg(std::string_view input);
// [A-Za-z_] (ASCII alphanumeric, '_', non-ASCII Alphabetic or Nd/Nl/No)*
Result<std::string> parse_identifier(std::string_view input);
// bool | string | number | None | list | dict | identifier, first match wins.
// depth: how many lists and dicts enclose this value.
Result<Value> parse_value(std::string_view input, int depth = 0);
// "True" | "False"
Result<bool> parse_bool(std::string_view input);
// '"' body '"' | "'" body "'", escapes decoded
Result<std::string> parse_string(std::string_view input);
// '-'? digit+ ('.' digit+)? ([eE] [+-]? digit+)?
Result<double> parse_number(std::string_view input);
// "None"
Result<bool> parse_none(std::string_view input);
// '[' (ws* value (ws* ',' ws* value)*)? ws* ']'; depth as for parse_value
Result<Value::List> parse_list(std::string_view input, int depth = 0);
// '{' (entry (ws* ',' entry)*)? ws* '}', entry = ws* string ws* ':' ws* value;
// the pairs flattened into one list
Result<Value::List> parse_dict(std::string_view input, int depth = 0);
// Decodes \n \r \t \\ \" \'; any other escaped character stands for itself; a
// final lone backslash stays.
std::string unescape_string(std::string_view body);

// --- Locating call lists --------------------------------------------------

inline constexpr std::string_view kStartMarker = "<|python_start|>";
inline constexpr std::string_view kEndMarker = "<|python_end|>";

// A call list at the very start of text, bare or between the markers.
Result<std::vector<FunctionCall>> parse_python_nom(std::string_view text);

// The calls of every call list readable anywhere in text, in text order.
std::vector<FunctionCall> parse_python_with_surrounding_text(std::string_view text);

// A call list that the search reads and that holds at least one call: its
// span [start, end) in byte offsets (the markers included when it was read in
// the marked form) and its calls.
struct CallList {
  std::size_t start = 0;
  std::size_t end = 0;
  std::vector<FunctionCall> calls;
};

// The call lists of the search, in text order. Their calls, one list after
// the other, are those of parse_python_with_surrounding_text. What lies
// outside them is the reply's message text.
std::vector<CallList> find_call_lists(std::string_view text);

// "Parse error: Error(Error { input: \"...\", code: Char })"
std::string error_text(const Failure& failure);

// The engine entry: the calls found, or an error text.
struct NomOutcome {
  std::vector<FunctionCall> calls;
  std::string error;  // set when has_error
  bool has_error = false;
};
NomOutcome parse_python_with_nom(std::string_view text);

// --- Streaming -------------------------------------------------------------

// The state of one streamed reply: the text received so far and every call
// reported so far. Each step reports the calls that a search of the whole text
// finds and that are not equal to one reported before the step; calls found in
// the same step are not compared with one another, and nothing reported is
// ever removed.
//
// Results are exactly those of searching the whole buffer on every step, but a
// step costs what its chunk adds: the search is kept suspended between steps.
// A candidate whose reading ran out of text stays open, its reader holding the
// constructs it is inside and the values built so far, and the next step goes
// on with it where it stopped; the search goes on from where it stopped
// looking for candidates. Reported calls are indexed by structural hash, so a
// step compares only the calls it found. All of this is derived from the two
// fields and could be rebuilt from them.
class NomParserState {
 public:
  NomParserState();
  ~NomParserState();
  NomParserState(NomParserState&&) noexcept;
  NomParserState& operator=(NomParserState&&) noexcept;
  NomParserState(const NomParserState&) = delete;
  NomParserState& operator=(const NomParserState&) = delete;

  // Appends chunk, searches, and returns a copy of every call reported since
  // creation or the last reset. Never fails on any text.
  std::vector<FunctionCall> parse_incremental(std::string_view chunk);
  // The same step without the copy. Returns the calls this step reported,
  // the tail of parsed_functions(), valid until the next step or reset.
  std::span<const FunctionCall> feed(std::string_view chunk);
  // Back to empty, releasing the old contents.
  void reset() noexcept;

  std::vector<FunctionCall> get_parsed_functions() const { return parsed_functions_; }
  const std::vector<FunctionCall>& parsed_functions() const noexcept { return parsed_functions_; }
  const std::string& buffer() const noexcept { return buffer_; }
  // The offset before which more text can change nothing: the start of the
  // first candidate still open, or, with none open, where a start marker cut
  // short by the end of the text begins (the end when there is none).
  std::size_t settled() const noexcept;

  // The message text: the part of the text not taken before that lies before
  // the settled offset and outside every call list read with a call, in
  // order. With `final` the reply is over: everything not taken before that
  // lies outside those lists, an unfinished candidate included. Appended to
  // out; costs what it appends. Taking it is a second call, so that a caller
  // that fails to pass the text on loses nothing.
  void peek_text(std::string& out, bool final = false) const;
  void take_text(bool final = false) noexcept;

 private:
  class Search;

  std::string buffer_;
  std::vector<FunctionCall> parsed_functions_;
  std::unordered_multimap<std::uint64_t, std::size_t> reported_;
  std::size_t taken_ = 0;  // the message text before this has been taken
  std::unique_ptr<Search> search_;
};

inline std::vector<FunctionCall> parse_incremental(NomParserState& state, std::string_view chunk) {
  return state.parse_incremental(chunk);
}
inline void reset(NomParserState& state) noexcept { state.reset(); }
inline std::vector<FunctionCall> get_parsed_functions(const NomParserState& state) {
  return state.get_parsed_functions();
}

}  // namespace backend::nom_parser
