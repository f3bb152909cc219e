// The combinator engine ("nom"): the call-list grammar, the search for call
// lists in a model reply, and the error text.
//
// Every rule is a pure function of the text at the current position. It
// succeeds with the rest of the text (a suffix of its input) and what it built,
// or fails with a failure record and consumes nothing. Input is read in place;
// only results own copies of text.
//
// What this header holds, in order:
// - the rules, each an entry of its own over the call model (the engine reads
//   them all in one machine, nom_reader.h);
// - the entries that locate call lists in a reply, parse_python_with_nom
//   among them, the engine behind parse_tools(source, "nom"), with its
//   error text;
// - what a serving stack needs beside the calls: the call lists with their
//   places (find_call_lists), the calls with JSON arguments;
// - for tests: the search of a reply received so far, against which the
//   streaming state (nom_state.h) is checked;
// - the generic entries: the search and the engine over any builder
//   (builder.h), which the binding builds Python objects with.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bounds.h"
#include "json_call.h"
#include "lib.h"
#include "markers.h"
#include "next_of.h"
#include "nom_failure.h"
#include "nom_reader.h"
#include "nom_relaxed.h"
#include "syntax.h"

namespace backend::nom_parser {

// Values nest at most kMaxNestingDepth deep (bounds.h); past it the
// value rule fails like any other failing rule.
using backend::kEndMarker;
using backend::kMaxNestingDepth;
using backend::kStartMarker;

[[nodiscard]] std::string_view error_kind_name(ErrorKind kind) noexcept;

// Where a rule gave up: the text remaining there, and what was expected.
struct Failure {
  std::string_view input;
  ErrorKind code;

  friend bool operator==(const Failure&, const Failure&) = default;
};

template <class T>
struct [[nodiscard]] Result {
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
[[nodiscard]] std::string_view skip_whitespace(std::string_view input) noexcept;
// '[' (ws* call (ws* ',' ws* call)*)? ws* ']'
Result<std::vector<FunctionCall>> parse_call_list(std::string_view input);
// identifier '(' (ws* kwarg (ws* ',' ws* kwarg)*)? ws* ')'
[[nodiscard]] Result<FunctionCall> parse_function_call(std::string_view input);
// identifier ws* '=' ws* value
Result<std::pair<std::string, Value>> parse_kwarg(std::string_view input);
// [A-Za-z_] (ASCII alphanumeric, '_', non-ASCII Alphabetic or Nd/Nl/No)*
[[nodiscard]] Result<std::string> parse_identifier(std::string_view input);
// bool | string | number | None | list | dict | identifier, first match wins.
// depth: how many lists and dicts enclose this value.
[[nodiscard]] Result<Value> parse_value(std::string_view input, int depth = 0);
// "True" | "False"
[[nodiscard]] Result<bool> parse_bool(std::string_view input);
// '"' body '"' | "'" body "'", escapes decoded
[[nodiscard]] Result<std::string> parse_string(std::string_view input);
// '-'? digit+ ('.' digit+)? ([eE] [+-]? digit+)?
[[nodiscard]] Result<double> parse_number(std::string_view input);
// "None"
[[nodiscard]] Result<bool> parse_none(std::string_view input);
// '[' (ws* value (ws* ',' ws* value)*)? ws* ']'; depth as for parse_value
[[nodiscard]] Result<Value::List> parse_list(std::string_view input, int depth = 0);
// '{' (entry (ws* ',' entry)*)? ws* '}', entry = ws* string ws* ':' ws* value;
// the pairs flattened into one list
[[nodiscard]] Result<Value::List> parse_dict(std::string_view input, int depth = 0);
// Decodes \n \r \t \\ \" \'; any other escaped character stands for itself; a
// final lone backslash stays.
[[nodiscard]] std::string unescape_string(std::string_view body);

// --- Locating call lists --------------------------------------------------

// A call list at the very start of text, bare or between the markers (the
// start marker, the list, the end marker right after its ']').
Result<std::vector<FunctionCall>> parse_python_nom(std::string_view text);

// The calls of every call list readable anywhere in text, in text order.
[[nodiscard]] std::vector<FunctionCall> parse_python_with_surrounding_text(std::string_view text,
                                                                           const Syntax& syntax = {});

// "Parse error: Error(Error { input: \"...\", code: Char })"
[[nodiscard]] std::string error_text(const Failure& failure);

// The engine entry: the calls found, or an error text.
struct [[nodiscard]] NomOutcome {
  std::vector<FunctionCall> calls;
  std::string error;  // set when has_error
  bool has_error = false;
};
NomOutcome parse_python_with_nom(std::string_view text);

// --- Beside the calls: their places, JSON arguments -------------------------

// A call list that the search reads and that holds at least one call: its
// span [start, end) in byte offsets and its calls. The span holds the marker
// tokens that belong to the list: both when it was read in the marked form,
// and when it was read bare, a start marker that only white space separates
// from it and an end marker after it with white space only between.
struct CallList {
  std::size_t start = 0;
  std::size_t end = 0;
  std::vector<FunctionCall> calls;
};

// The call lists of the search, in text order. Their calls, one list after
// the other, are those of parse_python_with_surrounding_text. What lies
// outside them is the reply's message text. The syntax's markers must pass
// marker_problem (syntax.h).
[[nodiscard]] std::vector<CallList> find_call_lists(std::string_view text, const Syntax& syntax = {});

// How JSON arguments are spaced: compactly, or as Python's json.dumps spaces
// them (", " and ": ").
enum class Spacing : unsigned char { Compact, Python };

// The calls of parse_python_with_nom with their arguments as JSON text, in
// the same order; none where it gives an error text.
[[nodiscard]] std::vector<JsonCall> calls_as_json(std::string_view text, Spacing spacing = Spacing::Compact,
                                                  const Syntax& syntax = {});

// find_call_lists with the calls as calls_as_json gives them.
struct JsonCallList {
  std::size_t start = 0;
  std::size_t end = 0;
  std::vector<JsonCall> calls;
};
[[nodiscard]] std::vector<JsonCallList> find_json_call_lists(std::string_view text, Spacing spacing = Spacing::Compact,
                                                             const Syntax& syntax = {});

// Rewrites compact JSON arguments with the given spacing.
void respace(JsonCall& call, Spacing spacing);

// --- For tests --------------------------------------------------------------

// find_call_lists over a reply received so far: the search of a stream, in
// which a candidate whose reading needs more text (or, in the relaxed
// dialect, a failed one whose skip does) ends the search. Its calls are those
// a stream of the text reports; a span at the end may grow with more text
// (its end marker may follow).
[[nodiscard]] std::vector<CallList> find_call_lists_so_far(std::string_view text, const Syntax& syntax = {});

// --- Generic entries: the engine over any builder ------------------------
//
// The binding builds Python objects with these, the C++ entries above the call
// model and JSON. Builders are described in builder.h.

namespace grammar {

// The search of text for call lists: every '[' and start marker is a
// candidate, read by the reader begun there; a read list is skipped whole,
// a failed one from its next byte on (in the relaxed dialect, to where
// FailureSkip says).
//
// Finds the candidates of a search: the next '[' or whole start marker at or
// after a position. Each is found once and kept until the search passes it,
// so that no candidate makes the search scan the rest of the text again. The
// text must stay the same for the finder's lifetime.
class CandidateFinder {
 public:
  static constexpr std::size_t kNone = std::string_view::npos;

  explicit CandidateFinder(std::string_view start_marker = kStartMarker) noexcept : start_marker_(start_marker) {}

  // The next candidate at or after `position`, or kNone.
  std::size_t next(std::string_view text, std::size_t position) noexcept;

 private:
  std::string_view start_marker_;
  byte_scan::NextOf<'['> brackets_;
  std::size_t marker_ = kNone;
  bool marker_known_ = false;
};

// Where the search goes on after the candidate that `reader` read at
// `candidate` failed: one byte on in the grammar's dialect, where `skip` says
// in the relaxed one (FailureSkip::kUndecided while it needs more text).
template <class Reader>
std::size_t after_failure(const Reader& reader, const Syntax& syntax, FailureSkip& skip, std::string_view text,
                          std::size_t candidate, bool final) {
  if constexpr (!Reader::kRelaxedDialect) return candidate + 1;
  switch (reader.failure_skip()) {
    case Reader::Skip::List: return skip.after_list(text, candidate, final);
    case Reader::Skip::Body: return skip.after_body(text, candidate, reader.body_start(), syntax.markers.end, final);
    case Reader::Skip::Byte: break;
  }
  return candidate + 1;
}

// The one-shot search over the whole text, appending the calls of every
// list read to `calls`. After each list read, on_list(start, end, before) is
// told its span [start, end) and how many calls `calls` held before it.
// With `complete` false the text is a reply received so far: a candidate
// whose reading needs more text ends the search, as it blocks a stream's.
template <class Reader, class Builder, class OnList>
void search_with(std::string_view text, const Syntax& syntax, Builder& builder, typename Builder::Calls& calls,
                 OnList& on_list, bool complete) {
  Reader reader(builder, syntax.markers);
  CandidateFinder finder(syntax.markers.start);
  FailureSkip skip;
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t candidate = finder.next(text, position);
    if (candidate == CandidateFinder::kNone) break;
    const std::size_t before = builder.size(calls);
    reader.begin(Rule::PythonNom, candidate, &calls);
    const Status status = reader.run(text, complete);
    if (status == Status::NeedMore) break;
    if (status == Status::Done) {
      position = reader.end();
      on_list(candidate, position, before);
    } else {
      position = after_failure(reader, syntax, skip, text, candidate, complete);
      if (position == FailureSkip::kUndecided) break;
    }
  }
}

template <GrammarBuilder Builder, class OnList>
void search(std::string_view text, const Syntax& syntax, Builder& builder, typename Builder::Calls& calls,
            OnList&& on_list, bool complete = true) {
  if (syntax.dialect == Dialect::Relaxed) {
    search_with<Reader<Builder, true>>(text, syntax, builder, calls, on_list, complete);
  } else {
    search_with<Reader<Builder, false>>(text, syntax, builder, calls, on_list, complete);
  }
}

// The call lists of the search that hold a call, as find_call_lists gives
// them: on_list(start, end, before) is told each one's span with the marker
// tokens that belong to it (markers.h), and how many calls `calls` held
// before it. A list read with no call is no span: it stays message text.
template <GrammarBuilder Builder, class OnList>
void search_spans(std::string_view text, const Syntax& syntax, Builder& builder, typename Builder::Calls& calls,
                  OnList&& on_list, bool complete = true) {
  std::size_t floor = 0;  // the end of the last span
  search(
      text, syntax, builder, calls,
      [&](std::size_t start, std::size_t end, std::size_t before) {
        if (builder.size(calls) == before) return;
        const std::size_t first = marked_span_start(text, start, floor, syntax.markers);
        floor = marked_span_end(text, end, end, complete, syntax.markers).end;
        on_list(first, floor, before);
      },
      complete);
}

template <GrammarBuilder Builder>
void search(std::string_view text, const Syntax& syntax, Builder& builder, typename Builder::Calls& calls) {
  search(text, syntax, builder, calls, [](std::size_t, std::size_t, std::size_t) {});
}

// Where the engine's reading failed, as the error text renders it.
struct EntryFailure {
  ErrorKind code = ErrorKind::Char;
  std::size_t at = 0;  // byte offset of the failure's input
};

// What the engine entry gives besides the calls: nothing, or the failure of
// the reading at the start of the text.
struct EntryOutcome {
  bool failed = false;
  EntryFailure failure;
};

// The engine entry: the calls of the search over the whole text; when it
// finds none, the reading of a call list at the first character, which gives
// no call either (an empty list there) or the failure that is the engine's
// error.
template <GrammarBuilder Builder>
[[nodiscard]] EntryOutcome parse(std::string_view text, const Syntax& syntax, Builder& builder,
                                 typename Builder::Calls& calls) {
  search(text, syntax, builder, calls);
  if (builder.size(calls) > 0) return {};
  const auto at_start = [&](auto&& reader) -> EntryOutcome {
    reader.begin(Rule::PythonNom, 0, &calls);
    if (reader.run(text, true) == Status::Done) return {};
    return {true, {reader.failure_code(), reader.failure_at()}};
  };
  if (syntax.dialect == Dialect::Relaxed) return at_start(Reader<Builder, true>(builder, syntax.markers));
  return at_start(Reader<Builder, false>(builder, syntax.markers));
}

}  // namespace grammar

}  // namespace backend::nom_parser
