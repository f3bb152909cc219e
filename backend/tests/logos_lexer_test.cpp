// The token engine's lexer: items, spans and payloads.
#include "logos_lexer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "debug_text.h"
#include "lib.h"
#include "unicode.h"
#include "utf8.h"

namespace backend::logos_parser {
namespace {

using namespace std::string_view_literals;

// Checks what every run of the lexer must satisfy, whatever the text: items
// are non-empty, ordered, separated only by skip characters, never end inside
// a character's encoding (of valid UTF-8), and end of input sits at the end and repeats.
void expect_lexer_invariants(std::string_view source) {
  // This scan stops at the first malformed sequence and decides whether the character-boundary
  // check below applies. In malformed text an item may well be followed by a continuation byte:
  // "\xe2\x82" yields two one-byte error items, and the second starts with 0x82.
  bool valid_utf8 = true;
  for (std::size_t pos = 0; pos < source.size() && valid_utf8;) {
    const utf8::Decoded decoded = utf8::decode(source, pos);
    valid_utf8 = decoded.valid;
    pos += decoded.length;
  }
  Lexer lexer(source);
  std::size_t previous_end = 0;
  // An item takes at least one byte, so a text of n bytes has at most n items and the end must
  // show within n + 1 calls. The bound turns a lexer that stops advancing into a failure instead
  // of an endless loop.
  for (std::size_t count = 0; count <= source.size(); ++count) {
    const Item item = lexer.next();
    // The span belongs to the item returned last, so it has to be read before the next call of
    // next().
    const Span span = lexer.span();
    ASSERT_LE(previous_end, span.start);
    // The gap is checked before the test for the end, so skipped characters that trail the last
    // item are covered too: for " \t" the end span starts at 2 and both bytes are looked at.
    for (std::size_t i = previous_end; i < span.start; ++i) {
      ASSERT_NE(" \t\n\r\f"sv.find(source[i]), std::string_view::npos) << "unskippable byte skipped at " << i;
    }
    if (item.is_end()) {
      EXPECT_EQ(span, (Span{source.size(), source.size()}));
      // Callers may ask again after the end. The parser does so when a text breaks off inside a
      // call, so the end must stay the end and its span must not move.
      for (int again = 0; again < 3; ++again) {
        EXPECT_TRUE(lexer.next().is_end());
        EXPECT_EQ(lexer.span(), (Span{source.size(), source.size()}));
      }
      return;
    }
    // Being non-empty is what makes the count of calls above a valid bound. Both checks are fatal
    // because the code below indexes the source with span.end.
    ASSERT_LT(span.start, span.end);
    ASSERT_LE(span.end, source.size());
    if (valid_utf8 && span.end < source.size()) {
      // Continuation bytes 10xxxxxx never start a character.
      EXPECT_NE(static_cast<unsigned char>(source[span.end]) & 0xC0, 0x80) << "item ends inside a character";
    }
    previous_end = span.end;
  }
  FAIL() << "no end of input after " << source.size() + 1 << " items";
}

// One line per text: token debug texts, and error items as Err(quoted text).
std::string dump(std::string_view source) {
  // The lexer keeps the position, so slice() gives the source bytes of the item just returned.
  // Error items carry no payload and have to be shown from there.
  Lexer lexer(source);
  std::string out;
  for (std::size_t count = 0; count <= source.size(); ++count) {
    const Item item = lexer.next();
    // The end adds nothing to the dump, so a text made only of skip characters gives an empty
    // string.
    if (item.is_end()) return out;
    if (!out.empty()) out += ' ';
    if (item.is_error()) {
      out += "Err(";
      append_quoted(out, lexer.slice());
      out += ')';
    } else {
      append_debug_text(out, item.token());
    }
  }
  // Reached only when size() + 1 calls brought no end. The suffix matches no expected text, so the
  // case fails with the items seen so far on display.
  return out + " <no end of input>";
}

// The texts are views with their own length because some sources contain a NUL byte. Those rows
// use the sv suffix; a plain literal would be cut at the NUL, so 'a\0b' would shrink to 'a.
struct LexCase {
  const char* name;
  std::string_view source;
  std::string_view items;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name rather
// than the bytes of the struct.
void PrintTo(const LexCase& c, std::ostream* os) { *os << c.name; }

class LexerItems : public testing::TestWithParam<LexCase> {};

// The invariants run on each row as well, so a new row tests its spans without further code.
TEST_P(LexerItems, Dump) {
  const LexCase& c = GetParam();
  EXPECT_EQ(dump(c.source), c.items) << "source: " << quoted(c.source);
  expect_lexer_invariants(c.source);
}

const LexCase kLexCases[] = {
    // Skipping and end of input.
    {"Empty", "", ""},
    {"OnlySkipCharacters", " \t\r\n\f ", ""},
    {"VerticalTabIsNoSkipCharacter", "\v", R"(Err("\u{b}"))"},
    {"NoBreakSpaceIsNoSkipCharacter", "\u00a0", R"(Err("\u{a0}"))"},
    {"ByteOrderMark", "\ufeff", R"(Err("\u{feff}"))"},

    // The whole set.
    {"MarkedCallList", R"(<|python_start|>[get_weather(city="Paris", days=3), get_time()]<|python_end|>)",
     R"(PythonStart BracketOpen Identifier("get_weather") ParenOpen Identifier("city") Equals String("Paris") )"
     R"(Comma Identifier("days") Equals Number(3.0) ParenClose Comma Identifier("get_time") ParenOpen ParenClose )"
     R"(BracketClose PythonEnd)"},

    // Markers.
    {"LessThanBeforeMarker", "<<|python_end|>", R"(Err("<") PythonEnd)"},
    {"MarkerNotClosed", "<|python_start", R"(Err("<") Err("|") Identifier("python_start"))"},
    {"MarkerWrongCase", "<|PYTHON_START|>", R"(Err("<") Err("|") Identifier("PYTHON_START") Err("|") Err(">"))"},
    {"UnknownMarker", "<|python_x|>", R"(Err("<") Err("|") Identifier("python_x") Err("|") Err(">"))"},
    {"LoneLessThanAtEnd", "a<", R"(Identifier("a") Err("<"))"},

    // Names and truth values.
    {"TruthValues", "True False", "Bool(true) Bool(false)"},
    {"OtherSpellingsAreNames", "true TRUE None null inf NaN",
     R"(Identifier("true") Identifier("TRUE") Identifier("None") Identifier("null") Identifier("inf") Identifier("NaN"))"},
    {"TruthValueBeforeParen", "True(", "Bool(true) ParenOpen"},
    {"LongerNameWins", "Truex True_ False0 TrueFalse",
     R"(Identifier("Truex") Identifier("True_") Identifier("False0") Identifier("TrueFalse"))"},
    {"NameBeforeNonAsciiLetter", "a\u00e9", R"(Identifier("a") Err("é"))"},
    {"TruthValueBeforeNonAsciiLetter", "True\u00e9", R"(Bool(true) Err("é"))"},
    {"NamesAroundMinusAndPoint", "a-b a.b",
     R"(Identifier("a") Err("-") Identifier("b") Identifier("a") Err(".") Identifier("b"))"},

    // Numbers.
    {"NumberForms", "1 -1 0 -0 1.5 1e5 1.5E-3",
     "Number(1.0) Number(-1.0) Number(0.0) Number(-0.0) Number(1.5) Number(100000.0) Number(0.0015)"},
    {"LeadingZeroIsWholeIntegerPart", "007 -01", "Number(0.0) Number(0.0) Number(7.0) Number(-0.0) Number(1.0)"},
    {"ExponentWithLeadingZeros", "-12.50e-02", "Number(-0.125)"},
    {"ExponentPlusSign", "2e+3", "Number(2000.0)"},
    {"NoPlusSignBeforeNumber", "+1", R"(Err("+") Number(1.0))"},
    {"MinusBeforeSpace", "- 1", R"(Err("-") Number(1.0))"},
    {"DoubleMinus", "--1", R"(Err("-") Number(-1.0))"},
    {"MinusBeforeName", "-x", R"(Err("-") Identifier("x"))"},
    {"LoneMinusAtEnd", "-", R"(Err("-"))"},
    {"HexLooksLikeZeroAndName", "0x10", R"(Number(0.0) Identifier("x10"))"},
    {"DigitsThenName", "12abc", R"(Number(12.0) Identifier("abc"))"},
    {"UnderscoreSeparator", "1_000", R"(Number(1.0) Identifier("_000"))"},
    {"CommaSeparator", "1,000", "Number(1.0) Comma Number(0.0) Number(0.0) Number(0.0)"},
    {"PointWithoutFraction", "1.", R"(Number(1.0) Err("."))"},
    {"FractionWithoutInteger", ".5", R"(Err(".") Number(5.0))"},
    {"ExponentWithoutDigits", "1e", R"(Number(1.0) Identifier("e"))"},
    {"ExponentSignWithoutDigits", "1e+", R"(Number(1.0) Identifier("e") Err("+"))"},
    {"FractionBeforeIncompleteExponent", "1.5e-x", R"(Number(1.5) Identifier("e") Err("-") Identifier("x"))"},
    {"TwoPoints", "1.5.5", R"(Number(1.5) Err(".") Number(5.0))"},
    {"Overflow", "1e400 -1e400", "Number(inf) Number(-inf)"},
    {"Underflow", "1e-400 -1e-400", "Number(0.0) Number(-0.0)"},

    // Decimal digits outside ASCII.
    {"NonAsciiDigitCannotStartNumber", "\u0661", R"(Err("١"))"},
    {"NonAsciiDigitAfterLeadingZero", "0\u0661", R"(Number(0.0) Err("١"))"},
    {"NonAsciiDigitAfterMinus", "-\u0661", R"(Err("-") Err("١"))"},
    {"NumberWithNonAsciiIntegerDigit", "1\u0661 2", R"(Err("1١") Number(2.0))"},
    {"NumberWithNonAsciiFractionDigit", "2.\u0665", R"(Err("2.٥"))"},
    {"NumberWithNonAsciiExponentDigit", "3e\u0662x", R"(Err("3e٢") Identifier("x"))"},
    {"NumberWithFourByteDigit", "1\U0001D7CE", R"(Err("1𝟎"))"},
    {"NumberWithOutlinedDigit", "1\U0001CCF0", "Err(\"1\U0001CCF0\")"},
    {"SuperscriptIsNoDigit", "1\u00b2", R"(Number(1.0) Err("²"))"},
    {"SuperscriptAfterPoint", "1.\u00b2", R"(Number(1.0) Err(".") Err("²"))"},

    // Strings.
    {"EscapedQuoteStaysEscaped", R"('it\'s')", R"(String("it\\'s"))"},
    {"QuoteEndsString", "'it's'", R"(String("it") Identifier("s") Err("'"))"},
    {"EmptyStrings", R"("" '')", R"(String("") String(""))"},
    {"OtherQuoteIsBodyCharacter", R"("a'b" 'a"b')", R"(String("a'b") String("a\"b"))"},
    {"EscapeSequencesNotDecoded", R"("\n\\\t")", R"(String("\\n\\\\\\t"))"},
    {"BackslashBeforeMultiByteCharacter", "\"\\\u00e9\"", R"(String("\\é"))"},
    {"BackslashProtectsCarriageReturn", "'a\\\rb'", R"(String("a\\\rb"))"},
    {"ControlCharactersInBody", "'\x01\t\r\x7f'", R"(String("\u{1}\t\r\u{7f}"))"},
    {"NulInBody", "'a\0b'"sv, R"(String("a\0b"))"},
    {"SingleQuotedBrokenByLineFeed", "'abc\ndef'", R"(Err("'abc") Identifier("def") Err("'"))"},
    {"DoubleQuotedBrokenByLineFeed", "\"abc\ndef\"", R"(Err("\"abc") Identifier("def") Err("\""))"},
    {"BackslashBeforeLineFeed", "'a\\\nb'", R"(Err("'a") Err("\\") Identifier("b") Err("'"))"},
    {"BackslashAtEnd", "'ab\\", R"(Err("'ab") Err("\\"))"},
    {"EscapedClosingQuoteAtEnd", "'\\'", R"(Err("'\\'"))"},
    {"UnterminatedRunsToEnd", "f(a='abc, b=1)",
     R"~(Identifier("f") ParenOpen Identifier("a") Equals Err("'abc, b=1)"))~"},
    {"LoneQuote", "\"", R"(Err("\""))"},

    // Characters at which no token starts.
    {"OtherAsciiCharacters", "%{:;}", R"(Err("%") Err("{") Err(":") Err(";") Err("}"))"},
    {"MultiByteCharacter", "\u00e9\u4e2d\U0001F600", R"(Err("é") Err("中") Err("😀"))"},
    {"NulBetweenTokens", "a\0b"sv, R"(Identifier("a") Err("\0") Identifier("b"))"},
    {"InvalidByte", "\xff", R"(Err("\x{ff}"))"},
    {"TruncatedCharacter", "\xe2\x82", R"(Err("\x{e2}") Err("\x{82}"))"},
    {"TruncatedDigitAfterNumber", "1\xd9", R"(Number(1.0) Err("\x{d9}"))"},
};

// The row's name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LexerItems, testing::ValuesIn(kLexCases),
                         [](const testing::TestParamInfo<LexCase>& row) { return std::string(row.param.name); });

// Offsets count bytes, not characters: the quoted text starts at 4 and ends at 9 because quote, a,
// two bytes of é and quote make five bytes.
TEST(LexerSpans, AreByteOffsetsPastSkippedCharacters) {
  const std::string_view source = " f(\t'a\u00e9' ,\n<|python_end|>\u0661 '";
  Lexer lexer(source);
  std::vector<Span> spans;
  // The loop ends before the end item is recorded, which leaves the lexer on the empty span
  // checked last.
  for (Item item = lexer.next(); !item.is_end(); item = lexer.next()) spans.push_back(lexer.span());
  const std::vector<Span> expected = {
      {1, 2},    // f
      {2, 3},    // (
      {4, 9},    // 'aé' (é is two bytes)
      {10, 11},  // ,
      {12, 26},  // <|python_end|>
      {26, 28},  // ١
      {29, 30},  // unterminated '
  };
  EXPECT_EQ(spans, expected);
  EXPECT_EQ(lexer.span(), (Span{30, 30}));
}

// Negative zero compares equal to zero, so the value check alone would accept a lost sign; signbit
// tells them apart. -1e-400 is too small for a double and becomes -0.0, and 1e400 is too large and
// becomes infinity.
TEST(LexerPayloads, NumbersKeepTheirSign) {
  Lexer lexer("-0 -1e-400 1e400");
  for (const double expected : {-0.0, -0.0, HUGE_VAL}) {
    const Item item = lexer.next();
    ASSERT_TRUE(item.is(TokenKind::Number));
    EXPECT_EQ(item.token().as_number(), expected);
    EXPECT_EQ(std::signbit(item.token().as_number()), std::signbit(expected));
  }
}

// Tokens must own their texts. The source is destroyed before the payloads are read, so a token
// that merely pointed into it would read freed memory here. Both items have to be taken before the
// reset, since the lexer itself still reads the source.
TEST(LexerPayloads, TextsOutliveTheSource) {
  auto source =
      std::make_unique<std::string>("name_that_is_longer_than_small_buffers 'string payload, long enough too'");
  Lexer lexer(*source);
  Item identifier = lexer.next();
  Item string = lexer.next();
  source.reset();
  EXPECT_EQ(identifier.token().text(), "name_that_is_longer_than_small_buffers");
  EXPECT_EQ(string.token().text(), "string payload, long enough too");
}

// A character alone is one error item over all its bytes; after an ASCII digit
// it joins the number (making it one error item) exactly when it is one of
// Unicode's decimal digits.
TEST(LexerCharacters, EveryMultiByteCharacter) {
  // Counts the characters that join the number. The branch for a plain number does not ask whether
  // the character is a decimal digit; a digit wrongly left out shows up as a total below 750.
  std::size_t non_ascii_digits = 0;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    // Surrogates are not characters and have no valid UTF-8 encoding.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string encoded;
    // Builds the encoding by hand, independent of the code under test. U+00E9 becomes 0xC0 | 3 =
    // 0xC3 and 0x80 | 0x29 = 0xA9.
    if (c < 0x800) {
      encoded = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      encoded = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      // Four bytes carry 3 + 6 + 6 + 6 bits. U+1D7CE splits into 0, 0x1D, 0x1F and 0x0E, which
      // gives F0 9D 9F 8E.
      encoded = {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                 static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    {
      // Fatal checks stop at the first bad character; a fault common to many would otherwise be
      // reported over a million times.
      Lexer lexer(encoded);
      ASSERT_TRUE(lexer.next().is_error()) << std::hex << static_cast<unsigned>(c);
      ASSERT_EQ(lexer.span(), (Span{0, encoded.size()})) << std::hex << static_cast<unsigned>(c);
      ASSERT_TRUE(lexer.next().is_end());
    }
    // The digit 7 starts a number, so the character after it is met where a further digit is
    // allowed. The lexer either takes both into one error item or ends the number after one byte.
    const std::string after_digit = "7" + encoded;
    Lexer lexer(after_digit);
    const Item first = lexer.next();
    if (first.is_error()) {
      ASSERT_EQ(lexer.span(), (Span{0, after_digit.size()})) << std::hex << static_cast<unsigned>(c);
      ASSERT_TRUE(unicode::is_decimal_digit(c)) << std::hex << static_cast<unsigned>(c);
      ++non_ascii_digits;
    } else {
      ASSERT_TRUE(first.is(TokenKind::Number)) << std::hex << static_cast<unsigned>(c);
      ASSERT_EQ(lexer.span(), (Span{0, 1}));
    }
  }
  // Nd holds 760 characters, ten of them ASCII.
  EXPECT_EQ(non_ascii_digits, 750u);
}

TEST(LexerCharacters, EveryByteAfterEveryLead) {
  for (unsigned lead = 0; lead < 256; ++lead) {
    for (unsigned next = 0; next < 256; ++next) {
      // The pair is followed by a digit and a quote to show how the lexer recovers. A pair that
      // contains a quote may open a string which the last quote closes. The length comes from
      // sizeof, so pairs with a zero byte keep all four bytes.
      const char text[] = {static_cast<char>(lead), static_cast<char>(next), '1', '\''};
      expect_lexer_invariants(std::string_view(text, sizeof text));
      // A fatal check inside the helper leaves only the helper, so the loops have to look for the
      // failure themselves.
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

// One item and its three renderings: the bare token, the item as an optional result, and the
// result without the option.
struct DebugCase {
  const char* name;
  Item item;
  std::string_view token_text;  // token debug text; empty for no token
  std::string_view item_text;
  std::string_view token_or_error_text;  // empty for end of input
};

TEST(DebugTexts, OfTokensAndItems) {
  const DebugCase cases[] = {
      {"EndOfInput", Item::end_of_input(), "", "None", ""},
      {"Error", Item::error(), "", "Some(Err(()))", "Err(())"},
      {"Plain", Item::token(Token::plain(TokenKind::ParenClose)), "ParenClose", "Some(Ok(ParenClose))",
       "Ok(ParenClose)"},
      {"Marker", Item::token(Token::plain(TokenKind::PythonStart)), "PythonStart", "Some(Ok(PythonStart))",
       "Ok(PythonStart)"},
      {"Bool", Item::token(Token::boolean(false)), "Bool(false)", "Some(Ok(Bool(false)))", "Ok(Bool(false))"},
      {"Number", Item::token(Token::number(3)), "Number(3.0)", "Some(Ok(Number(3.0)))", "Ok(Number(3.0))"},
      {"NegativeZero", Item::token(Token::number(-0.0)), "Number(-0.0)", "Some(Ok(Number(-0.0)))", "Ok(Number(-0.0))"},
      {"String", Item::token(Token::string("Paris")), R"(String("Paris"))", R"(Some(Ok(String("Paris"))))",
       R"(Ok(String("Paris")))"},
      {"StringWithBackslash", Item::token(Token::string(R"(a\n)")), R"(String("a\\n"))", R"(Some(Ok(String("a\\n"))))",
       R"(Ok(String("a\\n")))"},
      {"Identifier", Item::token(Token::identifier("x")), R"(Identifier("x"))", R"(Some(Ok(Identifier("x"))))",
       R"(Ok(Identifier("x")))"},
  };
  for (const DebugCase& c : cases) {
    SCOPED_TRACE(c.name);
    // token() is asked only of items that hold a token, so the empty token_text of the end and
    // error rows is not compared.
    if (c.item.is_token()) {
      EXPECT_EQ(debug_text(c.item.token()), c.token_text);
    }
    EXPECT_EQ(item_debug_text(c.item), c.item_text);
    // The end of input has no rendering as token or error, which is why its last column is left
    // empty and skipped.
    if (!c.item.is_end()) {
      EXPECT_EQ(token_or_error_debug_text(c.item), c.token_or_error_text);
    }
  }
}

}  // namespace
}  // namespace backend::logos_parser
