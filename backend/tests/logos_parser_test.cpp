// The token engine's parser: calls and diagnostic events.
#include "logos_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "debug_text.h"
#include "lib.h"
#include "log.h"

namespace backend::logos_parser {
namespace {

// Small builders for expected calls.
Value num(double x) { return Value::number(x); }
// What an argument holds when no value could be read for it, such as a string that is not closed.
Value empty() { return Value::empty(); }

// Arguments go in through insert_or_assign, so a key listed twice keeps its last value.
FunctionCall call(std::string name, std::initializer_list<std::pair<std::string, Value>> args = {}) {
  FunctionCall result{std::move(name), {}};
  for (const auto& [key, value] : args) result.kwargs.insert_or_assign(key, value);
  return result;
}

// What the engine makes of each text is checked against the shared case corpus
// (corpus_test.cpp); here, what only the C++ side can see.

TEST(HandlePostValue, LeavesNameAndArgumentsUntilTheCallCloses) {
  // The lexer is shared by the three calls below, and each takes one token from it: the comma, the
  // name x and the closing parenthesis.
  Lexer lexer(", x )");
  std::string name = "f";
  Kwargs kwargs;
  kwargs.insert_or_assign("a", num(1));

  // An empty result means that the call is still open. Name and arguments must then be left whole,
  // because the finished call is built from them later; taking them out too early would lose f and
  // a=1.
  EXPECT_EQ(handle_post_value(lexer, name, kwargs).kind(), ValueKind::Empty);  // ','
  EXPECT_EQ(handle_post_value(lexer, name, kwargs).kind(), ValueKind::Empty);  // 'x'
  EXPECT_EQ(name, "f");
  EXPECT_EQ(kwargs.size(), 1u);

  // Only the closing parenthesis yields the call, put together from the name and arguments passed
  // in.
  const Value finished = handle_post_value(lexer, name, kwargs);  // ')'
  ASSERT_EQ(finished.kind(), ValueKind::FunctionCall);
  EXPECT_EQ(finished.as_call(), call("f", {{"a", num(1)}}));
}

// Inputs far beyond what a model writes; they must come back whole, without
// the parser's time growing faster than their length.
TEST(ParsePythonLargeInputs, HundredThousandArguments) {
  // The text reads "[f(a0=0, a1=1, ..., )]". Its last comma has no argument after it and must not
  // add one, so the count stays exactly 100,000.
  constexpr std::size_t kArguments = 100'000;
  std::string source = "[f(";
  for (std::size_t i = 0; i < kArguments; ++i) {
    const std::string digits = std::to_string(i);
    source.append("a").append(digits).append("=").append(digits).append(", ");
  }
  source += ")]";
  const std::vector<FunctionCall> calls = parse_python(source);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kwargs.size(), kArguments);
  // The lookup is checked for null before the value is read. The last argument shows that the end
  // of the list was reached with key and value still paired.
  const Value* last = calls[0].kwargs.find("a99999");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(*last, num(99999));
}

TEST(ParsePythonLargeInputs, FiftyMegabyteReplies) {
  // 50 << 20 is 52,428,800 bytes, enough for repeated copying or rescanning of the rest to show as
  // a test that does not finish.
  constexpr std::size_t kSize = 50u << 20;
  struct Large {
    const char* name;
    std::string source;
    std::vector<FunctionCall> calls;
  };
  // Holds parentheses, a comma, a number and a quoted string but no opening bracket, so the scan
  // has to pass over all of it without starting a call list.
  std::string prose;
  while (prose.size() < kSize) prose += "word, (more) = 1.5 'quoted' ";
  // Brackets without a name yield no call, and a parser that recursed for each bracket would
  // exhaust its stack. The unclosed string is an error item, so b is left empty and f still comes
  // back although the text ends there. The sevens form one number far above the largest double,
  // hence infinity.
  const Large cases[] = {
      {"Brackets", std::string(kSize, '['), {}},
      {"UnterminatedString", "[f(a=1, b='" + std::string(kSize, 'x'), {call("f", {{"a", num(1)}, {"b", empty()}})}},
      {"ProseThenCall", prose + "[f(a=1)]", {call("f", {{"a", num(1)}})}},
      {"LongNumber", "[f(a=" + std::string(kSize, '7') + ")]", {call("f", {{"a", num(HUGE_VAL)}})}},
  };
  for (const Large& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_python(c.source), c.calls);
  }
}

// --- Diagnostic events ----------------------------------------------------

std::vector<std::string> events_of(std::string_view source) {
  // The sink is declared outside the inner block so that it outlives its installation. The records
  // are read after the block, when the sink has been removed again.
  log::CaptureSink sink;
  {
    const log::ScopedSink installed(sink, log::Level::Debug);
    (void)parse_python(source);  // for its events
  }
  // Checked for all callers at once: the parser's events have one level and one target, so the
  // tests below need to compare only the messages.
  for (const log::CaptureSink::Record& record : sink.records()) {
    EXPECT_EQ(record.level, log::Level::Debug);
    EXPECT_EQ(record.target, "backend::logos_parser");
  }
  return sink.messages();
}

// The order follows the two passes: tokens are reported while calls are read, then the collected
// results are gone through one by one. The value message prints the number as 1, while the debug
// text of the call keeps the fraction and prints 1.0.
TEST(ParserEvents, FullSequenceOfOneCall) {
  const std::vector<std::string> expected = {
      "\n---- PARSE_NESTED_FUNCTION_CALLS ----",
      "Source: [get(a=1)]",
      "Found BracketOpen - parsing function list",
      "Found function name: get",
      "Found opening parenthesis for get",
      "Parsing function get with kwargs",
      "Found parameter key: a",
      "Found equals sign for a",
      "Found number value: 1 for a",
      "handle_post_value: Found closing parenthesis - end of args for get",
      R"(Parsed first function: FunctionCall(FunctionCall { name: "get", kwargs: {"a": Number(1.0)} }))",
      "Found BracketClose - end of function list",
      "Final result size: 1",
      "Results from nested function calls: 1 items",
      R"(Processing result 0: FunctionCall(FunctionCall { name: "get", kwargs: {"a": Number(1.0)} }))",
      "Added function call: get",
      "Final result has 1 items",
  };
  EXPECT_EQ(events_of("[get(a=1)]"), expected);
}

// Without a token there is nothing between the header and the totals, yet all three totals are
// still reported, with zero.
TEST(ParserEvents, FullSequenceOfEmptySource) {
  const std::vector<std::string> expected = {
      "\n---- PARSE_NESTED_FUNCTION_CALLS ----",
      "Source: ",
      "Final result size: 0",
      "Results from nested function calls: 0 items",
      "Final result has 0 items",
  };
  EXPECT_EQ(events_of(""), expected);
}

// The end marker closes the first list in place of a bracket, and the scan goes on to the second.
// There the text breaks off after x, and three levels report it in turn: after the value, in the
// arguments and in the list. This works because the lexer repeats its end of input. The call g is
// kept with the argument read so far.
TEST(ParserEvents, FullSequenceOfMarkersAndTruncation) {
  const std::vector<std::string> expected = {
      "\n---- PARSE_NESTED_FUNCTION_CALLS ----",
      "Source: <|python_start|>[f(a=1)<|python_end|> [g(b=x",
      "Found PythonStart",
      "Found BracketOpen - parsing function list",
      "Found function name: f",
      "Found opening parenthesis for f",
      "Parsing function f with kwargs",
      "Found parameter key: a",
      "Found equals sign for a",
      "Found number value: 1 for a",
      "handle_post_value: Found closing parenthesis - end of args for f",
      R"(Parsed first function: FunctionCall(FunctionCall { name: "f", kwargs: {"a": Number(1.0)} }))",
      "Found PythonEnd",
      "Found BracketOpen - parsing function list",
      "Found function name: g",
      "Found opening parenthesis for g",
      "Parsing function g with kwargs",
      "Found parameter key: b",
      "Found equals sign for b",
      "Found identifier value: x for b",
      "handle_post_value: Unexpected token: None",
      "Reached end of input in function args",
      R"(Parsed first function: FunctionCall(FunctionCall { name: "g", kwargs: {"b": Identifier("x")} }))",
      "End of input in function list",
      "Final result size: 2",
      "Results from nested function calls: 2 items",
      R"(Processing result 0: FunctionCall(FunctionCall { name: "f", kwargs: {"a": Number(1.0)} }))",
      "Added function call: f",
      R"(Processing result 1: FunctionCall(FunctionCall { name: "g", kwargs: {"b": Identifier("x")} }))",
      "Added function call: g",
      "Final result has 2 items",
  };
  EXPECT_EQ(events_of("<|python_start|>[f(a=1)<|python_end|> [g(b=x"), expected);
}

// One text and one message it must cause. The message is compared as a whole, not searched for as
// a part, so wording and spacing both count.
struct EventCase {
  const char* name;
  std::string_view source;
  std::string_view message;  // must be among the events
};

// Makes GoogleTest show the case's name instead of the struct's bytes.
void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class ParserEvent : public testing::TestWithParam<EventCase> {};

TEST_P(ParserEvent, IsEmitted) {
  const EventCase& c = GetParam();
  const std::vector<std::string> messages = events_of(c.source);
  // Lists what was emitted, quoted, so that a mismatch in a backslash or a line break can be seen
  // in the failure message.
  std::string all;
  for (const std::string& m : messages) all += "\n  " + backend::quoted(m);
  EXPECT_NE(std::find(messages.begin(), messages.end(), c.message), messages.end())
      << "source: " << backend::quoted(c.source) << "\nwanted: " << backend::quoted(c.message) << "\nevents:" << all;
}

// Grouped by the place in the parser that emits the message. Items appear there in their debug
// form: None for the end, Some(Err(())) for an error item. Values are inserted in plain form, so
// 2.50 reads 2.5, 3 reads 3, and 1e21 is written out as a 1 with 21 zeros. A string is inserted
// without decoding, so a\'b keeps its backslash.
const EventCase kEventCases[] = {
    // The scan and the call list.
    {"StartMarkerInScan", "<|python_start|>", "Found PythonStart"},
    {"EndMarkerInScan", "<|python_end|>", "Found PythonEnd"},
    {"CommaBetweenCalls", "[f(), g()]", "Found comma between functions"},
    {"AdditionalCall", "[f(), g()]",
     R"(Parsed additional function: FunctionCall(FunctionCall { name: "g", kwargs: {} }))"},
    {"SecondResultIndex", "[f(), g()]", R"(Processing result 1: FunctionCall(FunctionCall { name: "g", kwargs: {} }))"},
    {"NoCallAfterComma", "[f(), ]", "No function after comma"},
    {"UnexpectedToken", "[f() g()]", R"(Unexpected token between functions: Ok(Identifier("g")))"},
    {"UnexpectedErrorItem", "[f() ;", "Unexpected token between functions: Err(())"},
    {"EndOfInputInList", "[f()", "End of input in function list"},

    // The call head.
    {"NoParen", "[f]", "Expected opening parenthesis, got: Some(Ok(BracketClose))"},
    {"NoParenAtEnd", "[f", "Expected opening parenthesis, got: None"},
    {"NoName", "[1]", "Expected identifier (function name), got: Some(Ok(Number(1.0)))"},
    {"NoNameAtEnd", "[", "Expected identifier (function name), got: None"},
    {"ErrorItemAsName", "[%", "Expected identifier (function name), got: Some(Err(()))"},

    // The argument loop.
    {"CloseParen", "[f()]", "Found ParenClose - end of arguments for f"},
    {"StartMarkerInArguments", "[f(<|python_start|>", "Found PythonStart in kwargs"},
    {"EndMarkerInArguments", "[f(<|python_end|>", "Found PythonEnd in function args"},
    {"BracketInArguments", "[f([", "Found BracketOpen in function args - nested list"},
    {"EndOfInputInArguments", "[f(", "Reached end of input in function args"},
    {"ExtraComma", "[f(,)]", "Found extra comma in arguments"},
    {"SkippedNumber", "[f(1)]", "Skipping other token in function args: Some(Ok(Number(1.0)))"},
    {"SkippedErrorItem", "[f(a=1, ;b=2)]", "Skipping other token in function args: Some(Err(()))"},
    {"SkippedString", R"([f('a\n')])", R"(Skipping other token in function args: Some(Ok(String("a\\n"))))"},

    // Values, with texts inserted as they are.
    {"StringValueRaw", R"([f(s='a\'b')])", R"(Found string value: a\'b for s)"},
    {"BoolValue", "[f(b=False)]", "Found bool value: false for b"},
    {"IdentifierValue", "[f(i=None)]", "Found identifier value: None for i"},
    {"NumberWithoutFraction", "[f(n=3)]", "Found number value: 3 for n"},
    {"NumberWithTrailingZeros", "[f(n=2.50)]", "Found number value: 2.5 for n"},
    {"NumberDebugTextKeepsFraction", "[f(n=2.50)]",
     R"(Parsed first function: FunctionCall(FunctionCall { name: "f", kwargs: {"n": Number(2.5)} }))"},
    {"LargeNumberNeverExponential", "[f(n=1e21)]", "Found number value: 1000000000000000000000 for n"},
    {"SmallNumberNeverExponential", "[f(n=1.5e-5)]", "Found number value: 0.000015 for n"},
    {"NegativeZero", "[f(n=-0)]", "Found number value: -0 for n"},
    {"Infinity", "[f(n=1e400)]", "Found number value: inf for n"},
    {"NegativeInfinity", "[f(n=-1e400)]", "Found number value: -inf for n"},
    {"CommaAfterEquals", "[f(a=,b=1)]", "Found comma after equals - empty parameter"},
    {"CloseAfterEquals", "[f(a=)]", "Found ParenClose after equals - empty parameter at end"},
    {"BracketAfterEquals", "[f(a=[1])]", "Unexpected token after equals: Some(Ok(BracketOpen))"},
    {"ErrorItemAfterEquals", "[f(a=;)]", "Unexpected token after equals: Some(Err(()))"},
    {"EndOfInputAfterEquals", "[f(a=", "Unexpected token after equals: None"},

    // After a value.
    {"CommaAfterValue", "[f(a=1, b=2)]", "handle_post_value: Found comma - continue to next parameter"},
    {"UnexpectedAfterValue", "[f(a=1 b=2)]", R"(handle_post_value: Unexpected token: Some(Ok(Identifier("b"))))"},
    {"EndOfInputAfterValue", "[f(a=1", "handle_post_value: Unexpected token: None"},
};

// Row names become test names, so they must differ and contain no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, ParserEvent, testing::ValuesIn(kEventCases),
                         [](const testing::TestParamInfo<EventCase>& row) { return std::string(row.param.name); });

// Info is less verbose than Debug, the level of the parser's events, so the sink must receive none
// of them.
TEST(ParserEvents, NoneWithoutDebugLevel) {
  log::CaptureSink sink;
  {
    const log::ScopedSink installed(sink, log::Level::Info);
    (void)parse_python("[get(a=1)]");  // for its events
  }
  EXPECT_TRUE(sink.records().empty());
}

// The text mixes prose, an argument without value, a call cut off by the end marker and a missing
// comma, so that many reporting branches run in the second parse.
TEST(ParserEvents, ResultsDoNotDependOnTheSink) {
  const std::string_view source = R"(x [f(a=1, b='s', c=True, d=), g(<|python_end|> [h(x=y z=1)])";
  // Parsed before the sink is installed; this is the result that the parse with events must match.
  const std::vector<FunctionCall> without = parse_python(source);
  log::CaptureSink sink;
  const log::ScopedSink installed(sink, log::Level::Debug);
  EXPECT_EQ(parse_python(source), without);
}

}  // namespace
}  // namespace backend::logos_parser
