// What the engine reads besides its defaults: marker pairs of other model
// families in both dialects, which pairs are refused, how the relaxed
// dialect's skips hold a stream back, and the bound on integers in other
// bases. The forms of the relaxed dialect themselves are cases of the corpus
// (tests/corpus/relaxed.txt).
#include "syntax.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "debug_text.h"
#include "json_call.h"
#include "nom_parser.h"
#include "nom_state.h"

namespace backend::nom_parser {
namespace {

using Texts = std::vector<std::string>;

// --- Which marker pairs are read ----------------------------------------------------

struct MarkerCase {
  // Used as the test's name through the lambda at the table's end, so it must be unique and made
  // of letters, digits and underscores.
  const char* name;
  Markers markers;
  const char* problem;  // null: read
};

void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.name; }

class MarkerProblems : public testing::TestWithParam<MarkerCase> {};

// Null is turned into "read" on both sides before comparing. That compares the texts instead of
// the pointers, and avoids building a std::string from null, which is undefined.
TEST_P(MarkerProblems, RefusedWithTheReason) {
  const MarkerCase& c = GetParam();
  const char* problem = marker_problem(c.markers);
  EXPECT_EQ(problem == nullptr ? std::string("read") : std::string(problem),
            c.problem == nullptr ? std::string("read") : std::string(c.problem));
}

// Each refused row breaks one rule, so its message can't come from another. The ban on '[' applies
// to the start marker, since a list without markers begins with that byte too; an end marker of
// "]" is accepted. White space is refused at either end of either marker, with space, tab, line
// feed and carriage return each tried once.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkerProblems,
    testing::Values(
        MarkerCase{"python", {"<|python_start|>", "<|python_end|>"}, nullptr},
        MarkerCase{"olmo", {"<function_calls>", "</function_calls>"}, nullptr},
        MarkerCase{"one_byte_each", {"@", "#"}, nullptr}, MarkerCase{"end_marker_a_bracket", {"<x>", "]"}, nullptr},
        MarkerCase{"empty_start", {"", "</x>"}, "markers must hold two texts that are not empty"},
        MarkerCase{"empty_end", {"<x>", ""}, "markers must hold two texts that are not empty"},
        MarkerCase{"start_with_a_bracket", {"[TOOL_CALLS]", "</x>"}, "the start marker must not begin with '['"},
        MarkerCase{"space_before_start", {" <x>", "</x>"}, "markers must not begin or end with white space"},
        MarkerCase{"line_break_after_start", {"<x>\n", "</x>"}, "markers must not begin or end with white space"},
        MarkerCase{"tab_before_end", {"<x>", "\t</x>"}, "markers must not begin or end with white space"},
        MarkerCase{"carriage_return_after_end", {"<x>", "</x>\r"}, "markers must not begin or end with white space"}),
    [](const testing::TestParamInfo<MarkerCase>& row) { return std::string(row.param.name); });

// --- Other marker pairs -------------------------------------------------------------

constexpr Markers kToolCall{"<|tool_call_start|>", "<|tool_call_end|>"};
constexpr Markers kFunctionCalls{"<function_calls>", "</function_calls>"};
// Has no angle brackets or bars, so a reader that relied on such bytes to spot a marker would fail
// its row.
constexpr Markers kPlain{"TOOL:", "END"};

// One row serves both the one-shot and the streamed test, so the expected spans and names must
// hold however the input is cut.
struct MarkedCase {
  const char* name;
  Syntax syntax;
  std::string input;
  Texts spans;        // the texts of the call lists read
  std::string calls;  // their names, space-separated
};

void PrintTo(const MarkedCase& c, std::ostream* os) { *os << c.name; }

// Joins with single spaces and gives an empty string for no calls, so "f g" stands for two calls
// in order. Arguments are not compared by the tests that use it.
std::string names(const std::vector<FunctionCall>& calls) {
  std::string out;
  for (const FunctionCall& call : calls) out += (out.empty() ? "" : " ") + call.name;
  return out;
}

// Copies the gaps between the spans and then the tail. The lists must be in ascending order
// without overlap, with end one past the last byte; otherwise start - from would wrap around and
// text would be copied twice. For the row two_blocks the result is " and ".
std::string message_of(std::string_view text, const std::vector<CallList>& lists) {
  std::string out;
  std::size_t from = 0;
  for (const CallList& list : lists) {
    out.append(text.substr(from, list.start - from));
    from = list.end;
  }
  out.append(text.substr(from));
  return out;
}

class OtherMarkers : public testing::TestWithParam<MarkedCase> {};

// The search for calls and the search for JSON must agree on where each list lies, not just on how
// many there are. The count is asserted first because the loop indexes both vectors.
TEST_P(OtherMarkers, OneShot) {
  const MarkedCase& c = GetParam();
  const std::vector<CallList> lists = find_call_lists(c.input, c.syntax);
  Texts spans;
  std::vector<FunctionCall> calls;
  for (const CallList& list : lists) {
    spans.push_back(c.input.substr(list.start, list.end - list.start));
    calls.insert(calls.end(), list.calls.begin(), list.calls.end());
  }
  EXPECT_EQ(spans, c.spans);
  EXPECT_EQ(names(calls), c.calls);
  const std::vector<JsonCallList> json = find_json_call_lists(c.input, Spacing::Compact, c.syntax);
  ASSERT_EQ(json.size(), lists.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    EXPECT_EQ(json[i].start, lists[i].start);
    EXPECT_EQ(json[i].end, lists[i].end);
  }
}

// Byte by byte and in two chunks cut at every byte: the calls of the search,
// and the message text outside its spans, taken after every step.
TEST_P(OtherMarkers, Streamed) {
  const MarkedCase& c = GetParam();
  const std::string message = message_of(c.input, find_call_lists(c.input, c.syntax));
  // Feeds the input in pieces that end at the given ascending offsets; the last piece runs to the
  // end and is marked final. One cut at 3 in an input of 10 bytes gives the pieces [0, 3) and [3,
  // 10). Each run starts with a fresh state, so no run sees what another left behind.
  const auto stream = [&](const std::vector<std::size_t>& cuts) {
    NomParserState state(c.syntax);
    std::vector<FunctionCall> fed;
    std::string taken;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
      const bool final = i == cuts.size();
      const std::size_t to = final ? c.input.size() : cuts[i];
      const NomParserState::Calls added = state.feed(std::string_view(c.input).substr(from, to - from), final);
      fed.insert(fed.end(), added.begin(), added.end());
      // The string is not cleared between steps, so the comparison with the whole message holds
      // only if peek_text appends and take_text then drops what was peeked. Text handed out too
      // early, such as the first bytes of a marker, would stay in it and fail the test.
      state.peek_text(taken);
      state.take_text();
      from = to;
    }
    return names(fed) + " | " + taken;
  };
  std::vector<std::size_t> bytes;
  // Cuts at 1 up to size - 1 leave pieces of one byte, the last of them final.
  for (std::size_t at = 1; at < c.input.size(); ++at) bytes.push_back(at);
  EXPECT_EQ(stream(bytes), c.calls + " | " + message) << "byte by byte";
  // Both ends are included on purpose. A cut at 0 starts with an empty piece; a cut at the full
  // size delivers the whole input before the end is known and then ends the reply with an empty
  // piece.
  for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
    ASSERT_EQ(stream({cut}), c.calls + " | " + message) << "cut at " << cut;
  }
}

// The same markers are paired with both dialects so that rows can differ in the dialect alone.
const Syntax kNomTool{Dialect::Nom, kToolCall};
const Syntax kRelaxedTool{Dialect::Relaxed, kToolCall};
const Syntax kNomFunctions{Dialect::Nom, kFunctionCalls};
const Syntax kRelaxedFunctions{Dialect::Relaxed, kFunctionCalls};
const Syntax kRelaxedPlain{Dialect::Relaxed, kPlain};

// A span covers its markers when they belong to the syntax. With other markers, as in
// the_default_markers_are_text, the span is the bare "[f()]" and the markers stay in the message.
// When the end marker is absent, the span ends at the closing bracket. Calls on lines without
// brackets are read in the relaxed dialect; the same input in the other one gives no span, so all
// of it is message text.
INSTANTIATE_TEST_SUITE_P(
    Cases, OtherMarkers,
    testing::Values(
        MarkedCase{"marked_list",
                   kNomTool,
                   "<|tool_call_start|>[get_weather(city='Paris')]<|tool_call_end|>",
                   {"<|tool_call_start|>[get_weather(city='Paris')]<|tool_call_end|>"},
                   "get_weather"},
        MarkedCase{"white_space_inside_the_markers",
                   kNomTool,
                   "<|tool_call_start|> [get_time()]\n<|tool_call_end|>",
                   {"<|tool_call_start|> [get_time()]\n<|tool_call_end|>"},
                   "get_time"},
        MarkedCase{"text_around_the_markers",
                   kRelaxedTool,
                   "Let me check. <|tool_call_start|>[f(a=1), g()]<|tool_call_end|>\nIt is sunny.",
                   {"<|tool_call_start|>[f(a=1), g()]<|tool_call_end|>"},
                   "f g"},
        MarkedCase{
            "end_marker_stripped", kNomTool, "Sure. <|tool_call_start|>[f(a=1)]", {"<|tool_call_start|>[f(a=1)]"}, "f"},
        MarkedCase{"the_default_markers_are_text", kNomTool, "<|python_start|>[f()]<|python_end|>", {"[f()]"}, "f"},
        MarkedCase{"calls_on_lines",
                   kRelaxedFunctions,
                   "<function_calls>\nget_weather(city='Paris')\nget_time()\n</function_calls>",
                   {"<function_calls>\nget_weather(city='Paris')\nget_time()\n</function_calls>"},
                   "get_weather get_time"},
        MarkedCase{"calls_on_lines_need_the_relaxed_dialect",
                   kNomFunctions,
                   "<function_calls>\nget_weather(city='Paris')\nget_time()\n</function_calls>",
                   {},
                   ""},
        MarkedCase{"calls_on_lines_after_text",
                   kRelaxedFunctions,
                   "I will look.\n<function_calls>\nlookup(x=1)\nlookup(y=[1, 2])\n</function_calls>",
                   {"<function_calls>\nlookup(x=1)\nlookup(y=[1, 2])\n</function_calls>"},
                   "lookup lookup"},
        MarkedCase{"two_blocks",
                   kRelaxedFunctions,
                   "<function_calls>f()</function_calls> and <function_calls>[g()]</function_calls>",
                   {"<function_calls>f()</function_calls>", "<function_calls>[g()]</function_calls>"},
                   "f g"},
        MarkedCase{"markers_of_any_bytes",
                   kRelaxedPlain,
                   "TOOL:f(a=1)\ng()END then TOOL:[h()]END",
                   {"TOOL:f(a=1)\ng()END", "TOOL:[h()]END"},
                   "f g h"}),
    [](const testing::TestParamInfo<MarkedCase>& row) { return std::string(row.param.name); });

// --- The relaxed dialect's skips in a stream ----------------------------------------
//
// A failed candidate whose skip needs more text blocks the stream as an open
// one does: the lists after it are read once it is known where it ends.

struct SkipCase {
  const char* name;
  std::vector<std::string> chunks;  // the last one ends the reply
  // Holds what that one chunk released, not a running total, and needs one entry per chunk, empty
  // where nothing is released.
  std::vector<std::string> fed;     // after each chunk: the names of feed's calls
};

void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

class RelaxedSkips : public testing::TestWithParam<SkipCase> {};

// The position in the table is what is tested: a call released one chunk too early or too late
// fails, even if the total is right.
TEST_P(RelaxedSkips, HoldTheStreamBack) {
  const SkipCase& c = GetParam();
  ASSERT_EQ(c.chunks.size(), c.fed.size());
  NomParserState state(Syntax{Dialect::Relaxed, kPythonMarkers});
  for (std::size_t i = 0; i < c.chunks.size(); ++i) {
    EXPECT_EQ(names(state.feed(c.chunks[i], i + 1 == c.chunks.size()).copy()), c.fed[i]) << "after chunk " << i;
  }
}

// In the first row the outer bracket closes in the second chunk, so f lies inside the skipped text
// and g alone is read. In the second row it never closes, which is known when the reply ends, and
// then f is read after all. Calls after a start marker wait for the end marker, and when they
// fail, the skip reaches up to it: g and h are lost, k is read. "[1, 2]" is balanced at once, so f
// comes as soon as its own list closes.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelaxedSkips,
    testing::Values(
        SkipCase{"a_list_inside_one_that_balances_later", {"[note [f()]", " ] then [g()]", ""}, {"", "g", ""}},
        SkipCase{"brackets_that_never_balance", {"[ unclosed [f()]", " more", ""}, {"", "", "f"}},
        SkipCase{"calls_without_brackets_wait_for_the_end_marker",
                 {"<|python_start|>f(a=1)\n", "g()", "<|python_end|>"},
                 {"", "", "f g"}},
        SkipCase{"failed_calls_without_brackets_wait_for_the_end_marker",
                 {"<|python_start|>f(a=[g()])", " [h()]", "<|python_end|> [k()]"},
                 {"", "", "k"}},
        SkipCase{"a_balanced_candidate_does_not_wait", {"[1, 2] and [f(", ")]", ""}, {"", "f", ""}}),
    [](const testing::TestParamInfo<SkipCase>& row) { return std::string(row.param.name); });

// --- Integers in other bases ----------------------------------------------------------
//
// An integer in base 16, 8 or 2 is read up to 4300 decimal digits, as
// Python's int-to-str conversion is by default: its conversion costs the
// square of its digits.

struct IntegerCase {
  const char* name;
  std::string literal;
  std::size_t digits;  // of its JSON text; 0: not read
};

void PrintTo(const IntegerCase& c, std::ostream* os) { *os << c.name; }

class BasedIntegers : public testing::TestWithParam<IntegerCase> {};

TEST_P(BasedIntegers, ReadUpToTheDigitLimit) {
  const IntegerCase& c = GetParam();
  // The literal is the one argument of a call, so an integer that is refused takes the whole list
  // with it and leaves no calls.
  const std::vector<JsonCall> calls =
      calls_as_json("[f(a=" + c.literal + ")]", Spacing::Compact, Syntax{Dialect::Relaxed, kPythonMarkers});
  if (c.digits == 0) {
    EXPECT_TRUE(calls.empty());
    return;
  }
  ASSERT_EQ(calls.size(), 1u);
  const std::string& arguments = calls[0].arguments;  // {"a":DIGITS}
  // The 6 is the five bytes before the digits, {"a":, plus the closing brace. Index 5 is therefore
  // the first digit, which must not be a padding zero.
  EXPECT_EQ(arguments.size() - 6, c.digits);
  EXPECT_NE(arguments[5], '0');
}

INSTANTIATE_TEST_SUITE_P(Cases, BasedIntegers,
                         testing::Values(IntegerCase{"hex_at_the_limit", "0x" + std::string(3571, 'f'), 4300},
                                         IntegerCase{"hex_past_the_limit", "0x" + std::string(3572, 'f'), 0},
                                         IntegerCase{"octal_at_the_limit", "0o" + std::string(4761, '7'), 4300},
                                         IntegerCase{"octal_past_the_limit", "0o" + std::string(4762, '7'), 0},
                                         IntegerCase{"binary_at_the_limit", "0b" + std::string(14284, '1'), 4300},
                                         IntegerCase{"binary_past_the_limit", "0b" + std::string(14285, '1'), 0},
                                         IntegerCase{"leading_zeros_count_for_nothing",
                                                     "0x" + std::string(100000, '0') + "1", 1},
                                         IntegerCase{"decimal_integers_have_no_limit", std::string(5000, '9'), 5000}),
                         [](const testing::TestParamInfo<IntegerCase>& row) { return std::string(row.param.name); });

// The JSON text must keep each digit while the parsed value is a double. The 32 hex digits are
// 2^128 - 1, which needs 128 bits, so the double is the nearest one, 2^128. Octal 777 is 7*64 +
// 7*8 + 7 = 511, here negative, and a 1 with 64 binary zeros is 2^64, which a double holds exactly
// but an unsigned 64-bit integer does not.
TEST(BasedIntegers, ExactDigitsAndNearestDouble) {
  const Syntax relaxed{Dialect::Relaxed, kPythonMarkers};
  const std::string reply = "[f(a=0x" + std::string(32, 'f') + ", b=-0o777, c=0b1" + std::string(64, '0') + ")]";
  const std::vector<JsonCall> json = calls_as_json(reply, Spacing::Compact, relaxed);
  ASSERT_EQ(json.size(), 1u);
  EXPECT_EQ(json[0].arguments, R"({"a":340282366920938463463374607431768211455,"b":-511,"c":18446744073709551616})");
  const std::vector<FunctionCall> calls = parse_python_with_surrounding_text(reply, relaxed);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kwargs.find("a")->as_number(), 3.402823669209385e38);
  EXPECT_EQ(calls[0].kwargs.find("b")->as_number(), -511.0);
  EXPECT_EQ(calls[0].kwargs.find("c")->as_number(), 18446744073709551616.0);
}

}  // namespace
}  // namespace backend::nom_parser
