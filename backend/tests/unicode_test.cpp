// The generated Unicode 16.0 tables.
#include "unicode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace backend::unicode {
namespace {

// Checks the character property functions in two ways: chosen characters are compared against
// hand-written expectations, and whole ranges are swept for totals and for rules between
// properties. The chosen cases and the ASCII sweep gather all five answers for a character into
// one Properties value, so an unexpected extra property fails as surely as a missing one. The
// sweeps up to this last code point call the functions directly and reach range edges that the
// chosen cases do not touch. The tests share no mutable state and can run in any order.
constexpr char32_t kLastCodePoint = 0x10FFFF;

// The field order matters: properties_of and the constants below fill this aggregate by position,
// and since every field is a bool, a swapped pair would still compile.
struct Properties {
  // Not exclusive with the other fields: U+0345 is also alphabetic and U+200C is also
  // nonprintable.
  bool grapheme_extend;
  bool alphabetic;
  bool decimal_digit;
  bool numeric;
  // Covers more than controls: spaces other than U+0020, surrogates, private use, unassigned code
  // points and values past the last code point are expected here too.
  bool nonprintable;

  bool operator==(const Properties&) const = default;
};

Properties properties_of(char32_t c) {
  return {is_grapheme_extend(c), is_alphabetic(c), is_decimal_digit(c), is_numeric(c), is_nonprintable(c)};
}

// GoogleTest finds this operator through the argument's namespace and uses it to show both sides
// of a failed comparison by field name.
std::ostream& operator<<(std::ostream& os, const Properties& p) {
  return os << "{extend=" << p.grapheme_extend << " alphabetic=" << p.alphabetic << " digit=" << p.decimal_digit
            << " numeric=" << p.numeric << " nonprintable=" << p.nonprintable << "}";
}

struct CharacterCase {
  const char* name;
  // May hold any 32-bit value, not just a code point; the cases go up to 0xFFFFFFFF, so the
  // property functions must give an answer there too.
  char32_t c;
  Properties expected;
};

//                      extend alpha  digit  numeric nonprintable
constexpr Properties kNone{false, false, false, false, false};
constexpr Properties kExtend{true, false, false, false, false};
constexpr Properties kLetter{false, true, false, false, false};
constexpr Properties kDigit{false, false, true, true, false};
// Numeric without being a decimal digit, as for superscript two, U+00B2.
constexpr Properties kNumber{false, false, false, true, false};
constexpr Properties kLetterNumber{false, true, false, true, false};
constexpr Properties kNonprintable{false, false, false, false, true};

// Without this overload GoogleTest would print the parameter as raw bytes.
void PrintTo(const CharacterCase& c, std::ostream* os) { *os << c.name; }

// The result becomes part of the test's name, so each case name must be unique and use only
// letters, digits and underscores.
std::string case_name(const testing::TestParamInfo<CharacterCase>& info) { return info.param.name; }

class CharacterTest : public testing::TestWithParam<CharacterCase> {};

TEST_P(CharacterTest, HasExactlyItsProperties) { EXPECT_EQ(properties_of(GetParam().c), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, CharacterTest,
    testing::Values(
        // ASCII, answered without the range tables.
        CharacterCase{"nul", 0x0000, kNonprintable}, CharacterCase{"tab", 0x0009, kNonprintable},
        CharacterCase{"space", 0x0020, kNone}, CharacterCase{"ascii_zero", U'0', kDigit},
        CharacterCase{"ascii_nine", U'9', kDigit}, CharacterCase{"ascii_upper", U'A', kLetter},
        CharacterCase{"ascii_lower_z", U'z', kLetter}, CharacterCase{"underscore", U'_', kNone},
        CharacterCase{"tilde", U'~', kNone}, CharacterCase{"delete", 0x007F, kNonprintable},
        // Just past ASCII, where the range tables take over.
        CharacterCase{"c1_control", 0x0080, kNonprintable}, CharacterCase{"no_break_space", 0x00A0, kNonprintable},
        CharacterCase{"feminine_ordinal", 0x00AA, kLetter}, CharacterCase{"soft_hyphen_cf", 0x00AD, kNonprintable},
        CharacterCase{"superscript_two_no", 0x00B2, kNumber}, CharacterCase{"vulgar_half_no", 0x00BD, kNumber},
        CharacterCase{"e_acute", 0x00E9, kLetter}, CharacterCase{"combining_acute", 0x0301, kExtend},
        CharacterCase{"ypogegrammeni_alphabetic_extend", 0x0345, Properties{true, true, false, false, false}},
        CharacterCase{"unassigned_cn", 0x0378, kNonprintable}, CharacterCase{"arabic_indic_zero", 0x0660, kDigit},
        CharacterCase{"devanagari_nine", 0x096F, kDigit}, CharacterCase{"zero_width_space_cf", 0x200B, kNonprintable},
        CharacterCase{"zero_width_non_joiner_cf_extend", 0x200C, Properties{true, false, false, false, true}},
        CharacterCase{"zero_width_joiner_cf", 0x200D, kNonprintable},
        CharacterCase{"line_separator_zl", 0x2028, kNonprintable},
        CharacterCase{"paragraph_separator_zp", 0x2029, kNonprintable},
        CharacterCase{"roman_one_nl", 0x2160, kLetterNumber}, CharacterCase{"circled_one_no", 0x2460, kNumber},
        CharacterCase{"ideographic_space_zs", 0x3000, kNonprintable}, CharacterCase{"cjk_ideograph", 0x4E00, kLetter},
        CharacterCase{"surrogate_cs", 0xD800, kNonprintable}, CharacterCase{"private_use_co", 0xE000, kNonprintable},
        CharacterCase{"byte_order_mark_cf", 0xFEFF, kNonprintable}, CharacterCase{"fullwidth_zero", 0xFF10, kDigit},
        CharacterCase{"outlined_digit_zero", 0x1CCF0, kDigit}, CharacterCase{"outlined_digit_nine", 0x1CCF9, kDigit},
        CharacterCase{"mathematical_digit_first", 0x1D7CE, kDigit},
        CharacterCase{"mathematical_digit_last", 0x1D7FF, kDigit}, CharacterCase{"emoji_so", 0x1F600, kNone},
        CharacterCase{"variation_selector_extend", 0xE0100, kExtend},
        CharacterCase{"last_plane_private_use", 0x10FFFD, kNonprintable},
        CharacterCase{"last_code_point_cn", 0x10FFFF, kNonprintable},
        // Not code points: no property, and nothing to print.
        CharacterCase{"beyond_last_code_point", 0x110000, kNonprintable},
        CharacterCase{"largest_value", 0xFFFFFFFF, kNonprintable}),
    case_name);

// The ASCII fast path must agree with what ASCII is.
TEST(Ascii, EveryCharacterHasItsClassicalProperties) {
  for (char32_t c = 0; c < 0x80; ++c) {
    const bool letter = (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
    const bool digit = c >= U'0' && c <= U'9';
    const bool control = c < 0x20 || c == 0x7F;
    // The digit flag is passed twice because in ASCII the decimal digits are exactly the numeric
    // characters: '5' expects {false, false, true, true, false}. The parentheses keep the macro
    // from splitting the braced list at its commas.
    EXPECT_EQ(properties_of(c), (Properties{false, letter, digit, digit, control}))
        << "U+" << std::hex << static_cast<std::uint32_t>(c);
  }
}

struct Totals {
  std::uint32_t grapheme_extend = 0;
  std::uint32_t alphabetic = 0;
  std::uint32_t decimal_digit = 0;
};

Totals count_every_code_point() {
  Totals totals;
  // The sweep includes the surrogates, so it asks about all 1,114,112 values.
  for (char32_t c = 0; c <= kLastCodePoint; ++c) {
    totals.grapheme_extend += is_grapheme_extend(c) ? 1u : 0u;
    totals.alphabetic += is_alphabetic(c) ? 1u : 0u;
    totals.decimal_digit += is_decimal_digit(c) ? 1u : 0u;
  }
  return totals;
}

// An edge off by one changes a total even where no chosen case lies near it. The digit total of
// 760 agrees with the runs of ten checked below, being 76 of them.
TEST(Totals, MatchUnicode16) {
  const Totals totals = count_every_code_point();
  EXPECT_EQ(totals.decimal_digit, 760u);
  EXPECT_EQ(totals.alphabetic, 142759u);
  EXPECT_EQ(totals.grapheme_extend, 2193u);
}

// Unicode encodes decimal digits only in contiguous runs of ten, zero to
// nine; a run of another length means a range edge was lost or shifted.
TEST(DecimalDigits, ComeInRunsOfTen) {
  std::uint32_t run = 0;
  // Goes one step past the last code point so that a run reaching the very end would still be
  // closed and checked.
  for (char32_t c = 0; c <= kLastCodePoint + 1; ++c) {
    if (c <= kLastCodePoint && is_decimal_digit(c)) {
      ++run;
      continue;
    }
    // Tests for a multiple of ten because neighbouring runs merge: U+1D7CE to U+1D7FF is one
    // stretch of 50 digits. A stretch of 9 leaves remainder 9 and fails, while a non-digit
    // following another non-digit has run 0 and passes.
    EXPECT_EQ(run % 10, 0u) << "run ending before U+" << std::hex << static_cast<std::uint32_t>(c);
    run = 0;
  }
}

TEST(Categories, NestAsTheyShould) {
  for (char32_t c = 0; c <= kLastCodePoint; ++c) {
    // The assertions in this test stop at the first failure, so a broken table does not report
    // once per code point.
    if (is_decimal_digit(c)) {
      ASSERT_TRUE(is_numeric(c)) << std::hex << static_cast<std::uint32_t>(c);
    }
    if (is_numeric(c) || is_alphabetic(c)) {
      // Numbers and letters are assigned graphic characters.
      ASSERT_FALSE(is_nonprintable(c)) << std::hex << static_cast<std::uint32_t>(c);
    }
  }
  // The loop above only demands that numbers and letters are printable, so the surrogates need
  // their own check that they are not.
  for (char32_t c = 0xD800; c <= 0xDFFF; ++c) {
    ASSERT_TRUE(is_nonprintable(c)) << std::hex << static_cast<std::uint32_t>(c);
  }
}

}  // namespace
}  // namespace backend::unicode
