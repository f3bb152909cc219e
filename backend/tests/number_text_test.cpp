// Decimal text to doubles and back.
#include "number_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace backend {
namespace {

// Checks the conversions between doubles and decimal text in both directions. Tables of named rows
// feed parameterised suites: two compare the exact text that number_text and number_display write,
// and a third compares what decimal_to_double reads, bit for bit. The loops at the end tie the
// directions together by passing seeded random doubles to expect_round_trip, which writes each
// value in both forms and reads it back. A change to the digits written, to the switch between
// decimal and exponential form or to the rounding of the reader therefore shows up in a table, in
// a loop or in both.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kMinSubnormal = std::numeric_limits<double>::denorm_min();

// The sign bit of a NaN can't be seen by comparing, so copysign sets it explicitly. Both variants
// are needed because the tables expect "NaN" without a minus for either sign.
double quiet_nan(bool negative) {
  return std::copysign(std::numeric_limits<double>::quiet_NaN(), negative ? -1.0 : 1.0);
}

std::string zeros(std::size_t n) { return std::string(n, '0'); }

// Doubles compare by bits so that 0.0 and -0.0 are told apart.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// One row for either formatting suite. The name becomes part of the test's name, so it must be
// unique within its table and hold just letters, digits and underscores.
struct FormatCase {
  const char* name;
  double value;
  std::string expected;
};

template <class Case>
std::string case_name(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// GoogleTest finds this overload through the argument's namespace. Without it, a failing row would
// be printed as the raw bytes of the struct.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class NumberTextTest : public testing::TestWithParam<FormatCase> {};

TEST_P(NumberTextTest, Formats) { EXPECT_EQ(number_text(GetParam().value), GetParam().expected); }

// The rows sit on both sides of each switch of form. Doubles between 2^53 and 2^54 are 2 apart, so
// 9999999999999998.0 is the last one before 1e16 and still decimal, while 1e16 itself is
// exponential. At the small end 0.0001 is decimal, and the next double towards zero, found by
// nextafter, is already exponential.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumberTextTest,
    testing::Values(
        // Decimal form, always with a digit after the point.
        FormatCase{"zero", 0.0, "0.0"}, FormatCase{"negative_zero", -0.0, "-0.0"}, FormatCase{"one", 1.0, "1.0"},
        FormatCase{"hundred", 100.0, "100.0"}, FormatCase{"negative_whole", -42.0, "-42.0"},
        FormatCase{"tenth", 0.1, "0.1"}, FormatCase{"fraction", 123.456, "123.456"},
        FormatCase{"lower_bound_is_decimal", 0.0001, "0.0001"},
        FormatCase{"largest_below_1e16", 9999999999999998.0, "9999999999999998.0"},
        FormatCase{"two_to_the_53", 9007199254740992.0, "9007199254740992.0"},
        FormatCase{"one_third", 1.0 / 3.0, "0.3333333333333333"},
        // Exponential form, with a point only when more than one digit.
        FormatCase{"lower_exponential_bound", 1e16, "1e16"}, FormatCase{"ten_to_the_22", 1e22, "1e22"},
        FormatCase{"just_below_lower_bound", std::nextafter(0.0001, 0.0), "9.999999999999999e-5"},
        FormatCase{"one_digit_small", 1e-5, "1e-5"}, FormatCase{"small", 0.000015, "1.5e-5"},
        FormatCase{"negative_small", -0.000015, "-1.5e-5"}, FormatCase{"negative_large", -2.5e20, "-2.5e20"},
        FormatCase{"three_digit_exponent", 1.2345e-300, "1.2345e-300"},
        FormatCase{"largest", kMax, "1.7976931348623157e308"},
        FormatCase{"smallest_subnormal", kMinSubnormal, "5e-324"},
        // Non-finite values.
        FormatCase{"infinity", kInf, "inf"}, FormatCase{"negative_infinity", -kInf, "-inf"},
        FormatCase{"nan", quiet_nan(false), "NaN"}, FormatCase{"nan_with_sign_bit", quiet_nan(true), "NaN"}),
    case_name<FormatCase>);

// Takes the same row type as the suite above but needs its own fixture, because the rows are bound
// to a suite by the fixture's name.
class NumberDisplayTest : public testing::TestWithParam<FormatCase> {};

TEST_P(NumberDisplayTest, Formats) { EXPECT_EQ(number_display(GetParam().value), GetParam().expected); }

// This form has no exponent at any size, so the zeros have to be counted out. The largest double
// has 17 significant digits and 309 digits before the point, hence 292 zeros after them. In 5e-324
// the 5 stands at the 324th decimal place, hence 323 zeros after the point.
INSTANTIATE_TEST_SUITE_P(Cases, NumberDisplayTest,
                         testing::Values(FormatCase{"zero", 0.0, "0"}, FormatCase{"negative_zero", -0.0, "-0"},
                                         FormatCase{"whole", 3.0, "3"}, FormatCase{"negative_whole", -3.0, "-3"},
                                         FormatCase{"half", 2.5, "2.5"}, FormatCase{"eighth", 0.125, "0.125"},
                                         FormatCase{"tenth", 0.1, "0.1"}, FormatCase{"fraction", 123.456, "123.456"},
                                         FormatCase{"ten_to_the_16", 1e16, "1" + zeros(16)},
                                         FormatCase{"ten_to_the_21", 1e21, "1" + zeros(21)},
                                         FormatCase{"large_whole", 1.5e300, "15" + zeros(299)},
                                         FormatCase{"ten_to_the_minus_7", 1e-7, "0.0000001"},
                                         FormatCase{"negative_small", -0.000015, "-0.000015"},
                                         FormatCase{"smallest_subnormal", kMinSubnormal, "0." + zeros(323) + "5"},
                                         FormatCase{"largest", kMax, "17976931348623157" + zeros(292)},
                                         FormatCase{"infinity", kInf, "inf"},
                                         FormatCase{"negative_infinity", -kInf, "-inf"},
                                         FormatCase{"nan", quiet_nan(false), "NaN"},
                                         FormatCase{"nan_with_sign_bit", quiet_nan(true), "NaN"}),
                         case_name<FormatCase>);

// Using 2.0 twice also shows the two forms side by side: "2.0" from the first function, "2" from
// the second. A function that cleared or overwrote the string would lose the "a=" or the text
// before ", b=".
TEST(NumberAppend, KeepsWhatTheStringAlreadyHolds) {
  std::string out = "a=";
  append_number_text(out, 2.0);
  out += ", b=";
  append_number_display(out, 2.0);
  EXPECT_EQ(out, "a=2.0, b=2");
}

struct ParseCase {
  const char* name;
  std::string text;
  // Compared by bits, so a row expecting -0.0 fails if the reader returns 0.0.
  double expected;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class DecimalToDoubleTest : public testing::TestWithParam<ParseCase> {};

TEST_P(DecimalToDoubleTest, Converts) {
  const double got = decimal_to_double(GetParam().text);
  EXPECT_EQ(bits(got), bits(GetParam().expected))
      << GetParam().text << " gave " << number_text(got) << ", expected " << number_text(GetParam().expected);
}

// Many rows pair a long run of digits with an exponent that pulls the other way, so neither alone
// tells the range. A 1 with 400 zeros and e-91 is 1e309, which overflows; a 1 after 400 zeros
// behind the point with e500 is 1e99, which does not. For the ties, doubles above 2^53 are 2
// apart: 9007199254740993 lies halfway between ...992 and ...994 and goes to ...992, whose
// significand is even.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecimalToDoubleTest,
    testing::Values(ParseCase{"integer", "42", 42.0}, ParseCase{"leading_zeros", "007", 7.0},
                    ParseCase{"negative_zero", "-0", -0.0}, ParseCase{"negative_zero_fraction", "-0.0", -0.0},
                    ParseCase{"fraction", "123.456", 123.456}, ParseCase{"upper_exponent_letter_plus", "1E+2", 100.0},
                    ParseCase{"negative_exponent", "1e-2", 0.01},
                    ParseCase{"exponent_leading_zeros", "-12.50e-02", -0.125},
                    ParseCase{"many_significand_digits", "123456789012345678901234567890e-10", 12345678901234567890.0},
                    ParseCase{"long_exponent_leading_zeros", "1e0000000000000000000000000000001", 10.0},
                    // Ties go to the even neighbour.
                    ParseCase{"tie_rounds_down_to_even", "9007199254740993", 9007199254740992.0},
                    ParseCase{"tie_rounds_up_to_even", "9007199254740995", 9007199254740996.0},
                    // Overflow gives an infinity of the literal's sign.
                    ParseCase{"largest", "1.7976931348623157e308", kMax},
                    ParseCase{"rounds_down_to_largest", "1.7976931348623158e308", kMax},
                    ParseCase{"just_beyond_largest", "1.7976931348623159e308", kInf},
                    ParseCase{"overflow", "1e400", kInf}, ParseCase{"negative_overflow", "-1e400", -kInf},
                    ParseCase{"huge_exponent", "1e99999999999999999999", kInf},
                    ParseCase{"overflow_from_fraction", "0.00001e314", kInf},
                    ParseCase{"overflow_from_long_integer", "1" + zeros(400) + "e-91", kInf},
                    ParseCase{"in_range_after_long_fraction", "0." + zeros(400) + "1e500", 1e99},
                    // Underflow gives a zero of the literal's sign; subnormals stay exact.
                    ParseCase{"smallest_subnormal", "5e-324", kMinSubnormal},
                    ParseCase{"rounds_up_to_smallest_subnormal", "3e-324", kMinSubnormal},
                    ParseCase{"just_above_half_smallest", "2.4703282292062328e-324", kMinSubnormal},
                    ParseCase{"just_below_half_smallest", "2.4703282292062327e-324", 0.0},
                    ParseCase{"below_half_smallest", "2e-324", 0.0}, ParseCase{"underflow", "1e-400", 0.0},
                    ParseCase{"negative_underflow", "-1e-400", -0.0},
                    ParseCase{"huge_negative_exponent", "-1e-99999999999999999999", -0.0},
                    ParseCase{"underflow_from_long_integer", "1" + zeros(400) + "e-800", 0.0},
                    ParseCase{"underflow_after_leading_zeros", zeros(300) + "1e-330", 0.0},
                    ParseCase{"underflow_from_integer_digits", "100000e-329", 0.0},
                    ParseCase{"underflow_despite_positive_exponent", "0." + zeros(400) + "1e50", 0.0},
                    // A significand of zeros is zero whatever the exponent.
                    ParseCase{"zero_huge_exponent", "0e999999", 0.0},
                    ParseCase{"negative_zero_huge_exponent", "-0.000e99999999999999999999", -0.0},
                    ParseCase{"zero_huge_negative_exponent", "0e-99999999999999999999", 0.0}),
    case_name<ParseCase>);

// Every finite double must come back bit for bit from both texts, which also
// checks that the digits are enough to identify it.
void expect_round_trip(double x) {
  // The value must be finite: the text "NaN" carries neither the sign nor the payload, so the bits
  // could not be compared.
  const std::string text = number_text(x);
  EXPECT_EQ(bits(decimal_to_double(text)), bits(x)) << "number text " << text;
  const double magnitude = std::fabs(x);
  const bool exponential = magnitude >= 1e16 || (magnitude != 0.0 && magnitude < 1e-4);
  EXPECT_EQ(text.find('e') != std::string::npos, exponential) << text;
  const std::string display = number_display(x);
  EXPECT_EQ(bits(decimal_to_double(display)), bits(x)) << "display " << display;
}

TEST(NumberRoundTrip, RandomBitPatterns) {
  // The standard fixes the output of this generator for a given seed, so a failing pattern comes
  // back on the next run.
  std::mt19937_64 random(20240601);
  for (int i = 0; i < 20000; ++i) {
    const double x = std::bit_cast<double>(random());
    // Patterns whose exponent bits are all ones are infinities or NaNs, about one in 2048, and are
    // skipped.
    if (std::isfinite(x)) expect_round_trip(x);
  }
}

TEST(NumberRoundTrip, RandomSubnormals) {
  std::mt19937_64 random(7);
  // With sign and exponent bits zero, the integers 1 to 2^52 - 1 are exactly the positive
  // subnormals; 0 is left out because it would be zero. The loop over random patterns hits this
  // range about once in 2048 draws, too rarely to test it well.
  std::uniform_int_distribution<std::uint64_t> mantissa(1, (std::uint64_t{1} << 52) - 1);
  for (int i = 0; i < 2000; ++i) {
    const double x = std::bit_cast<double>(mantissa(random));
    expect_round_trip(x);
    expect_round_trip(-x);
  }
}

// Values around the decimal range, where both forms and their boundaries meet.
TEST(NumberRoundTrip, RandomValuesNearDecimalRange) {
  std::mt19937_64 random(42);
  // Drawing the exponent rather than the value gives each power of ten the same share. The range
  // -6 to 18 reaches two decades beyond either switch of form, at 1e-4 and 1e16.
  std::uniform_real_distribution<double> exponent(-6.0, 18.0);
  for (int i = 0; i < 20000; ++i) {
    const double x = std::pow(10.0, exponent(random));
    expect_round_trip(x);
    expect_round_trip(-x);
    // Rounding adds whole numbers, whose text needs the ".0" in one form and no point in the
    // other. Values below 0.5 become 0.0, so zero is covered as well.
    expect_round_trip(std::round(x));
  }
}

}  // namespace
}  // namespace backend
