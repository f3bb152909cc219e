// The streaming state: step results against the plain algorithm of searching
// the whole text again, and the message text taken while streaming.
#include "nom_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "debug_text.h"
#include "json_call.h"
#include "lib.h"
#include "nom_parser.h"

namespace backend::nom_parser {
namespace {

// The names of the calls, space-separated: enough to read a step's result in
// a table row.
std::string names(const std::vector<FunctionCall>& calls) {
  std::string out;
  for (const FunctionCall& call : calls) {
    if (!out.empty()) out += ' ';
    out += call.name;
  }
  return out;
}

std::string dump(const std::vector<FunctionCall>& calls) {
  std::string out;
  for (const FunctionCall& call : calls) out += "\n    " + debug_text(call);
  return out.empty() ? " (none)" : out;
}

std::vector<std::string> bytes_of(std::string_view text) {
  std::vector<std::string> chunks;
  for (char c : text) chunks.emplace_back(1, c);
  return chunks;
}

// --- Examples ----------------------------------------------------------------

struct StreamCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> reported;  // after each chunk: names(result)
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class StreamExamples : public testing::TestWithParam<StreamCase> {};

TEST_P(StreamExamples, ReportsAfterEachChunk) {
  const StreamCase& c = GetParam();
  ASSERT_EQ(c.chunks.size(), c.reported.size());
  NomParserState state;
  std::string received;
  for (std::size_t i = 0; i < c.chunks.size(); ++i) {
    received += c.chunks[i];
    const std::vector<FunctionCall> result = parse_incremental(state, c.chunks[i]);
    EXPECT_EQ(names(result), c.reported[i]) << "after chunk " << i << ": " << quoted(c.chunks[i]);
    EXPECT_EQ(state.buffer(), received) << "after chunk " << i;
    EXPECT_EQ(get_parsed_functions(state), result) << "after chunk " << i;
  }
}

const std::string kStart(kStartMarker);
const std::string kEnd(kEndMarker);

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamExamples,
    testing::Values(
        StreamCase{"opening_then_completion_then_trailing_text", {"[f(a=1", ")]", " and that is all."}, {"", "f", "f"}},
        StreamCase{"empty_chunks_return_the_current_list", {"", "[f()]", "", ""}, {"", "f", "f", "f"}},
        StreamCase{"same_call_twice_in_one_chunk_is_reported_twice", {"[f()] [f()]"}, {"f f"}},
        StreamCase{"same_call_in_a_later_chunk_is_not_reported_again", {"[f()]", " [f()]"}, {"f", "f"}},
        StreamCase{"both_copies_completed_by_one_chunk_count_twice", {"[f(", ")] [f()]"}, {"", "f f"}},
        StreamCase{"argument_order_does_not_make_a_call_new", {"[f(a=1, b='x')]", " [f(b=\"x\", a=1.0)]"}, {"f", "f"}},
        StreamCase{"negative_zero_is_the_zero_already_reported", {"[f(a=0)]", " [f(a=-0.0)]"}, {"f", "f"}},
        StreamCase{"another_value_makes_a_call_new",
                   {"[f(a=1)]", " [f(a=2)]", " [f(a=-0)] [f(a=0.0)]"},
                   {"f", "f f", "f f f f"}},
        StreamCase{
            "later_lists_add_in_text_order", {"Sure: [f()] and [g(", "x=1), h()]", " [k("}, {"f", "f g h", "f g h"}},
        StreamCase{"unreadable_bracket_does_not_block_a_later_list", {"see [1, 2] ", "then [f()]"}, {"", "f"}},
        // A marked list waits for its end marker: until it comes, the
        // candidate is open and blocks the search.
        StreamCase{"start_marker_split_across_chunks",
                   {"<|python_", "start|>[f(", "a=1)]<|python", "_end|>"},
                   {"", "", "", "f"}},
        StreamCase{"marker_alone_then_the_list",
                   {kStart, "[get_weather(city=\"Par", "is\")]", kEnd},
                   {"", "", "", "get_weather"}},
        StreamCase{"end_marker_completes_the_marked_list", {kStart + "[f()]", kEnd, " [g()]"}, {"", "f", "f g"}},
        StreamCase{"no_end_marker_reads_the_list_bare", {kStart + "[f()]", " [g()]"}, {"", "f g"}},
        StreamCase{"end_marker_split_across_chunks",
                   {kStart + "[f(), g(", ")]<|pyth", "on_end|>", kStart + "[h()]" + kEnd},
                   {"", "", "f g", "f g h"}},
        // An open candidate blocks the lists after it until it fails.
        StreamCase{
            "open_candidate_blocks_the_lists_inside_it_until_it_fails", {"[f(a=\"[g()]", "\", b=?)]"}, {"", "g"}},
        StreamCase{"number_grows_across_chunks", {"[f(a=1", ".5", "e3)]", " [f(a=1500)]"}, {"", "", "f", "f"}},
        StreamCase{"keyword_grows_across_chunks", {"[f(a=Tr", "ue), g(b=No", "ne)]"}, {"", "", "f g"}},
        StreamCase{"escape_split_across_chunks", {"[f(a=\"x\\", "\"y\")]"}, {"", "f"}},
        StreamCase{"identifier_cut_inside_a_character", {"[f\xC3", "\xA9(a=1)]"}, {"", "f\xC3\xA9"}},
        StreamCase{"string_cut_inside_a_character", {"[f(a=\"\xE6\x97", "\xA5\")]"}, {"", "f"}}),
    [](const testing::TestParamInfo<StreamCase>& row) { return std::string(row.param.name); });

TEST(StreamState, IncompleteTextStaysInTheBuffer) {
  NomParserState state;
  EXPECT_TRUE(state.parse_incremental("[f(a=1").empty());
  EXPECT_EQ(state.buffer(), "[f(a=1");
  EXPECT_TRUE(state.get_parsed_functions().empty());
}

TEST(StreamState, ReturnsDeepCopies) {
  NomParserState state;
  std::vector<FunctionCall> first = state.parse_incremental("[f(a=[1, \"x\"])]");
  ASSERT_EQ(first.size(), 1u);
  first[0].name = "changed";
  first[0].kwargs.insert_or_assign("a", Value::number(2));
  first.push_back(first[0]);
  const std::vector<FunctionCall> again = state.get_parsed_functions();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(debug_text(again[0]), R"(FunctionCall { name: "f", kwargs: {"a": List([Number(1.0), String("x")])} })");
}

// A call list inside a string of a list that is still open is text of that
// string: while the outer list is unfinished it blocks the search, so the
// bracket inside is never tried as a call list of its own.
TEST(StreamState, CallListInsideAnUnfinishedStringIsNotACall) {
  for (const std::string text : {"[run(cmd='[rm(path=\"/\")]')]", "[f(a=\"[g()]\")]"}) {
    NomParserState state;
    std::string fed;
    for (const std::string& chunk : bytes_of(text)) fed += names(state.feed(chunk).copy());
    fed += names(state.feed("", true).copy());
    EXPECT_EQ(fed, text.substr(1, text.find('(') - 1)) << text;
    EXPECT_EQ(names(state.get_parsed_functions()), fed) << text;
  }
}

// feed reports each call list once, by its place: equal calls in later steps
// too, so that the calls of all steps are those of the whole reply.
struct FeedCase {
  const char* name;
  std::vector<std::string> chunks;  // the last one ends the reply
  std::vector<std::string> fed;     // after each chunk: names(feed result)
  std::string message;              // the message text taken in all
};

void PrintTo(const FeedCase& c, std::ostream* os) { *os << c.name; }

class FeedExamples : public testing::TestWithParam<FeedCase> {};

TEST_P(FeedExamples, ReportsEachListOnceAndTheMessageAroundThem) {
  const FeedCase& c = GetParam();
  ASSERT_EQ(c.chunks.size(), c.fed.size());
  NomParserState state;
  std::string message;
  for (std::size_t i = 0; i < c.chunks.size(); ++i) {
    const bool last = i + 1 == c.chunks.size();
    EXPECT_EQ(names(state.feed(c.chunks[i], last).copy()), c.fed[i]) << "after chunk " << i;
    state.peek_text(message);
    state.take_text();
  }
  EXPECT_TRUE(state.ended());
  EXPECT_EQ(message, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FeedExamples,
    testing::Values(
        FeedCase{"equal_lists_in_later_steps_are_reported_again",
                 {"[f(a=1)] and again", " [f(a=1)] end"},
                 {"f", "f"},
                 " and again  end"},
        FeedCase{"the_last_step_reads_a_list_that_waited_for_its_end_marker",
                 {"Sure. " + kStart + "[f(a=1)]", ""},
                 {"", "f"},
                 "Sure. "},
        FeedCase{"the_last_step_fails_an_unfinished_list", {"Hello [f(a=1)", ""}, {"", ""}, "Hello [f(a=1)"},
        FeedCase{
            "markers_apart_from_their_list_by_white_space", {kStart + "\n[f()]", "\n" + kEnd, ""}, {"f", "", ""}, ""},
        FeedCase{"markers_cut_across_chunks",
                 {"ok <|python_", "start|>\n", "  [f(", ")]\n<|pyt", "hon_end|> bye"},
                 {"", "", "", "f", ""},
                 "ok  bye"},
        FeedCase{"a_start_marker_before_text_is_text", {kStart + "\n", "Hello", ""}, {"", "", ""}, kStart + "\nHello"},
        FeedCase{"an_end_marker_after_text_is_text", {"[f()] x" + kEnd, ""}, {"f", ""}, " x" + kEnd},
        FeedCase{"an_empty_list_keeps_its_markers_as_text", {kStart + " []" + kEnd}, {""}, kStart + " []" + kEnd}),
    [](const testing::TestParamInfo<FeedCase>& row) { return std::string(row.param.name); });

TEST(StreamState, NoChunkAfterTheEnd) {
  NomParserState state;
  EXPECT_EQ(names(state.feed("[f(", false).copy()), "");
  EXPECT_EQ(names(state.feed(")]", true).copy()), "f");
  EXPECT_THROW((void)state.feed("[g()]"), ReplyEnded);
  EXPECT_THROW((void)state.feed("", true), ReplyEnded);
  EXPECT_THROW((void)state.parse_incremental(""), ReplyEnded);
  state.finish();  // ended already: nothing to do
  EXPECT_EQ(names(state.get_parsed_functions()), "f");
  EXPECT_EQ(state.buffer(), "[f()]");
  state.reset();
  EXPECT_FALSE(state.ended());
  EXPECT_EQ(names(state.feed("[g()]").copy()), "g");
}

TEST(StreamState, ResetForgetsTextAndReportedCalls) {
  NomParserState state;
  EXPECT_EQ(names(parse_incremental(state, "[f()] [g(a=1")), "f");
  reset(state);
  EXPECT_TRUE(get_parsed_functions(state).empty());
  EXPECT_EQ(state.buffer(), "");
  // The unfinished list before the reset is gone: its completion reads nothing.
  EXPECT_EQ(names(parse_incremental(state, ")]")), "");
  // And what was reported before is reported again.
  EXPECT_EQ(names(parse_incremental(state, " [f()]")), "f");
  EXPECT_EQ(names(parse_incremental(state, " [g(a=1)]")), "f g");
}

// --- Against the plain algorithm -------------------------------------------------
//
// The state keeps more than its text and its calls: an open reading, how far
// the text is settled, an index of the reported calls. Whatever it keeps,
// every step must give what the plain algorithm gives: append, search the
// whole text as a reply received so far (a candidate that needs more text
// ends the search; the last step searches it whole), report the calls beyond
// those of the earlier steps; parse_incremental's list adds each of them that
// equals none reported before the step.

class ReferenceState {
 public:
  explicit ReferenceState(const Syntax& syntax = {}) : syntax_(syntax) {}

  // The calls the step reports; empty with `broken` set when the search of
  // the longer text does not begin with the calls reported before.
  std::vector<FunctionCall> feed(std::string_view chunk, bool final) {
    buffer_.append(chunk);
    std::vector<FunctionCall> so_far;
    for (CallList& list : final ? find_call_lists(buffer_, syntax_) : find_call_lists_so_far(buffer_, syntax_)) {
      for (FunctionCall& call : list.calls) so_far.push_back(std::move(call));
    }
    if (so_far.size() < read_.size() || !std::equal(read_.begin(), read_.end(), so_far.begin())) broken = true;
    std::vector<FunctionCall> added(so_far.begin() + static_cast<std::ptrdiff_t>(std::min(read_.size(), so_far.size())),
                                    so_far.end());
    read_ = std::move(so_far);
    const std::size_t reported_before = parsed_.size();
    for (const FunctionCall& call : added) {
      const auto first_old = parsed_.begin();
      const auto last_old = parsed_.begin() + static_cast<std::ptrdiff_t>(reported_before);
      if (std::find(first_old, last_old, call) == last_old) parsed_.push_back(call);
    }
    return added;
  }
  void reset() {
    buffer_.clear();
    read_.clear();
    parsed_.clear();
  }
  const std::string& buffer() const { return buffer_; }
  const std::vector<FunctionCall>& parsed() const { return parsed_; }

  bool broken = false;

 private:
  Syntax syntax_;
  std::string buffer_;
  std::vector<FunctionCall> read_;
  std::vector<FunctionCall> parsed_;
};

// Model-like replies built from fragments that stress the places where a
// reading depends on what comes next: markers, brackets in and out of strings,
// numbers and keywords that can grow, escapes, multi-byte characters, calls
// repeated with their arguments reordered, text cut at any byte.
//
// What the fragments may hold: any of them (Forms::Any); only call lists that
// the grammar reads, with prose between them whose brackets hold no other
// candidate (a call without its list is left out: a list inside one of its
// strings would be a candidate that the dialects skip differently), so that
// both dialects read the reply alike (Forms::Grammar); or the relaxed
// dialect's forms too (Forms::Relaxed).
enum class Forms { Any, Grammar, Relaxed };

class ReplyGenerator {
 public:
  explicit ReplyGenerator(std::uint32_t seed, Forms forms = Forms::Any) : rng_(seed), forms_(forms) {}

  std::string reply() {
    calls_.clear();
    std::string out;
    const int fragments = 1 + pick(7);
    for (int i = 0; i < fragments; ++i) out += fragment();
    return out;
  }

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }

 private:
  template <std::size_t N>
  std::string one_of(const char* const (&options)[N]) {
    return options[pick(static_cast<int>(N))];
  }

  std::string space() {
    static const char* const kSpaces[] = {"", "", "", " ", " ", "\n", "\t", "\r\n  "};
    return one_of(kSpaces);
  }

  std::string string_value() {
    static const char* const kBodies[] = {
        "",       "Paris", "[g()]", "a]b",    "[",   "x\\\"y",         "it\\'s", "\\\\",
        "\\n\\t", "\\q",   "\\)",   "日本語", "ünï", "<|python_end|>", "f(a=1)", "\\",
    };
    if (forms_ == Forms::Grammar) return grammar_string();
    if (forms_ == Forms::Relaxed && chance(40)) return python_string();
    const char quote = chance(70) ? '"' : '\'';
    std::string out(1, quote);
    out += one_of(kBodies);
    if (chance(20)) out += one_of(kBodies);
    if (!chance(7)) out += quote;  // sometimes left open
    return out;
  }

  // A string the grammar reads, its escapes the grammar's.
  std::string grammar_string() {
    static const char* const kBodies[] = {"",    "Paris",  "[g()]",          "a]b",    "[", "\\\\", "\\n\\t",
                                          "\\)", "日本語", "<|python_end|>", "f(a=1)", "'", "\"",   "(x"};
    const char quote = chance(70) ? '"' : '\'';
    std::string out(1, quote);
    for (int i = 0, n = 1 + pick(2); i < n; ++i) {
      const std::string body = one_of(kBodies);
      if (body.size() == 1 && body[0] == quote) {
        out += '\\';
      }
      out += body;
    }
    return out + quote;
  }

  // The strings of Python beside the grammar's: escapes of every kind (some
  // cut, some unreadable), other quotes escaped, triple quotes, raw strings.
  std::string python_string() {
    static const char* const kBodies[] = {
        "",        "Paris",
        "[g()]",   "\\u00e9",
        "\\x41",   "\\0",
        "\\101",   "\\ud83d\\ude00",
        "\\ud83d", "\\U0001F600",
        "\\N{X}",  "\\\n",
        "\\q",     "it\\'s",
        "x\\\"y",  "\\u00",
        "\\x",     "a'b",
        "a\"b",    "''",
        "\"\"",    "<|python_end|>",
        "\\a\\v",  "日本",
    };
    const char quote = chance(60) ? '"' : '\'';
    const bool triple = chance(30);
    std::string prefix = chance(15) ? (chance(50) ? "r" : "R") : "";
    std::string delimiter(triple ? 3 : 1, quote);
    std::string out = prefix + delimiter;
    for (int i = 0, n = pick(3); i < n; ++i) out += one_of(kBodies);
    if (!chance(7)) out += delimiter;
    return out;
  }

  std::string value(int depth) {
    static const char* const kNumbers[] = {"0",     "-0",     "0.0", "-0.0", "1",     "-2.5", "3e2",  "1E-3",
                                           "1e999", "-1e999", "007", "12.",  "1.5e+", "-",    "4.25", "1e"};
    static const char* const kWords[] = {"True",     "False", "None", "nan", "inf",   "x", "Truex",
                                         "Nonesuch", "Tru",   "Fals", "No",  "v日本", "_", "é"};
    static const char* const kGrammarNumbers[] = {"0",   "-0",   "0.0",   "-0.0",   "1",   "-2.5",
                                                  "3e2", "1E-3", "1e999", "-1e999", "007", "4.25"};
    static const char* const kGrammarWords[] = {"True", "False", "None", "nan", "x", "v日本", "_", "true", "null"};
    if (forms_ == Forms::Grammar) {
      switch (pick(depth < 3 ? 6 : 4)) {
        case 0: return one_of(kGrammarNumbers);
        case 1: return one_of(kGrammarWords);
        case 2:
        case 3: return string_value();
        case 4: {
          std::string out = "[" + space();
          for (int i = 0, items = pick(4); i < items; ++i)
            out += (i > 0 ? space() + "," + space() : "") + value(depth + 1);
          return out + space() + "]";
        }
        default: {
          std::string out = "{" + space();
          for (int i = 0, entries = pick(3); i < entries; ++i) {
            out += (i > 0 ? space() + "," + space() : "") + string_value() + space() + ":" + space() + value(depth + 1);
          }
          return out + space() + "}";
        }
      }
    }
    if (forms_ == Forms::Relaxed && chance(30)) return python_value(depth);
    switch (pick(depth < 3 ? 6 : 4)) {
      case 0: return one_of(kNumbers);
      case 1: return one_of(kWords);
      case 2:
      case 3: return string_value();
      case 4: {
        std::string out = "[" + space();
        const int items = pick(4);
        for (int i = 0; i < items; ++i) {
          if (i > 0) out += space() + "," + space();
          out += value(depth + 1);
        }
        return out + space() + (chance(92) ? "]" : "");
      }
      default: {
        std::string out = "{" + space();
        const int entries = pick(3);
        for (int i = 0; i < entries; ++i) {
          if (i > 0) out += space() + "," + space();
          out += string_value() + space() + ":" + space() + value(depth + 1);
        }
        return out + space() + (chance(92) ? "}" : "");
      }
    }
  }

  // The values of Python's literals beside the grammar's: tuples, sets, keys
  // that are not strings, trailing commas.
  std::string python_value(int depth) {
    static const char* const kPythonNumbers[] = {
        "+1",    ".5", "5.",   "1_000", "0x1F", "0o17", "0b101", "1_0.5e1_0",
        "-0x10", "0x", "1__0", "1_",    "0b2",  "5.e3", "-.5",   "0xffffffffffffffffffff"};
    static const char* const kKeys[] = {"1", "True", "None", "-2.5", "0x10", "x", "'k'", "\"k\"", "1e400"};
    const auto items = [&](const char* open, const char* close, bool pairs) {
      std::string out = open + space();
      const int count = pick(4);
      for (int i = 0; i < count; ++i) {
        if (i > 0) out += space() + "," + space();
        if (pairs) out += one_of(kKeys) + space() + ":" + space();
        out += depth < 3 ? value(depth + 1) : std::string("1");
      }
      if (count > 0 && chance(30)) out += ",";  // a trailing comma
      return out + space() + (chance(92) ? close : "");
    };
    switch (pick(5)) {
      case 0:
      case 1: return one_of(kPythonNumbers);
      case 2: return items("(", ")", false);
      case 3: return items("{", "}", false);
      default: return items("{", "}", true);
    }
  }

  std::string call() {
    static const char* const kNames[] = {"f", "g", "get_weather", "h2", "_x", "f\xC3\xA9", "g日本", "fn²"};
    static const char* const kPythonNames[] = {"math.sqrt", "add-note", "a.b-c", "a..b", "a-", "a.1", "x-\xC3\xA9"};
    static const char* const kArgs[] = {"a", "b", "c", "city", "a\xC3\xBC", "days", "x1"};
    if (!calls_.empty() && chance(25)) {
      // A call seen before, maybe with its arguments in another order.
      Call again = calls_[static_cast<std::size_t>(pick(static_cast<int>(calls_.size())))];
      if (chance(50)) std::reverse(again.args.begin(), again.args.end());
      return render(again);
    }
    Call made;
    made.name = forms_ == Forms::Relaxed && chance(20) ? one_of(kPythonNames) : one_of(kNames);
    const int count = chance(3) ? 12 : pick(4);  // now and then enough to index the arguments
    for (int i = 0; i < count; ++i) {
      made.args.push_back(std::string(kArgs[pick(static_cast<int>(std::size(kArgs)))]) + space() + "=" + space() +
                          value(0));
    }
    if (forms_ == Forms::Relaxed && chance(10)) made.args.push_back("**" + space() + python_value(2));
    if (forms_ == Forms::Relaxed && !made.args.empty() && chance(10)) made.args.back() += ",";
    calls_.push_back(made);
    return render(made);
  }

  std::string call_list() {
    if (forms_ == Forms::Grammar) return grammar_call_list();
    if (forms_ == Forms::Relaxed && chance(15)) return bare_calls();
    std::string out = "[" + space();
    const int count = pick(4);
    for (int i = 0; i < count; ++i) {
      if (i > 0) out += space() + "," + space();
      out += call();
    }
    out += space() + "]";
    if (chance(8)) out.resize(static_cast<std::size_t>(pick(static_cast<int>(out.size()) + 1)));  // cut anywhere
    if (chance(5)) out.insert(static_cast<std::size_t>(pick(static_cast<int>(out.size()) + 1)), "?");
    switch (pick(5)) {
      case 0: return std::string(kStartMarker) + out + std::string(kEndMarker);
      case 1: return std::string(kStartMarker) + out;
      case 2: return std::string(kStartMarker) + space() + out + space() + std::string(kEndMarker);
      default: return out;
    }
  }

  // A call list the grammar reads, bare or in one of the marked forms that
  // the grammar reads (white space beside the markers: the list read bare).
  std::string grammar_call_list() {
    std::string out = "[" + space();
    for (int i = 0, count = pick(4); i < count; ++i) out += (i > 0 ? space() + "," + space() : "") + call();
    out += space() + "]";
    switch (pick(6)) {
      case 0: return std::string(kStartMarker) + out + std::string(kEndMarker);
      case 1: return std::string(kStartMarker) + out;
      case 2: return std::string(kStartMarker) + "\n" + out + "\n" + std::string(kEndMarker);
      case 3: return out + " " + std::string(kEndMarker);
      default: return out;
    }
  }

  // Calls without brackets between the markers, on lines or after commas;
  // now and then no separator, no end marker, or a positional argument.
  std::string bare_calls() {
    std::string out(kStartMarker);
    out += space();
    for (int i = 0, count = 1 + pick(3); i < count; ++i) {
      if (i > 0) out += chance(50) ? space() + "\n" + space() : space() + "," + space();
      out += call();
    }
    if (chance(5)) out += " g(1)";
    out += space();
    if (!chance(8)) out += kEndMarker;
    return out;
  }

  std::string fragment() {
    static const char* const kGrammarText[] = {
        "Sure, here you go: ",
        "I'll check. ",
        "\n",
        " ",
        "Grüße, 日本 ",
        "[1, 2]",
        "[]",
        "[ ]",
        "[x]",
        "see [the docs](x) ",
        "(",
        ")",
        ",",
        "\"",
        "'",
        "\\",
        "<|python_end|>",
        "f(",
        "```python\n",
        "```",
        "x = [y] ",
    };
    if (forms_ == Forms::Grammar) return chance(35) ? one_of(kGrammarText) : call_list();
    static const char* const kText[] = {
        "Sure, here you go: ",
        "I'll check. ",
        "\n",
        " ",
        "Grüße, 日本 ",
        "[",
        "]",
        "[]",
        "[ ]",
        "[1, 2]",
        "(",
        ")",
        ",",
        "\"",
        "'",
        "\\",
        "<|python_start|>",
        "<|python_end|>",
        "<|python_",
        "<|python_start|",
        "start|>",
        "<|",
        "|>",
        "f(",
        "```python\n",
        "```",
        "[f(a=",
        "x = [y] ",
    };
    switch (pick(6)) {
      case 0:
      case 1: return one_of(kText);
      case 2: return call();  // without brackets
      default: return call_list();
    }
  }

  struct Call {
    std::string name;
    std::vector<std::string> args;
  };

  static std::string render(const Call& c) {
    std::string out = c.name + "(";
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      if (i > 0) out += ", ";
      out += c.args[i];
    }
    return out + ")";
  }

  std::mt19937 rng_;
  Forms forms_;
  std::vector<Call> calls_;
};

// Calls from text never hold NaN (`nan` reads as an identifier), so operator==
// is reflexive on everything compared here.
// The message text of a reply: the text outside the call lists read with a
// call.
std::string message_text(std::string_view text, const Syntax& syntax = {}) {
  std::string out;
  std::size_t from = 0;
  for (const CallList& list : find_call_lists(text, syntax)) {
    out.append(text.substr(from, list.start - from));
    from = list.end;
  }
  out.append(text.substr(from));
  return out;
}

// Every step gives the calls of the plain algorithm; the message text taken
// after every step only grows, never by text that a later chunk puts into a
// call list; after the last step (one more, empty and final) the calls of all
// steps are those of the whole reply, and the message text taken in all is
// the text outside its call lists (checked when no reset cuts the stream).
testing::AssertionResult same_after_every_step(const std::string& text, const std::vector<std::size_t>& sizes,
                                               std::size_t reset_at, const Syntax& syntax = {}) {
  NomParserState state(syntax);
  ReferenceState reference(syntax);
  const bool whole_reply = reset_at >= sizes.size();
  const std::string message = whole_reply ? message_text(text, syntax) : "";
  std::string taken;
  std::vector<FunctionCall> fed;
  std::size_t offset = 0;
  std::string steps;
  for (std::size_t step = 0; step <= sizes.size(); ++step) {
    const bool final = step == sizes.size();
    const std::string_view chunk = final ? std::string_view() : std::string_view(text).substr(offset, sizes[step]);
    offset += chunk.size();
    steps += (steps.empty() ? "" : ", ") + quoted(chunk) + (final ? " (final)" : "");
    if (step == reset_at && !final) {
      state.reset();
      reference.reset();
      fed.clear();
      steps += " (reset)";
    }
    const std::vector<FunctionCall> got = state.feed(chunk, final).copy();
    const std::vector<FunctionCall> want = reference.feed(chunk, final);
    fed.insert(fed.end(), got.begin(), got.end());
    if (reference.broken || got != want || state.get_parsed_functions() != reference.parsed() ||
        state.buffer() != reference.buffer()) {
      return testing::AssertionFailure() << "text " << quoted(text) << "\n  chunks " << steps
                                         << "\n  state:" << dump(got) << "\n  plain algorithm:" << dump(want)
                                         << (reference.broken ? "\n  (a later search lost an earlier call)" : "")
                                         << "\n  state's list:" << dump(state.get_parsed_functions())
                                         << "\n  plain list:" << dump(reference.parsed());
    }
    state.peek_text(taken);
    state.take_text();
    if (whole_reply && !message.starts_with(taken)) {
      return testing::AssertionFailure() << "text " << quoted(text) << "\n  chunks " << steps << "\n  taken "
                                         << quoted(taken) << "\n  message " << quoted(message);
    }
  }
  state.peek_text(taken);  // nothing is left
  if (whole_reply && (taken != message || fed != parse_python_with_surrounding_text(text, syntax))) {
    return testing::AssertionFailure() << "text " << quoted(text) << "\n  chunks " << steps << "\n  taken in all "
                                       << quoted(taken) << "\n  message " << quoted(message) << "\n  fed in all"
                                       << dump(fed);
  }
  return testing::AssertionSuccess();
}

// Replies cut inside every construct a reading can be in when its text runs
// out: each one fed in two chunks at every byte, and byte by byte. A step goes
// on with the open readings where they stopped, so a reading that does not end
// exactly as one of the whole text shows here.
std::vector<std::string> constructs() {
  const std::string nested_lists = std::string(kMaxNestingDepth, '[') + "1" + std::string(kMaxNestingDepth, ']');
  const std::string too_deep = "[" + nested_lists + "]";
  std::string nested_braces;
  for (int i = 0; i < kMaxNestingDepth; ++i) nested_braces += "{\"k\": ";
  nested_braces += "'v'" + std::string(kMaxNestingDepth, '}');
  const std::string long_body(300, 'x');
  std::string long_escapes;
  for (int i = 0; i < 40; ++i) long_escapes += R"(\n\\\"x\t)";
  return {
      // Strings and every escape, in both quote forms; an escape that fails.
      R"([f(a="x\"y", b='it\'s', c="\\\n\r\t\!\(\)\{\}\[\]\.\;\:", d='\\\n\r\t\!\(\)\{\}\[\]\.\;\:')])",
      R"([f(a="", b='', c="say 'hi'", d='say "hi"')] [g(a="\x")] [h(a='\"')])",
      "[f(a=\"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\", b=\"line\nbreak\")]",
      // Numbers, whole and cut short, and those that fail the call.
      "[f(a=1, b=-2, c=1.5, d=1e3, e=1E-3, f=-0.0e+5, g=007, h=123456789012345678901234567890)]",
      "[f(a=1.)] [f(a=1e)] [f(a=1e-)] [f(a=-)] [f(a=.5)] [f(a=1.e5)] [g(a=12)]",
      // Keywords, and names that start like them.
      "[f(a=True, b=False, c=None)] [f(a=Tru, b=Fals, c=No, d=Truthy_name)]",
      "[f(a=Truex)] [f(a=Nonesuch)] [f(a=Falsey)] [True(None=False)]",
      // Names with non-ASCII continuation characters.
      "[f\xC3\xA9(a\xC3\xBC=x\xE6\x97\xA5\xE6\x9C\xAC, b\xC2\xB2=\xC3\xA9)] [g\xD9\xA3(x=1)]",
      // Both markers, whole, cut, misplaced.
      "<|python_start|>[f(a=1), g()]<|python_end|> <|python_start|> [h()]<|python_end|>",
      "<|python_start|>[f()] <|python_end|> <|python_start|>[]<|python_end|> <|python_sta [g()] <|python_end",
      "<|python_start|><|python_start|>[f()]<|python_end|><|python_end|>",
      // Lists and braces, up to the nesting bound and one past it.
      "[f(a=" + nested_lists + ", b=" + nested_braces + ")]",
      "[f(a=" + too_deep + ")] [g(a=" + nested_lists + ")]",
      R"([f(a=[1, "b", [None, []]], b={}, c={"k": [1, {'j': ()}]}, d={"k" 1})] [g(a={"k": 1, "k": 2})])",
      // Candidates that fail after a long read; lists inside them read alone.
      "[f(a=\"" + long_body + "\", b=?)] [g(x=[h(y=1)], z=?)] [k(a=\"[m()]\")]",
      // A long body of escapes: the chunk after its first escape outgrows the
      // room made for the decoded text from the chunk before.
      "[f(a=\"" + long_escapes + "\")]",
      "Sure: [f()] and [g(x=1)], see [1] then [f(a=[1, 2, 3, 4, 5, 6, 7, 8, 9], b={\"k\": \"[n(x=1)]\"})] done",
  };
}

// The relaxed dialect's constructs, read whole and failing: strings of every
// kind, names with joints, Python numbers, tuples, sets, keys, trailing
// commas, '**', calls without brackets, and the skips of failed candidates.
std::vector<std::string> relaxed_constructs() {
  return {
      R"x([f(a='\u00e9\x41\0\101\ud83d\ude00', b="\"it\'s\"", c='''x''y''', d=r'\d\'', e='a\
b', f="\U0001F600", g='\q')])x",
      R"x([f(a='\ud83d')] [g(a='''x)] [h(a="\x4")] [k(a='\N{DASH}')] [m(a=R"\")")])x",
      "[math.sqrt(x=2), add-note(n=1), a--b(x=1), x-\xC3\xA9(y=1)] [a..b(x=1)] [a-(x=1)] [a.1(x=1)]",
      "[f(a=+1, b=.5, c=5., d=1_000, e=0x_1F, f=0o17, g=0b101, h=1_0.5e1_0, i=-.5e-3)] [g(a=1__0)] [h(a=0x)]",
      "[f(a=(1, (2,), ()), b={'a', 1}, c={1: 'x', True: None, 1e400: [2]}, d=(3), e={})] [g(a={x: 1})]",
      "[f(a=1, **{'b': 2, 'c': (3,),},), g(**{}),] [h(**{1: 2})] [k(,)]",
      "<|python_start|>f(a=1)\ng(b=[1, 2])\n<|python_end|> [h()] <|python_start|> k(x=1), m() <|python_end|>",
      "[x [f()] ] [g(a=\"[h()]\", b=?)] [k(a=1)] [schedule(steps=[d(p=1)])] [ok()]",
      "[ a [f()] [b [g()]",
      "<|python_start|>f(a=[g(x=1)])<|python_end|> [h()] <|python_start|>f(a=1) oops [k()]",
  };
}

const Syntax kRelaxedSyntax{Dialect::Relaxed, kPythonMarkers};

TEST(StreamStateAgainstPlainAlgorithm, EveryCutInsideEveryConstruct) {
  for (const std::string& text : constructs()) {
    ASSERT_TRUE(same_after_every_step(text, std::vector<std::size_t>(text.size(), 1), text.size())) << "byte by byte";
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      ASSERT_TRUE(same_after_every_step(text, {cut, text.size() - cut}, 2)) << "cut at " << cut;
    }
  }
}

TEST(StreamStateAgainstPlainAlgorithm, RelaxedEveryCutInsideEveryConstruct) {
  std::vector<std::string> texts = constructs();
  for (std::string& text : relaxed_constructs()) texts.push_back(std::move(text));
  for (const std::string& text : texts) {
    ASSERT_TRUE(same_after_every_step(text, std::vector<std::size_t>(text.size(), 1), text.size(), kRelaxedSyntax))
        << "byte by byte";
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      ASSERT_TRUE(same_after_every_step(text, {cut, text.size() - cut}, 2, kRelaxedSyntax)) << "cut at " << cut;
    }
  }
}

// Under emulation (QV_EMULATED=1, set by the armhf script) a quarter of the
// replies: the plain algorithm reads the whole text again after every byte,
// which qemu makes minutes, and the native runs try them all.
int generated_replies() {
  const char* emulated = std::getenv("QV_EMULATED");
  return emulated != nullptr && std::string_view(emulated) == "1" ? 1000 : 4000;
}

// All at once, byte by byte, and two random chunkings with empty chunks.
std::vector<std::vector<std::size_t>> chunkings(const std::string& text, ReplyGenerator& generator) {
  std::vector<std::vector<std::size_t>> out = {{text.size()}, std::vector<std::size_t>(text.size(), 1)};
  for (int k = 0; k < 2; ++k) {
    std::vector<std::size_t> sizes;
    for (std::size_t covered = 0; covered < text.size();) {
      sizes.push_back(static_cast<std::size_t>(generator.pick(9)));
      covered += sizes.back();
    }
    sizes.push_back(0);
    out.push_back(std::move(sizes));
  }
  return out;
}

TEST(StreamStateAgainstPlainAlgorithm, RelaxedGeneratedRepliesInRandomChunks) {
  ReplyGenerator generator(20260207, Forms::Relaxed);
  const int replies = generated_replies();
  for (int n = 0; n < replies; ++n) {
    const std::string text = generator.reply();
    for (const std::vector<std::size_t>& sizes : chunkings(text, generator)) {
      const std::size_t reset_at = generator.chance(5)
                                       ? static_cast<std::size_t>(generator.pick(static_cast<int>(sizes.size()) + 1))
                                       : sizes.size();
      ASSERT_TRUE(same_after_every_step(text, sizes, reset_at, kRelaxedSyntax)) << "reply " << n;
    }
  }
}

// What a stream in chunks of `sizes` gives in JSON: the calls of feed_json
// with their JSON, and those of feed_deltas as a client joins their pieces (a
// withdrawal dropping the calls from its index on), each as name and text.
struct StreamedJson {
  std::vector<JsonCall> fed;
  std::vector<JsonCall> joined;
};

StreamedJson stream_json(std::string_view text, const std::vector<std::size_t>& sizes, const Syntax& syntax,
                         Spacing spacing) {
  StreamedJson out;
  NomParserState json_state(syntax);
  NomParserState delta_state(syntax);
  std::size_t offset = 0;
  for (std::size_t i = 0; i <= sizes.size(); ++i) {
    const bool final = i == sizes.size();
    const std::string_view chunk = final ? std::string_view() : text.substr(offset, sizes[i]);
    offset += chunk.size();
    std::size_t k = 0;
    for (const FunctionCall& call : json_state.feed_json(chunk, final)) {
      out.fed.push_back(JsonCall{call.name, json_state.json()[k++]});
    }
    for (const NomParserState::Delta& delta : delta_state.feed_deltas(chunk, final, spacing)) {
      if (delta.withdrawn) {
        out.joined.resize(delta.index);
      } else if (delta.named) {
        out.joined.push_back(JsonCall{delta.name, delta.arguments});
      } else {
        out.joined[delta.index].arguments += delta.arguments;
      }
    }
  }
  return out;
}

std::string dump(const std::vector<JsonCall>& calls) {
  std::string out;
  for (const JsonCall& call : calls) out += "\n    " + call.name + " " + call.arguments;
  return out.empty() ? " (none)" : out;
}

// On a reply in the grammar the relaxed dialect gives what nom gives: the
// spans and calls of the search, the calls with JSON arguments (both
// spacings, and the engine entry's), and the stream's calls in any chunking,
// with their JSON as feed_json gives it and as feed_deltas' pieces join.
TEST(RelaxedDialect, ReadsRepliesInTheGrammarAsNom) {
  ReplyGenerator generator(20260314, Forms::Grammar);
  const int replies = generated_replies();
  for (int n = 0; n < replies; ++n) {
    const std::string text = generator.reply();
    const std::vector<CallList> nom = find_call_lists(text);
    const std::vector<CallList> relaxed = find_call_lists(text, kRelaxedSyntax);
    ASSERT_EQ(relaxed.size(), nom.size()) << quoted(text);
    for (std::size_t i = 0; i < nom.size(); ++i) {
      ASSERT_TRUE(relaxed[i].start == nom[i].start && relaxed[i].end == nom[i].end && relaxed[i].calls == nom[i].calls)
          << quoted(text) << " list " << i;
    }
    for (const Spacing spacing : {Spacing::Compact, Spacing::Python}) {
      ASSERT_TRUE(calls_as_json(text, spacing, kRelaxedSyntax) == calls_as_json(text, spacing)) << quoted(text);
      const std::vector<JsonCallList> json = find_json_call_lists(text, spacing, kRelaxedSyntax);
      const std::vector<JsonCallList> json_nom = find_json_call_lists(text, spacing);
      ASSERT_EQ(json.size(), json_nom.size()) << quoted(text);
      for (std::size_t i = 0; i < json.size(); ++i) ASSERT_TRUE(json[i].calls == json_nom[i].calls) << quoted(text);
    }
    const std::vector<FunctionCall> searched = parse_python_with_surrounding_text(text);
    for (const std::vector<std::size_t>& sizes : chunkings(text, generator)) {
      NomParserState state(kRelaxedSyntax);
      std::vector<FunctionCall> fed;
      std::size_t offset = 0;
      for (const std::size_t size : sizes) {
        const std::string_view chunk = std::string_view(text).substr(offset, size);
        const NomParserState::Calls added = state.feed(chunk);
        fed.insert(fed.end(), added.begin(), added.end());
        offset += chunk.size();
      }
      const NomParserState::Calls added = state.feed({}, true);
      fed.insert(fed.end(), added.begin(), added.end());
      ASSERT_TRUE(fed == searched) << quoted(text) << dump(fed) << "\n  nom:" << dump(searched);
      const Spacing spacing = generator.chance(50) ? Spacing::Python : Spacing::Compact;
      const StreamedJson relaxed_json = stream_json(text, sizes, kRelaxedSyntax, spacing);
      const StreamedJson nom_json = stream_json(text, sizes, Syntax{}, spacing);
      ASSERT_TRUE(relaxed_json.fed == nom_json.fed)
          << quoted(text) << dump(relaxed_json.fed) << "\n  nom:" << dump(nom_json.fed);
      ASSERT_TRUE(relaxed_json.joined == nom_json.joined)
          << quoted(text) << dump(relaxed_json.joined) << "\n  nom:" << dump(nom_json.joined);
    }
  }
}

// Over replies with the relaxed dialect's forms, in any chunking: feed_json
// gives what calls_as_json gives of the whole reply, and feed_deltas' pieces
// join to the same text wherever no name or key is written twice (the
// pieces keep a repeat as written; calls_as_json its last value).
TEST(RelaxedDialect, StreamedJsonIsTheOneShotJson) {
  ReplyGenerator generator(20260408, Forms::Relaxed);
  const int replies = generated_replies();
  for (int n = 0; n < replies; ++n) {
    const std::string text = generator.reply();
    const std::vector<JsonCall> expected = calls_as_json(text, Spacing::Compact, kRelaxedSyntax);
    for (const std::vector<std::size_t>& sizes : chunkings(text, generator)) {
      const StreamedJson streamed = stream_json(text, sizes, kRelaxedSyntax, Spacing::Compact);
      ASSERT_TRUE(streamed.fed == expected) << quoted(text) << dump(streamed.fed) << "\n  one-shot:" << dump(expected);
      ASSERT_EQ(streamed.joined.size(), streamed.fed.size()) << quoted(text);
      for (std::size_t i = 0; i < streamed.fed.size(); ++i) {
        ASSERT_EQ(streamed.joined[i].name, streamed.fed[i].name) << quoted(text);
        // A repeat only adds to the pieces.
        ASSERT_GE(streamed.joined[i].arguments.size(), streamed.fed[i].arguments.size()) << quoted(text);
        if (streamed.joined[i].arguments.size() == streamed.fed[i].arguments.size()) {
          ASSERT_EQ(streamed.joined[i].arguments, streamed.fed[i].arguments) << quoted(text);
        }
      }
    }
  }
}

TEST(StreamStateAgainstPlainAlgorithm, GeneratedRepliesInRandomChunks) {
  ReplyGenerator generator(20260101);
  const int replies = generated_replies();
  for (int n = 0; n < replies; ++n) {
    const std::string text = generator.reply();
    for (const std::vector<std::size_t>& sizes : chunkings(text, generator)) {
      // Now and then a reset before one of the steps; sizes.size() means none.
      const std::size_t reset_at = generator.chance(5)
                                       ? static_cast<std::size_t>(generator.pick(static_cast<int>(sizes.size()) + 1))
                                       : sizes.size();
      ASSERT_TRUE(same_after_every_step(text, sizes, reset_at)) << "reply " << n;
    }
  }
}

}  // namespace
}  // namespace backend::nom_parser
