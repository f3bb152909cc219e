// The combinator engine's entries: the rules read on their own, the search
// for call lists and the engine entry, over the call model.
#include "nom_parser.h"

#include <cstring>
#include <stdexcept>

#include "byte_scan.h"
#include "debug_text.h"
#include "internal/model_builder.h"
#include "json_builder.h"
#include "json_writer.h"
#include "markers.h"
#include "nom_reader.h"

namespace backend::nom_parser {

namespace {

using Reader = grammar::Reader<CallModelBuilder>;
using grammar::Rule;
using grammar::Status;

// Shared by every entry here that builds the call model; the JSON entries make a builder of their
// own for each run.
CallModelBuilder model_builder;

// Reads one rule at the start of a whole text and packs its outcome; `take`
// moves what the rule built out of the reader.
template <class T, class Take>
Result<T> read(std::string_view text, Rule rule, int depth, Take&& take) {
  // The reader and `calls` live only for this read, so `take` has to hand its result over by
  // value. `rest` and the failure input are views into `text`, which must outlive the Result.
  Reader reader(model_builder);
  std::vector<FunctionCall> calls;
  reader.begin(rule, 0, &calls, depth);
  // `true` tells the reader that no text follows, so an unfinished rule is a failure here and not
  // a request for more.
  if (reader.run(text, true) != Status::Done) {
    return Result<T>::fail(text.substr(reader.failure_at()), reader.failure_code());
  }
  return Result<T>::success(text.substr(reader.end()), take(reader, calls));
}

}  // namespace

// Keeps the last marker found until `position` passes it. With a marker at 40, calls for positions
// 0 to 40 reuse it, and 41 searches again. Positions must not go backwards, or a marker before the
// kept one would be missed.
std::size_t grammar::CandidateFinder::next(std::string_view text, std::size_t position) noexcept {
  const std::size_t bracket = brackets_.from(text, position);
  // `marker_known_` separates "not searched yet" from "searched, none left"; in the second case
  // kNone stays for good and the text is not scanned again.
  if (!marker_known_ || (marker_ != kNone && marker_ < position)) {
    marker_ = text.find(start_marker_, position);
    marker_known_ = true;
  }
  // kNone is the largest size_t, so a bracket also wins when there is no marker. With neither
  // left, the return below gives kNone.
  if (bracket < text.size() && bracket < marker_) return bracket;
  return marker_;
}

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
  std::size_t p = 0;
  while (p < input.size() && grammar::has_class(input[p], grammar::kWhitespace)) ++p;
  return input.substr(p);
}

Result<std::string> parse_identifier(std::string_view input) {
  return read<std::string>(input, Rule::Identifier, 0, [](Reader& r, auto&) { return r.value().as_text(); });
}

Result<bool> parse_bool(std::string_view input) {
  return read<bool>(input, Rule::Bool, 0, [](Reader& r, auto&) { return r.value().as_bool(); });
}

// The value is true on every success; `ok` tells whether None was read. In parse_bool, by
// contrast, a successful read can hold false.
Result<bool> parse_none(std::string_view input) {
  return read<bool>(input, Rule::None, 0, [](Reader&, auto&) { return true; });
}

Result<std::string> parse_string(std::string_view input) {
  return read<std::string>(input, Rule::String, 0, [](Reader& r, auto&) { return r.value().as_text(); });
}

Result<double> parse_number(std::string_view input) {
  return read<double>(input, Rule::Number, 0, [](Reader& r, auto&) { return r.value().as_number(); });
}

Result<Value::List> parse_list(std::string_view input, int depth) {
  return read<Value::List>(input, Rule::List, depth, [](Reader& r, auto&) { return std::move(r.value().as_list()); });
}

Result<Value::List> parse_dict(std::string_view input, int depth) {
  return read<Value::List>(input, Rule::Dict, depth, [](Reader& r, auto&) { return std::move(r.value().as_list()); });
}

Result<Value> parse_value(std::string_view input, int depth) {
  return read<Value>(input, Rule::Value, depth, [](Reader& r, auto&) { return std::move(r.value()); });
}

// A kwarg read on its own ends up in the reader's argument list. `take` runs only after
// Status::Done, which is what makes front() valid here.
Result<std::pair<std::string, Value>> parse_kwarg(std::string_view input) {
  return read<std::pair<std::string, Value>>(input, Rule::Kwarg, 0,
                                             [](Reader& r, auto&) { return std::move(r.arguments().front()); });
}

Result<FunctionCall> parse_function_call(std::string_view input) {
  return read<FunctionCall>(input, Rule::FunctionCall, 0,
                            [](Reader&, std::vector<FunctionCall>& calls) { return std::move(calls.front()); });
}

// An empty list succeeds with an empty vector, so callers must test `ok`, not the number of calls.
Result<std::vector<FunctionCall>> parse_call_list(std::string_view input) {
  return read<std::vector<FunctionCall>>(input, Rule::CallList, 0,
                                         [](Reader&, std::vector<FunctionCall>& calls) { return std::move(calls); });
}

// Copies the runs between backslashes whole and decodes one escape per round. For the four bytes
// a, backslash, n, b it appends "a", then a line feed, moves to 3, and appends "b".
std::string unescape_string(std::string_view body) {
  std::string out;
  // Each escape turns two bytes into one, so the output never outgrows the body.
  out.reserve(body.size());
  std::size_t pos = 0;
  while (pos < body.size()) {
    const void* found = std::memchr(body.data() + pos, '\\', body.size() - pos);
    const std::size_t slash =
        found ? static_cast<std::size_t>(static_cast<const char*>(found) - body.data()) : body.size();
    out.append(body.substr(pos, slash - pos));
    if (slash == body.size()) break;
    // Without this test, a final backslash would make the switch below read past the end of the
    // body.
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
    // Stepping over both bytes keeps an escaped backslash from starting another escape: two
    // backslashes and an n give one backslash and an n, not a line feed.
    pos = slash + 2;
  }
  return out;
}

// --- Locating call lists -------------------------------------------------------

Result<std::vector<FunctionCall>> parse_python_nom(std::string_view text) {
  // Reads at offset 0 only: a list further on is not looked for, and what follows the list is left
  // in `rest`.
  return read<std::vector<FunctionCall>>(text, Rule::PythonNom, 0,
                                         [](Reader&, std::vector<FunctionCall>& calls) { return std::move(calls); });
}

std::vector<FunctionCall> parse_python_with_surrounding_text(std::string_view text, const Syntax& syntax) {
  std::vector<FunctionCall> calls;
  grammar::search(text, syntax, model_builder, calls);
  return calls;
}

namespace {

// The call lists of the search with a call, each list's span holding its
// marker tokens, built by `builder`.
template <class List, class Builder>
std::vector<List> call_lists(std::string_view text, const Syntax& syntax, Builder& builder, bool complete) {
  std::vector<List> lists;
  typename Builder::Calls calls;
  grammar::search_spans(
      text, syntax, builder, calls,
      [&](std::size_t start, std::size_t end, std::size_t) {
        // calls holds only the calls of this list: the earlier ones moved out.
        lists.push_back(List{start, end, std::move(calls)});
        // A moved-from vector has no specified content; clearing it makes the next list start from
        // a known empty one.
        calls.clear();
      },
      complete);
  return lists;
}

}  // namespace

std::vector<CallList> find_call_lists(std::string_view text, const Syntax& syntax) {
  return call_lists<CallList>(text, syntax, model_builder, true);
}

std::vector<CallList> find_call_lists_so_far(std::string_view text, const Syntax& syntax) {
  // With `[g(a="[f(x=1)]` the open string needs more text, so the search stops and gives nothing.
  // In the grammar's dialect, find_call_lists lets that candidate fail, goes on, and finds the
  // inner list at 6.
  return call_lists<CallList>(text, syntax, model_builder, false);
}

std::vector<JsonCallList> find_json_call_lists(std::string_view text, Spacing spacing, const Syntax& syntax) {
  JsonBuilder builder;
  std::vector<JsonCallList> lists = call_lists<JsonCallList>(text, syntax, builder, true);
  for (JsonCallList& list : lists) {
    // Spacing changes only the arguments' text; the spans are offsets into the reply and stay
    // valid.
    for (JsonCall& call : list.calls) respace(call, spacing);
  }
  return lists;
}

void respace(JsonCall& call, Spacing spacing) {
  if (spacing == Spacing::Compact) return;
  std::string spaced;
  // A quarter more is an estimate, not a limit. `{"a":1,"b":2}` has 13 bytes, reserves 16, and
  // needs 16 once spaced.
  spaced.reserve(call.arguments.size() + call.arguments.size() / 4);
  JsonWriter::SpacingState state;
  JsonWriter::append_python_spacing(spaced, call.arguments, state);
  // Replaced only now, because the writer reads the old arguments while it fills `spaced`.
  call.arguments = std::move(spaced);
}

std::vector<JsonCall> calls_as_json(std::string_view text, Spacing spacing, const Syntax& syntax) {
  JsonBuilder builder;
  std::vector<JsonCall> calls;
  // The parse fails only when the search found no call, so clearing loses none. An empty list at
  // the start gives an empty result too, which callers can't tell from a failure.
  if (grammar::parse(text, syntax, builder, calls).failed) calls.clear();
  for (JsonCall& call : calls) respace(call, spacing);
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
  // The search goes first, so text before a list is no error. Only when no call is found does the
  // reading at offset 0 decide, and the error then describes the start of the text, not a later
  // candidate.
  const grammar::EntryOutcome entry = grammar::parse(text, Syntax{}, model_builder, outcome.calls);
  // Calls and an error never come together, but both can be absent: `[]` gives neither.
  if (entry.failed) {
    outcome.error = error_text(Failure{text.substr(entry.failure.at), entry.failure.code});
    outcome.has_error = true;
  }
  return outcome;
}

}  // namespace backend::nom_parser
