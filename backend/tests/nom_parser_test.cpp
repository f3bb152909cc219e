// The combinator engine: its rules, the search for call lists, error texts
// and hostile sizes.
#include "nom_parser.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "debug_text.h"

namespace backend::nom_parser {
namespace {

using Calls = std::vector<FunctionCall>;

// Copies as std::string, so that the tables below can join the markers to literals with +.
const std::string kStart(kStartMarker);
const std::string kEnd(kEndMarker);

Value num(double x) { return Value::number(x); }
Value str(std::string text) { return Value::string(std::move(text)); }

// The arguments are taken by value, which lets the loop move the values into the call. A repeated
// key keeps its last value.
FunctionCall call(std::string name, std::vector<std::pair<std::string, Value>> args = {}) {
  FunctionCall result;
  result.name = std::move(name);
  for (auto& [key, value] : args) result.kwargs.insert_or_assign(key, std::move(value));
  return result;
}

// Only the opening bracket is in the text before the first call, so a size above 1 means that a
// separator is due.
std::string show(const Calls& calls) {
  std::string out = "[";
  for (const FunctionCall& c : calls) {
    if (out.size() > 1) out += ", ";
    append_debug_text(out, c);
  }
  return out + "]";
}

// Rests and failure inputs are positions in the text being parsed, not copies.
bool is_suffix_of(std::string_view part, std::string_view text) {
  // Compares addresses, not contents, so an equal text stored elsewhere is refused. For "False,"
  // with the rest "," the rest must start at byte 5 of the input. The sizes are compared first
  // because the unsigned subtraction would wrap for a longer part. An empty rest has to point at
  // the end of the text.
  return part.size() <= text.size() && part.data() == text.data() + (text.size() - part.size());
}

// Works for all case structs here whose name is a C string or a std::string, since the result
// converts either.
template <class Case>
std::string case_name(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// Runs body on a thread with a stack of the given size, as an embedding
// application's worker thread might have.
void run_on_small_stack(std::size_t stack_size, const std::function<void()>& body) {
  // The checks are fatal: without valid attributes the thread would not have the stack size the
  // test is about.
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack_size), 0);
  pthread_t thread;
  // pthread_create takes a plain function and one void pointer. A lambda without captures converts
  // to such a function, and the body travels through the pointer.
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // The thread uses the caller's body itself, not a copy. That holds because the function joins
  // the thread before it returns. A fatal check inside the body leaves only the body, not the
  // calling test.
  ASSERT_EQ(pthread_create(&thread, &attributes, trampoline, const_cast<std::function<void()>*>(&body)), 0);
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

// Reserving the full size first avoids repeated growth for the inputs of several megabytes below.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) out.append(unit);
  return out;
}

// --- Single rules ------------------------------------------------------------

struct ValueCase {
  // The name also serves as the suffix of the test's name, so it must be unique within its table.
  const char* name;
  std::string input;
  std::string expected;  // debug text of the value
  std::string rest;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class ValueTest : public testing::TestWithParam<ValueCase> {};

// The parser's rest points into the case's input. The case is therefore held by reference and not
// copied, and the suffix check compares against that same storage.
TEST_P(ValueTest, Reads) {
  const ValueCase& c = GetParam();
  const auto result = parse_value(c.input);
  ASSERT_TRUE(result) << "failed at " << quoted(result.failure.input);
  EXPECT_EQ(debug_text(result.value), c.expected);
  EXPECT_EQ(result.rest, c.rest);
  EXPECT_TRUE(is_suffix_of(result.rest, c.input));
}

// Numbers take the longest complete form and leave what follows, so "2e+" gives 2 and the rest
// "e+". The smallest positive double is about 4.94e-324 and half of it about 2.47e-324: 2e-324
// lies below that and rounds to zero, 3e-324 above and rounds up. Brace literals become flat lists
// of key, value, key, value, and repeated keys both stay. Unlike in the token engine, "007" is a
// single number. The row with a NUL gives its length, as the literal would end there.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValueTest,
    testing::Values(
        // Keywords: exact, case-sensitive prefixes; the first alternative wins.
        ValueCase{"true_keyword", "True", "Bool(true)", ""}, ValueCase{"false_keyword", "False,", "Bool(false)", ","},
        ValueCase{"none_keyword", "None)", "Empty", ")"},
        ValueCase{"keyword_prefix_of_name", "Truest", "Bool(true)", "st"},
        ValueCase{"none_prefix_of_name", "Nonesuch", "Empty", "such"},
        ValueCase{"lowercase_true_is_identifier", "true", R"(Identifier("true"))", ""},
        ValueCase{"capital_none_is_identifier", "NONE", R"(Identifier("NONE"))", ""},
        ValueCase{"null_is_identifier", "null", R"(Identifier("null"))", ""},
        ValueCase{"inf_is_identifier", "inf", R"(Identifier("inf"))", ""},
        ValueCase{"nan_is_identifier", "NaN", R"(Identifier("NaN"))", ""},
        ValueCase{"partial_keyword_is_identifier", "Tru", R"(Identifier("Tru"))", ""},
        // Numbers.
        ValueCase{"integer_is_float", "3", "Number(3.0)", ""},
        ValueCase{"exponent_and_fraction", "-1.5e3", "Number(-1500.0)", ""},
        ValueCase{"leading_zeros", "007", "Number(7.0)", ""},
        ValueCase{"capital_exponent_with_plus", "1E+2", "Number(100.0)", ""},
        ValueCase{"negative_zero", "-0", "Number(-0.0)", ""},
        ValueCase{"negative_zero_fraction", "-0.0e5", "Number(-0.0)", ""},
        ValueCase{"overflow_is_infinity", "1e400", "Number(inf)", ""},
        ValueCase{"negative_overflow", "-1e400", "Number(-inf)", ""},
        ValueCase{"huge_mantissa_overflow", std::string(400, '9'), "Number(inf)", ""},
        ValueCase{"underflow_is_zero", "2e-324", "Number(0.0)", ""},
        ValueCase{"negative_underflow", "-2e-324", "Number(-0.0)", ""},
        ValueCase{"rounds_up_to_smallest_subnormal", "3e-324", "Number(5e-324)", ""},
        ValueCase{"huge_negative_exponent", "1e-99999999999999999999", "Number(0.0)", ""},
        ValueCase{"largest_finite", "1.7976931348623157e308", "Number(1.7976931348623157e308)", ""},
        ValueCase{"rounds_to_nearest", "0.30000000000000004", "Number(0.30000000000000004)", ""},
        ValueCase{"long_digit_string", "12345678901234567890123", "Number(1.2345678901234568e22)", ""},
        ValueCase{"trailing_point_stays", "1.", "Number(1.0)", "."},
        ValueCase{"point_before_exponent_stays", "1.e5", "Number(1.0)", ".e5"},
        ValueCase{"exponent_without_digits_stays", "1e", "Number(1.0)", "e"},
        ValueCase{"signed_exponent_without_digits_stays", "2e+", "Number(2.0)", "e+"},
        ValueCase{"hex_is_not_a_number", "0x1F", "Number(0.0)", "x1F"},
        ValueCase{"digit_separator_is_not_a_number", "1_000", "Number(1.0)", "_000"},
        // Strings, escapes decoded.
        ValueCase{"escaped_double_quote", R"("x\"y")", R"(String("x\"y"))", ""},
        ValueCase{"escaped_single_quote", R"('it\'s')", R"(String("it's"))", ""},
        ValueCase{"escaped_backslash", R"("a\\b")", R"(String("a\\b"))", ""},
        ValueCase{"empty_string", R"("")", R"(String(""))", ""},
        ValueCase{"other_quote_inside", R"('say "hi"')", R"(String("say \"hi\""))", ""},
        ValueCase{"control_escapes", R"("\n\r\t")", R"(String("\n\r\t"))", ""},
        ValueCase{"punctuation_escapes", R"("\!\(\)\{\}\[\]\.\;\:")", R"(String("!(){}[].;:"))", ""},
        ValueCase{"raw_line_break", "\"a\nb'c\"", R"(String("a\nb'c"))", ""},
        ValueCase{"non_ascii_text", "\"caf\xC3\xA9\"", "String(\"caf\xC3\xA9\")", ""},
        ValueCase{"nul_inside", std::string("\"a\0b\"", 5), R"(String("a\0b"))", ""},
        ValueCase{"brackets_inside", R"("[f()]")", R"(String("[f()]"))", ""},
        // Lists and brace literals.
        ValueCase{"empty_list", "[]", "List([])", ""},
        ValueCase{"mixed_list", R"([ 1 , "b" ,[None] ])", R"(List([Number(1.0), String("b"), List([Empty])]))", ""},
        ValueCase{"nested_empty_lists", "[[[]]]", "List([List([List([])])])", ""},
        ValueCase{"list_rest_after_bracket", "[1]]", "List([Number(1.0)])", "]"},
        ValueCase{"list_with_line_breaks", "[\n1,\r\n\t2\n]", "List([Number(1.0), Number(2.0)])", ""},
        ValueCase{"empty_dict", "{}", "List([])", ""},
        ValueCase{"dict_flattened", R"({"k": 1, 'j': [2]})",
                  R"(List([String("k"), Number(1.0), String("j"), List([Number(2.0)])]))", ""},
        ValueCase{"dict_spacing", R"({ "k" :1 , "j":{} })",
                  R"(List([String("k"), Number(1.0), String("j"), List([])]))", ""},
        ValueCase{"dict_repeated_keys_stay", R"({"k": 1, "k": 2})",
                  R"(List([String("k"), Number(1.0), String("k"), Number(2.0)]))", ""},
        // Identifiers.
        ValueCase{"identifier", "x_y1", R"(Identifier("x_y1"))", ""},
        ValueCase{"dot_ends_identifier", "x.y", R"(Identifier("x"))", ".y"},
        ValueCase{"call_is_identifier_and_rest", "g(y=1)", R"(Identifier("g"))", "(y=1)"}),
    case_name<ValueCase>);

// The failure input is the text from the place of the failure to the end, so it states the
// position as well.
struct FailureCase {
  const char* name;
  std::string input;
  std::string failure_input;
  ErrorKind code;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// A template, because the rules return results with different value types while their failures
// have the same form.
template <class Result>
void expect_failure(const Result& result, const FailureCase& c) {
  // Fatal, since the failure fields compared below describe something only when the rule did fail.
  ASSERT_FALSE(result) << "succeeded, rest " << quoted(result.rest);
  EXPECT_EQ(result.failure.input, c.failure_input);
  // The codes are compared by name so that a mismatch prints readable words.
  EXPECT_EQ(error_kind_name(result.failure.code), error_kind_name(c.code));
  EXPECT_TRUE(is_suffix_of(result.failure.input, c.input));
}

class ValueFailureTest : public testing::TestWithParam<FailureCase> {};

// Whatever alternative came closest, a failing value reports the identifier's
// failure at the value.
TEST_P(ValueFailureTest, FailsAtTheValue) { expect_failure(parse_value(GetParam().input), GetParam()); }

// Each row expects its whole input back with OneOf. For "[1, 2" the list rule gets as far as the
// end, but then the remaining alternatives are tried from the bracket again, and the identifier,
// which fails there, has the last word. The spot of the real mistake is not reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValueFailureTest,
    testing::Values(FailureCase{"empty", "", "", ErrorKind::OneOf},
                    FailureCase{"minus_alone", "-", "-", ErrorKind::OneOf},
                    FailureCase{"leading_point", ".5", ".5", ErrorKind::OneOf},
                    FailureCase{"leading_plus", "+1", "+1", ErrorKind::OneOf},
                    FailureCase{"leading_space", " 1", " 1", ErrorKind::OneOf},
                    FailureCase{"invalid_escape", R"("\x")", R"("\x")", ErrorKind::OneOf},
                    FailureCase{"unterminated_string", "'abc", "'abc", ErrorKind::OneOf},
                    FailureCase{"trailing_comma_in_list", "[1,]", "[1,]", ErrorKind::OneOf},
                    FailureCase{"unclosed_list", "[1, 2", "[1, 2", ErrorKind::OneOf},
                    FailureCase{"unquoted_dict_key", "{k: 1}", "{k: 1}", ErrorKind::OneOf},
                    FailureCase{"dict_without_colon", R"({"k" 1})", R"({"k" 1})", ErrorKind::OneOf},
                    FailureCase{"dict_trailing_comma", R"({"k": 1,})", R"({"k": 1,})", ErrorKind::OneOf},
                    FailureCase{"non_ascii_start", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", ErrorKind::OneOf},
                    FailureCase{"question_mark", "?", "?", ErrorKind::OneOf}),
    case_name<FailureCase>);

// Holds the expected number itself, not its debug text, so the conversion is compared exactly.
struct NumberCase {
  const char* name;
  std::string input;
  double expected;
  std::string rest;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class NumberTest : public testing::TestWithParam<NumberCase> {};

// Zero and negative zero compare equal, so the sign is checked on its own.
TEST_P(NumberTest, ConvertsWithItsSign) {
  const NumberCase& c = GetParam();
  const auto result = parse_number(c.input);
  ASSERT_TRUE(result);
  EXPECT_EQ(result.value, c.expected);
  EXPECT_EQ(std::signbit(result.value), std::signbit(c.expected));
  EXPECT_EQ(result.rest, c.rest);
}

// 9007199254740993 is 2^53 + 1 and lies halfway between two doubles, 2^53 and 2^53 + 2; the tie
// goes to the one with the even significand, 9007199254740992. 5e-324 is the decimal form of the
// smallest subnormal and must not become zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumberTest,
    testing::Values(NumberCase{"negative_zero", "-0", -0.0, ""}, NumberCase{"positive_zero", "0", 0.0, ""},
                    NumberCase{"overflow", "1e400", std::numeric_limits<double>::infinity(), ""},
                    NumberCase{"negative_overflow", "-1e400", -std::numeric_limits<double>::infinity(), ""},
                    NumberCase{"underflow", "2e-324", 0.0, ""}, NumberCase{"negative_underflow", "-2e-324", -0.0, ""},
                    NumberCase{"smallest_subnormal", "5e-324", std::numeric_limits<double>::denorm_min(), ""},
                    NumberCase{"rest_after_number", "12)", 12.0, ")"},
                    NumberCase{"halfway_rounds_to_even", "9007199254740993", 9007199254740992.0, ""}),
    case_name<NumberCase>);

class NumberFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(NumberFailureTest, WantsDigits) { expect_failure(parse_number(GetParam().input), GetParam()); }

// The sign is consumed before digits are wanted, so a lone minus fails at the empty rest and not
// at the minus. Without a sign the failure lies at the first character.
INSTANTIATE_TEST_SUITE_P(Cases, NumberFailureTest,
                         testing::Values(FailureCase{"empty", "", "", ErrorKind::Digit},
                                         FailureCase{"minus_alone", "-", "", ErrorKind::Digit},
                                         FailureCase{"letter", "x", "x", ErrorKind::Digit},
                                         FailureCase{"leading_point", ".5", ".5", ErrorKind::Digit}),
                         case_name<FailureCase>);

class StringFailureTest : public testing::TestWithParam<FailureCase> {};

// The two quote forms are alternatives: a failing string reports the
// single-quoted form's failure.
TEST_P(StringFailureTest, ReportsTheSingleQuotedForm) { expect_failure(parse_string(GetParam().input), GetParam()); }

// Double-quoted texts that fail are reported at their opening quote, because there the
// single-quoted form wanted its own. Single-quoted texts show the real position: an unclosed one
// fails at the end, a backslash with nothing after it fails at the backslash as Escaped, and an
// escape that is not allowed fails right after the backslash as OneOf. The forms differ in their
// escapes: \' is refused in double quotes and \" in single quotes.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringFailureTest,
    testing::Values(FailureCase{"empty", "", "", ErrorKind::Char}, FailureCase{"no_quote", "x", "x", ErrorKind::Char},
                    FailureCase{"unterminated_double", "\"abc", "\"abc", ErrorKind::Char},
                    FailureCase{"invalid_escape_in_double", R"("a\x")", R"("a\x")", ErrorKind::Char},
                    FailureCase{"single_escape_in_double", R"("it\'s")", R"("it\'s")", ErrorKind::Char},
                    FailureCase{"unterminated_single", "'abc", "", ErrorKind::Char},
                    FailureCase{"backslash_at_end", "'ab\\", "\\", ErrorKind::Escaped},
                    FailureCase{"double_escape_in_single", R"('a\"')", R"("')", ErrorKind::OneOf},
                    FailureCase{"unicode_escape_in_single", R"('\u0041')", R"(u0041')", ErrorKind::OneOf},
                    FailureCase{"nul_escape_in_single", R"('\0')", R"(0')", ErrorKind::OneOf}),
    case_name<FailureCase>);

// The body is the text between the quotes, with its escapes still in place.
struct UnescapeCase {
  const char* name;
  std::string body;
  std::string expected;
};

void PrintTo(const UnescapeCase& c, std::ostream* os) { *os << c.name; }

class UnescapeTest : public testing::TestWithParam<UnescapeCase> {};

// Called directly, so bodies can be tried that the string rule would refuse, such as one ending in
// a lone backslash.
TEST_P(UnescapeTest, Decodes) { EXPECT_EQ(unescape_string(GetParam().body), GetParam().expected); }

// Escapes are taken in pairs from the left: in \\n the two backslashes make one, and the n stays a
// letter, not a line feed. A backslash before a character without special meaning is dropped, so
// \q gives q and \0 gives the digit 0, not a NUL byte. A backslash with nothing after it stays as
// it is.
INSTANTIATE_TEST_SUITE_P(Cases, UnescapeTest,
                         testing::Values(UnescapeCase{"no_escape", "plain", "plain"}, UnescapeCase{"empty", "", ""},
                                         UnescapeCase{"control_letters", R"(a\nb\rc\td)", "a\nb\rc\td"},
                                         UnescapeCase{"quotes", R"(\"\')", "\"'"},
                                         UnescapeCase{"backslash_then_n", R"(\\n)", "\\n"},
                                         UnescapeCase{"two_backslashes", R"(\\\\)", "\\\\"},
                                         UnescapeCase{"other_character_alone", R"(\q\0\()", "q0("},
                                         UnescapeCase{"final_lone_backslash", "ab\\", "ab\\"},
                                         UnescapeCase{"only_a_backslash", "\\", "\\"},
                                         UnescapeCase{"before_multibyte_character", "\\\xC3\xA9", "\xC3\xA9"}),
                         case_name<UnescapeCase>);

struct IdentifierCase {
  const char* name;
  std::string input;
  std::string expected;
  std::string rest;
};

void PrintTo(const IdentifierCase& c, std::ostream* os) { *os << c.name; }

class IdentifierTest : public testing::TestWithParam<IdentifierCase> {};

// A name ends at the first character that cannot continue it; what follows is left for the calling
// rule and is no failure.
TEST_P(IdentifierTest, TakesTheLongestName) {
  const IdentifierCase& c = GetParam();
  const auto result = parse_identifier(c.input);
  ASSERT_TRUE(result);
  EXPECT_EQ(result.value, c.expected);
  EXPECT_EQ(result.rest, c.rest);
}

// After the first character, letters and digits outside ASCII go on with the name, as do a
// superscript two and a Roman numeral. Combining marks differ: U+0345 counts as alphabetic and
// continues, U+0301 does not and ends the name. Malformed bytes end it too. The literal with the
// middle dot is split because a hex escape takes in all hex digits that follow, and b is one.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdentifierTest,
    testing::Values(IdentifierCase{"ascii", "get_weather(", "get_weather", "("},
                    IdentifierCase{"underscore_and_digits", "_f9", "_f9", ""},
                    IdentifierCase{"keyword_not_reserved", "True(", "True", "("},
                    IdentifierCase{"dot_ends_name", "a.b", "a", ".b"},
                    IdentifierCase{"hyphen_ends_name", "a-b", "a", "-b"},
                    IdentifierCase{"space_ends_name", "a b", "a", " b"},
                    IdentifierCase{"accented_letter_continues", "f\xC3\xA9(", "f\xC3\xA9", "("},
                    IdentifierCase{"cjk_continues", "x\xE4\xB8\xAD", "x\xE4\xB8\xAD", ""},
                    IdentifierCase{"arabic_indic_digit_continues", "x\xD9\xA3y", "x\xD9\xA3y", ""},
                    IdentifierCase{"superscript_two_continues", "a\xC2\xB2", "a\xC2\xB2", ""},
                    IdentifierCase{"roman_numeral_continues", "a\xE2\x85\xAB", "a\xE2\x85\xAB", ""},
                    IdentifierCase{"alphabetic_combining_mark_continues", "a\xCD\x85", "a\xCD\x85", ""},
                    IdentifierCase{"combining_acute_ends_name", "e\xCC\x81", "e", "\xCC\x81"},
                    IdentifierCase{"middle_dot_ends_name",
                                   "a\xC2\xB7"
                                   "b",
                                   "a",
                                   "\xC2\xB7"
                                   "b"},
                    IdentifierCase{"no_break_space_ends_name", "a\xC2\xA0", "a", "\xC2\xA0"},
                    IdentifierCase{"invalid_byte_ends_name", "a\xFF", "a", "\xFF"},
                    IdentifierCase{"truncated_character_ends_name", "a\xC3", "a", "\xC3"}),
    case_name<IdentifierCase>);

class IdentifierFailureTest : public testing::TestWithParam<FailureCase> {};

// Only the first character is limited to ASCII letters and the underscore; é is accepted later in
// a name but fails here.
TEST_P(IdentifierFailureTest, WantsAnAsciiStart) { expect_failure(parse_identifier(GetParam().input), GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, IdentifierFailureTest,
                         testing::Values(FailureCase{"empty", "", "", ErrorKind::OneOf},
                                         FailureCase{"digit_first", "9a", "9a", ErrorKind::OneOf},
                                         FailureCase{"non_ascii_first",
                                                     "\xC3\xA9"
                                                     "f",
                                                     "\xC3\xA9"
                                                     "f",
                                                     ErrorKind::OneOf},
                                         FailureCase{"dollar", "$x", "$x", ErrorKind::OneOf}),
                         case_name<FailureCase>);

// The rules look at the prefix alone and do not ask whether a name goes on, so "Truest" reads as
// True with "st" left over. Case must match and leading space is not skipped. A failure is
// reported at the start of the text, even when some letters matched, as in "Fals".
TEST(Keywords, AreExactPrefixes) {
  EXPECT_TRUE(parse_bool("True").value);
  EXPECT_FALSE(parse_bool("False").value);
  EXPECT_EQ(parse_bool("Truest").rest, "st");
  EXPECT_TRUE(parse_none("None").ok);
  EXPECT_EQ(parse_none("Nonesuch").rest, "such");
  for (const char* text : {"true", "TRUE", "Fals", "", " True"}) {
    const auto result = parse_bool(text);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.failure, (Failure{text, ErrorKind::Tag})) << text;
  }
  for (const char* text : {"none", "Non", "", " None"}) {
    const auto result = parse_none(text);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.failure, (Failure{text, ErrorKind::Tag})) << text;
  }
}

// The token engine's lexer also skips a form feed; this engine must not. Neither skips a vertical
// tab or a no-break space.
TEST(Whitespace, IsExactlySpaceTabLineFeedCarriageReturn) {
  EXPECT_EQ(skip_whitespace(" \t\r\n x "), "x ");
  EXPECT_EQ(skip_whitespace(""), "");
  // The last entry is made with a count because a literal holding only a NUL would give an empty
  // string.
  for (const std::string& other : {std::string("\f"), std::string("\v"), std::string("\xC2\xA0"),
                                   std::string("\xE3\x80\x80"), std::string(1, '\0')}) {
    const std::string text = other + "x";
    EXPECT_EQ(skip_whitespace(text), text) << quoted(text);
  }
}

// Whitespace may stand on both sides of the equals sign and is consumed, but what follows the
// value is left alone.
TEST(Kwarg, ReadsNameEqualsValue) {
  const auto spaced = parse_kwarg("a \t= \n1)");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced.value.first, "a");
  EXPECT_EQ(debug_text(spaced.value.second), "Number(1.0)");
  EXPECT_EQ(spaced.rest, ")");

  // Names are not checked against the keywords, so None can be an argument's name although it is a
  // value on the right-hand side.
  const auto keyword_name = parse_kwarg("None=1");
  ASSERT_TRUE(keyword_name);
  EXPECT_EQ(keyword_name.value.first, "None");

  // The failure tells which part was missing. "a=)" fails at the value with OneOf, "a 1" fails
  // where the equals sign was wanted, after the space was skipped, and "1=a" fails at the name.
  EXPECT_EQ(parse_kwarg("a=)").failure, (Failure{")", ErrorKind::OneOf}));
  EXPECT_EQ(parse_kwarg("a 1").failure, (Failure{"1", ErrorKind::Char}));
  EXPECT_EQ(parse_kwarg("1=a").failure, (Failure{"1=a", ErrorKind::OneOf}));
}

// In "f(1)" the 1 starts no argument, so the argument list counts as empty and the closing
// parenthesis is wanted at the 1. In "f(a=1,)" the comma is given back when no argument follows,
// and the failure lies at the comma. Spaces inside the parentheses are accepted, the one before
// them is not.
TEST(FunctionCallRule, WantsTheParenthesisRightAfterTheName) {
  EXPECT_EQ(parse_function_call("f (a=1)").failure, (Failure{" (a=1)", ErrorKind::Char}));
  EXPECT_EQ(parse_function_call("f(1)").failure, (Failure{"1)", ErrorKind::Char}));
  EXPECT_EQ(parse_function_call("f(a=1,)").failure, (Failure{",)", ErrorKind::Char}));
  const auto ok = parse_function_call("f( a=1 , b=2 ) x");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok.value == call("f", {{"a", num(1)}, {"b", num(2)}})) << debug_text(ok.value);
  EXPECT_EQ(ok.rest, " x");
}

// --- A call list at the start of a text -----------------------------------------
//
// What the engine entry and the search make of a text is checked against the
// shared case corpus (corpus_test.cpp); the entry read at the start of a text
// alone, with the rest it reports or the input of its failure, only here.

// parse_python_nom either succeeds with `calls` and the rest `at`, or fails
// with `at` as its failure input.
struct AtStartCase {
  // Owned strings, since many rows are joined from markers at run time.
  std::string name;
  std::string text;
  bool ok;
  std::string at;
  Calls calls;
};

void PrintTo(const AtStartCase& c, std::ostream* os) { *os << c.name; }

// Built by a function because the rows share the call lists f and none and join strings.
std::vector<AtStartCase> at_start_cases() {
  const Calls f = {call("f", {{"a", num(1)}})};
  const Calls none;
  // A call that cannot be read counts as no call, so in "[f(a=1" the closing bracket is wanted
  // right after the opening one and the failure input is "f(a=1". Once a call was read, the
  // failure lies after it: at the end for "[f(a=1)", and at ", g(" when the second call is cut
  // off, because the comma is given back. A marked block that fails is tried once more as a bare
  // list, which then fails at the marker.
  return {
      // Incomplete and complete texts.
      {"empty", "", false, "", none},
      {"prose", "hello", false, "hello", none},
      {"open_argument", "[f(a=1", false, "f(a=1", none},
      {"open_list", "[f(a=1)", false, "", none},
      {"open_second_call", "[f(a=1), g(", false, ", g(", none},
      {"complete", "[f(a=1)]", true, "", f},
      {"complete_then_open", "[f(a=1)] [g(", true, " [g(", f},
      {"start_marker_only", kStart + "[f(a=1)]", false, kStart + "[f(a=1)]", none},
      {"both_markers", kStart + "[f(a=1)]" + kEnd, true, "", f},
      {"surrounded_by_prose", "Sure: [f(a=1)] done", false, "Sure: [f(a=1)] done", none},
      {"empty_list", "[]", true, "", none},
      {"empty_list_later", "x [] y", false, "x [] y", none},
      // The rest begins right after the ']' (or the end marker).
      {"rest_starts_right_after_bracket", "[] \n", true, " \n", none},
      {"rest_after_brackets_in_strings",
       R"x([f(a="])", b='[g()]')] tail)x",
       true,
       " tail",
       {call("f", {{"a", str("])")}, {"b", str("[g()]")}})}},
      {"two_lists", "[f()] and [g()]", true, " and [g()]", {call("f")}},
      {"two_marked_blocks",
       kStart + "[f()]" + kEnd + kStart + "[g()]" + kEnd,
       true,
       kStart + "[g()]" + kEnd,
       {call("f")}},
      {"same_call_twice", "[f()] [f()]", true, " [f()]", {call("f")}},
      {"end_marker_after_bare_list", "[f()]" + kEnd, true, kEnd, {call("f")}},
      {"empty_list_before_call_list", "[] [f()]", true, " [f()]", none},
      // A marked form that fails is read again bare, from the whole text.
      {"space_after_start_marker", kStart + " [f()]" + kEnd, false, kStart + " [f()]" + kEnd, none},
      {"space_before_end_marker", kStart + "[f()] " + kEnd, false, kStart + "[f()] " + kEnd, none},
      {"marked_empty_list", kStart + "[]" + kEnd, true, "", none},
      {"marked_empty_list_without_end", kStart + "[]", false, kStart + "[]", none},
      {"start_marker_before_prose", kStart + "x [f()]", false, kStart + "x [f()]", none},
      {"doubled_start_marker", kStart + kStart + "[f()]" + kEnd, false, kStart + kStart + "[f()]" + kEnd, none},
      {"marked_unreadable_value", kStart + "[f(x=?)]" + kEnd, false, kStart + "[f(x=?)]" + kEnd, none},
      {"cut_start_marker", "<|python_sta", false, "<|python_sta", none},
      // Nothing is skipped before the list, and a failed list fails where ']' was wanted.
      {"space_before_bracket", " [f()]", false, " [f()]", none},
      {"nul_before_list", std::string("\0[f()]", 6), false, std::string("\0[f()]", 6), none},
      {"number_list_then_calls", "see [1] then [f()]", false, "see [1] then [f()]", none},
      {"list_value_inside_failed_call", "[f(x=[g(y=1)], z=?)]", false, "f(x=[g(y=1)], z=?)]", none},
      {"string_inside_read_list", R"([f(a="[g()]")])", true, "", {call("f", {{"a", str("[g()]")}})}},
      {"string_inside_failed_list", R"([f(a="[g()]", b=?)])", false, R"(f(a="[g()]", b=?)])", none},
  };
}

class AtStartTest : public testing::TestWithParam<AtStartCase> {};

// The column called at is read in two ways, as the rest after a success and as the failure input
// otherwise. In both cases it must be a position in the text itself, not a copy.
TEST_P(AtStartTest, ParsePythonNom) {
  const AtStartCase& c = GetParam();
  const auto result = parse_python_nom(c.text);
  ASSERT_EQ(result.ok, c.ok) << (result.ok ? quoted(result.rest) : quoted(result.failure.input));
  if (result.ok) {
    EXPECT_EQ(result.rest, c.at);
    EXPECT_TRUE(is_suffix_of(result.rest, c.text));
    EXPECT_TRUE(result.value == c.calls) << show(result.value);
  } else {
    // All failing rows expect Char: what was wanted in the end is a bracket.
    EXPECT_EQ(result.failure, (Failure{c.at, ErrorKind::Char})) << quoted(result.failure.input);
    EXPECT_TRUE(is_suffix_of(result.failure.input, c.text));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AtStartTest, testing::ValuesIn(at_start_cases()), case_name<AtStartCase>);

// Takes the input already quoted and escaped. The code is fixed to Char, as a list that fails at
// the start of a text reports a missing bracket.
std::string error_for(std::string_view quoted_input) {
  return "Parse error: Error(Error { input: " + std::string(quoted_input) + ", code: Char })";
}

// The input is escaped in the message: the tab in it appears as a backslash and a t.
TEST(ErrorText, NamesEveryKind) {
  const std::vector<std::pair<ErrorKind, std::string>> kinds = {{ErrorKind::Char, "Char"},
                                                                {ErrorKind::Tag, "Tag"},
                                                                {ErrorKind::OneOf, "OneOf"},
                                                                {ErrorKind::Digit, "Digit"},
                                                                {ErrorKind::Escaped, "Escaped"}};
  for (const auto& [kind, name] : kinds) {
    EXPECT_EQ(error_text(Failure{"a\tb", kind}), "Parse error: Error(Error { input: \"a\\tb\", code: " + name + " })");
  }
}

// --- Nesting bound and hostile sizes -----------------------------------------------

std::string nested_lists(int depth) {
  // Depth 2 gives "[[]]"; the innermost list is empty and counts as a level.
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

std::string nested_dicts(int depth) {
  // Depth 2 gives {"k": {"k": 1}}. The number in the middle adds no level.
  return repeat(R"({"k": )", static_cast<std::size_t>(depth)) + "1" + std::string(static_cast<std::size_t>(depth), '}');
}

// Pins the bound from both sides: a limit one too low fails the first check, one too high the
// second. Both kinds of nesting are put through the same steps.
TEST(NestingBound, DeepestNestIsReadAndOneMoreFails) {
  for (const auto& nest : {nested_lists, nested_dicts}) {
    const std::string deepest = nest(kMaxNestingDepth);
    const std::string too_deep = nest(kMaxNestingDepth + 1);
    EXPECT_TRUE(parse_value(deepest)) << deepest;
    // A value nested too deeply is an ordinary failure of the value rule, reported at its first
    // bracket, not at the level where the bound was met.
    EXPECT_EQ(parse_value(too_deep).failure, (Failure{too_deep, ErrorKind::OneOf}));

    // The bound applies to the value alone: the list and the call around it do not use up a level.
    const std::string accepted = "[f(a=" + deepest + ")]";
    const NomOutcome ok = parse_python_with_nom(accepted);
    ASSERT_FALSE(ok.has_error) << ok.error.substr(0, 200);
    ASSERT_EQ(ok.calls.size(), 1u);

    const std::string refused = "[f(a=" + too_deep + ")]";
    const NomOutcome failed = parse_python_with_nom(refused);
    EXPECT_TRUE(failed.has_error);
    // The call with the refused argument cannot be read, so the list fails right after its opening
    // bracket. That is why the expected input lacks the first character.
    EXPECT_EQ(failed.error, error_for(backend::quoted(refused.substr(1))));
  }
}

// Opens lists and braces in turn. Separate counters for the two kinds would each reach only half
// the bound and let the last text through.
TEST(NestingBound, MixedListsAndBracesCountTogether) {
  std::string mixed;
  for (int i = 0; i < kMaxNestingDepth; ++i) mixed += i % 2 == 0 ? "[" : R"({"k": )";
  std::string closing;
  // Runs backwards so that the closers mirror the openers: the level opened last is closed first.
  for (int i = kMaxNestingDepth - 1; i >= 0; --i) closing += i % 2 == 0 ? "]" : "}";
  EXPECT_TRUE(parse_value(mixed + "1" + closing));
  // The same nest with one more list at its centre is one level over the bound.
  EXPECT_FALSE(parse_value(mixed + "[1]" + closing));
}

// 256 KiB, far less than the usual default for a thread, so recursion without a bound overflows
// quickly.
constexpr std::size_t kSmallStack = 256 * 1024;
constexpr std::size_t kMillion = 1'000'000;

// Walks that recurse over a value (parse, copy, compare, debug text,
// destruction) stay within the bound even on a small stack.
TEST(NestingBound, DeepestValueIsSafeOnASmallStack) {
  run_on_small_stack(kSmallStack, [] {
    // Two arguments, each nested to the bound, cover lists and braces in a single call.
    const std::string text = "[f(a=" + nested_lists(kMaxNestingDepth) + ", b=" + nested_dicts(kMaxNestingDepth) + ")]";
    NomOutcome outcome = parse_python_with_nom(text);
    ASSERT_EQ(outcome.calls.size(), 1u);
    const Calls copy = outcome.calls;
    EXPECT_TRUE(copy == outcome.calls);
    const std::string shown = debug_text(copy[0]);
    std::size_t lists = 0;
    // Brace literals are stored as lists and print the same way, so both arguments add
    // kMaxNestingDepth matches. The search goes on one character after each match, which finds the
    // nested ones as well.
    for (std::size_t at = shown.find("List(["); at != std::string::npos; at = shown.find("List([", at + 1)) ++lists;
    EXPECT_EQ(lists, 2u * kMaxNestingDepth);
    // Assigning an empty outcome destroys the nested values here, while the code still runs on the
    // small stack.
    outcome = NomOutcome{};
  });
}

// The text is made by a function, so its megabytes exist only while the test runs and not in the
// table of parameters.
struct HostileCase {
  const char* name;
  std::function<std::string()> make;
  std::string error_input_head;  // the start of the error's input, after the opening quote
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileTextTest : public testing::TestWithParam<HostileCase> {};

// The text is built on the normal stack; only the parsing is put on the small one. All three ways
// in are tried: the entry with an error, the search in surrounding text, and the single value.
TEST_P(HostileTextTest, FailsCleanlyOnASmallStack) {
  const HostileCase& c = GetParam();
  const std::string text = c.make();
  run_on_small_stack(kSmallStack, [&] {
    const NomOutcome outcome = parse_python_with_nom(text);
    EXPECT_TRUE(outcome.calls.empty());
    ASSERT_TRUE(outcome.has_error);
    const std::string head = "Parse error: Error(Error { input: \"" + c.error_input_head;
    // Only the start is compared, because the message repeats the rest of the input, which is
    // megabytes long.
    EXPECT_EQ(outcome.error.substr(0, head.size()), head);
    EXPECT_TRUE(parse_python_with_surrounding_text(text).empty());
    EXPECT_FALSE(parse_value(text));
  });
}

// The expected heads start after the first bracket, where the list failed; the row of markers
// holds no bracket and fails at its very beginning. The quotes of the brace row are escaped in the
// message, so its head contains backslashes before them.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileTextTest,
    testing::Values(HostileCase{"million_open_brackets", [] { return std::string(kMillion, '['); }, "[[["},
                    HostileCase{"million_brackets_closed",
                                [] { return std::string(kMillion, '[') + std::string(kMillion, ']'); }, "[[["},
                    HostileCase{"million_brackets_in_argument",
                                [] { return "[f(a=" + std::string(kMillion, '[') + ")]"; }, "f(a=[[["},
                    HostileCase{"million_braces_in_argument",
                                [] { return "[f(a=" + repeat(R"({"k": )", kMillion) + "1)]"; }, "f(a={\\\"k\\\": "},
                    HostileCase{"million_list_values_in_argument",
                                [] { return "[f(a=" + repeat("[1, ", kMillion) + ")]"; }, "f(a=[1, [1, "},
                    // A million candidates, none of them a '['.
                    HostileCase{"million_start_markers", [] { return repeat(kStartMarker, kMillion); },
                                "<|python_start|><|python_start|>"}),
    case_name<HostileCase>);

// The prose must be passed over to reach the marked block at its end, and the argument of one
// megabyte must arrive unchanged.
TEST(LargeText, ReadsACallAfterManyMegabytesOfProse) {
  std::string text(20 * 1024 * 1024, 'x');
  // Puts a line feed after every 80 letters: at 80, 161, 242 and so on.
  for (std::size_t i = 80; i < text.size(); i += 81) text[i] = '\n';
  const std::string payload(1024 * 1024, 'p');
  text += kStart + "[f(a=\"" + payload + "\")]" + kEnd;
  const NomOutcome outcome = parse_python_with_nom(text);
  ASSERT_FALSE(outcome.has_error);
  ASSERT_EQ(outcome.calls.size(), 1u);
  EXPECT_TRUE(outcome.calls[0] == call("f", {{"a", str(payload)}}));
}

// A body of escapes longer than the buffer first made for its decoded text:
// decoded in pieces as the buffer grows. The leads shift the escapes against
// the pieces' ends, so that some piece ends right after a backslash.
TEST(LargeText, DecodesEscapesAcrossTheGrowthOfTheirBuffer) {
  // One unit is 9 bytes encoded and 5 decoded. 3 << 17 is 393,216 repetitions, so about 3.5
  // million bytes are read and about 2 million come out.
  const std::string escapes = repeat(R"(a\n\\\"\t)", 3u << 17);
  const std::string decoded = repeat("a\n\\\"\t", 3u << 17);
  // Leads of 0 to 3 letters move the backslashes to other offsets. Splitting a pair between two
  // pieces would leave a backslash in the text or decode the wrong letter, and the comparison
  // below would show it.
  for (const std::string lead : {"", "b", "bc", "bcd"}) {
    const Result<std::string> read = parse_string("\"" + lead + escapes + "\"");
    ASSERT_TRUE(read) << "lead " << lead;
    EXPECT_EQ(read.rest, "");
    EXPECT_TRUE(read.value == lead + decoded) << "lead " << lead;
  }
}

// Building the arguments must not slow down sharply as their number grows. The keys run from a0 to
// a19999.
TEST(LargeText, ThousandsOfArguments) {
  std::string text = "[f(";
  for (int i = 0; i < 20000; ++i) {
    if (i > 0) text += ", ";
    text += 'a';
    text += std::to_string(i);
    text += '=';
    text += std::to_string(i);
  }
  // Gives a0 a second time, with a value of another kind. The later value replaces the first, so
  // the count stays at 20,000 and a0 holds the string.
  text += ", a0=\"last\")]";
  const Calls calls = parse_python_with_surrounding_text(text);
  ASSERT_EQ(calls.size(), 1u);
  const Kwargs& kwargs = calls[0].kwargs;
  ASSERT_EQ(kwargs.size(), 20000u);
  EXPECT_EQ(*kwargs.find("a0"), str("last"));
  EXPECT_EQ(*kwargs.find("a19999"), num(19999));
  // The first key past the end was not given, and looking it up yields null.
  EXPECT_EQ(kwargs.find("a20000"), nullptr);
}

}  // namespace
}  // namespace backend::nom_parser
