// The JSON writer of calls_as_json: strings escaped byte class by byte class
// (in the block path and in the tail), numbers as JSON integers or floats,
// and objects whose repeated keys keep their first place and their last value,
// below and above the size from which keys are looked up through an index.
#include "json_builder.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "byte_scan.h"
#include "json_call.h"

namespace backend {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

template <class Case>
std::string case_name(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// A byte as a JSON string writes it: the escapes of RFC 8259 for the quote,
// the backslash and the controls (short ones where JSON has them), every other
// byte as it is.
std::string reference_escape(unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (byte) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default:
      if (byte < 0x20) return std::string("\\u00") + kHex[byte >> 4] + kHex[byte & 0xF];
      return std::string(1, static_cast<char>(byte));
  }
}

std::string reference_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) out += reference_escape(static_cast<unsigned char>(c));
  return out + "\"";
}

struct StringCase {
  const char* name;
  std::string text;
  std::string expected;
};

void PrintTo(const StringCase& c, std::ostream* os) { *os << c.name; }

class JsonString : public testing::TestWithParam<StringCase> {};

TEST_P(JsonString, Escapes) { EXPECT_EQ(JsonBuilder::string(GetParam().text), GetParam().expected); }

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(Cases, JsonString,
                         testing::Values(StringCase{"empty", "", R"("")"}, StringCase{"plain", "abc", R"("abc")"},
                                         StringCase{"quote_and_backslash", R"(a"b\c)", R"("a\"b\\c")"},
                                         StringCase{"short_escapes", "\n\r\t", R"("\n\r\t")"},
                                         StringCase{"other_controls", "\0\x01\x08\x0b\x0c\x1b\x1f"s,
                                                    R"("\u0000\u0001\u0008\u000b\u000c\u001b\u001f")"},
                                         StringCase{"delete_and_space_as_they_are", "\x7f \x20", "\"\x7f  \""},
                                         StringCase{"slash_as_it_is", "a/b", R"("a/b")"},
                                         StringCase{"utf8_as_it_is", "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80",
                                                    "\"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80\""},
                                         StringCase{"bytes_that_are_not_utf8_as_they_are", "\xff\xfe\x80",
                                                    "\"\xff\xfe\x80\""},
                                         StringCase{"a_block_of_controls", std::string(40, '\x1f'),
                                                    [] {
                                                      std::string out = "\"";
                                                      for (int i = 0; i < 40; ++i) out += "\\u001f";
                                                      return out + "\"";
                                                    }()}),
                         case_name<StringCase>);

// Every byte value at every offset of every length up to a few blocks, so
// that each is met by the block test and by the byte-by-byte tail, on either
// side of a block boundary.
TEST(JsonStringBytes, EveryByteAtEveryOffsetOfEveryLength) {
  constexpr std::size_t kLongest = 3 * byte_scan::Block::kWidth + 3;
  std::string escapes[256];
  for (int value = 0; value < 256; ++value) escapes[value] = reference_escape(static_cast<unsigned char>(value));
  std::size_t failures = 0;
  for (std::size_t length = 1; length <= kLongest; ++length) {
    std::string text(length, 'a');
    for (std::size_t at = 0; at < length; ++at) {
      for (int value = 0; value < 256; ++value) {
        text[at] = static_cast<char>(value);
        const std::string written = JsonBuilder::string(text);
        std::string expected = "\"";
        expected.append(at, 'a').append(escapes[value]).append(length - at - 1, 'a') += '"';
        if (written != expected && ++failures <= 3) {
          ADD_FAILURE() << "byte " << value << " at " << at << " of " << length << ": " << written << " instead of "
                        << expected;
        }
      }
      text[at] = 'a';
    }
  }
}

// Escapes grow the text up to six times: the writer makes room as it goes,
// after whatever the output held before.
TEST(JsonStringBytes, GrowsPastItsFirstRoomAfterAnyPrefix) {
  std::mt19937 random(5);
  for (const std::size_t length : {1u, 15u, 16u, 17u, 100u, 1000u, 10000u}) {
    for (const char* prefix : {"", "{\"k\":", "[1,2,"}) {
      std::string text(length, '\0');
      for (char& c : text) c = static_cast<char>(random() % 3 == 0 ? random() % 256 : random() % 0x20);
      std::string out = prefix;
      JsonBuilder::append_string(out, text);
      EXPECT_EQ(out, std::string(prefix) + reference_string(text)) << length;
    }
  }
}

// --- Numbers -----------------------------------------------------------------------

struct NumberCase {
  const char* name;
  std::string literal;
  double value;  // what the grammar reads of it
  std::string expected;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class JsonNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(JsonNumber, WritesTheLiteral) {
  EXPECT_EQ(JsonBuilder::number_literal(GetParam().literal, GetParam().value), GetParam().expected);
}

const std::string kFourHundredDigits = std::string(399, '0').insert(0, 1, '1');

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonNumber,
    testing::Values(
        // Integers keep their digits, however many, without leading zeros.
        NumberCase{"zero", "0", 0.0, "0"}, NumberCase{"negative_zero", "-0", -0.0, "0"},
        NumberCase{"zeros", "000", 0.0, "0"}, NumberCase{"negative_zeros", "-000", -0.0, "0"},
        NumberCase{"leading_zeros", "007", 7.0, "7"}, NumberCase{"negative_leading_zeros", "-0070", -70.0, "-70"},
        NumberCase{"negative", "-12", -12.0, "-12"},
        NumberCase{"past_two_to_the_53", "9007199254740993", 9007199254740992.0, "9007199254740993"},
        NumberCase{"thirty_digits", "000123456789012345678901234567890", 1.2345678901234568e29,
                   "123456789012345678901234567890"},
        NumberCase{"past_the_largest_double", kFourHundredDigits, kInf, kFourHundredDigits},
        // Other numbers: the shortest digits that read back, always a float.
        NumberCase{"whole_float", "2.0", 2.0, "2.0"}, NumberCase{"trailing_zeros", "2.50", 2.5, "2.5"},
        NumberCase{"exponent_of_a_whole", "1.5e3", 1500.0, "1500.0"}, NumberCase{"upper_e", "1E2", 100.0, "100.0"},
        NumberCase{"signed_exponent", "1e+2", 100.0, "100.0"}, NumberCase{"tenth", "0.1", 0.1, "0.1"},
        NumberCase{"float_negative_zero", "-0.0", -0.0, "-0.0"},
        NumberCase{"negative_zero_exponent", "-0e5", -0.0, "-0.0"},
        NumberCase{"large_takes_an_exponent", "1e16", 1e16, "1e+16"},
        NumberCase{"small_takes_an_exponent", "1E-7", 1e-7, "1e-07"},
        NumberCase{"seventeen_digits", "0.30000000000000004", 0.30000000000000004, "0.30000000000000004"},
        NumberCase{"more_digits_than_a_double_holds", "3.14159265358979323846", 3.141592653589793, "3.141592653589793"},
        NumberCase{"largest", "1.7976931348623157e308", 1.7976931348623157e308, "1.7976931348623157e+308"},
        NumberCase{"smallest_subnormal", "5e-324", 5e-324, "5e-324"}, NumberCase{"underflow", "2e-324", 0.0, "0.0"},
        NumberCase{"negative_underflow", "-2e-324", -0.0, "-0.0"},
        // JSON has no infinity.
        NumberCase{"overflow", "1e400", kInf, "null"}, NumberCase{"negative_overflow", "-1e400", -kInf, "null"},
        NumberCase{"overflow_by_digits", kFourHundredDigits + ".0", kInf, "null"}),
    case_name<NumberCase>);

// Any finite double is written as the shortest text that reads back to it,
// with a point or an exponent; the bits of random doubles of every exponent.
TEST(JsonNumberDoubles, ReadBackWithAPointOrAnExponent) {
  std::mt19937_64 random(3);
  std::size_t failures = 0;
  for (int round = 0; round < 50000; ++round) {
    const double x = std::bit_cast<double>(random());
    if (!std::isfinite(x)) {
      EXPECT_EQ(JsonBuilder::number(x), "null");
      continue;
    }
    const std::string written = JsonBuilder::number(x);
    const double read = std::strtod(written.c_str(), nullptr);
    const bool floats = written.find_first_of(".e") != std::string::npos;
    if ((std::bit_cast<std::uint64_t>(read) != std::bit_cast<std::uint64_t>(x) || !floats) && ++failures <= 3) {
      ADD_FAILURE() << written << " for " << std::hexfloat << x;
    }
  }
}

// --- Scalars and lists ---------------------------------------------------------------

TEST(JsonValues, ScalarsAndLists) {
  EXPECT_EQ(JsonBuilder::boolean(true), "true");
  EXPECT_EQ(JsonBuilder::boolean(false), "false");
  EXPECT_EQ(JsonBuilder::empty(), "null");
  // Exactly the JSON words are JSON words; other names are strings.
  const std::pair<const char*, const char*> identifiers[] = {
      {"true", "true"},     {"false", "false"},     {"null", "null"},
      {"True", "\"True\""}, {"nulls", "\"nulls\""}, {"tru", "\"tru\""},
      {"None", "\"None\""}, {"x_y1", "\"x_y1\""},   {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const auto& [name, expected] : identifiers) EXPECT_EQ(JsonBuilder::identifier(name), expected) << name;
  EXPECT_EQ(JsonBuilder::list({}), "[]");
  EXPECT_EQ(JsonBuilder::list({"1", "\"a\"", "[]", "{}"}), R"([1,"a",[],{}])");
}

// --- Objects ------------------------------------------------------------------------

using Entries = std::vector<std::pair<std::string, std::string>>;  // keys as written, values as JSON

// The object of entries whose key met again keeps its first position and
// takes the later value.
std::string reference_object(const Entries& entries) {
  Entries kept;
  for (const auto& [key, value] : entries) {
    auto found = kept.begin();
    while (found != kept.end() && found->first != key) ++found;
    if (found == kept.end()) {
      kept.emplace_back(key, value);
    } else {
      found->second = value;
    }
  }
  std::string out = "{";
  for (const auto& [key, value] : kept) {
    if (out.size() > 1) out += ',';
    out += JsonBuilder::string(key);
    out += ':';
    out += value;
  }
  return out + "}";
}

// Both ways an object is written: a brace literal's items, and a call's
// arguments.
std::string as_dict(const Entries& entries) {
  JsonBuilder::List items;
  for (const auto& [key, value] : entries) {
    items.push_back(JsonBuilder::string(key));
    items.push_back(value);
  }
  return JsonBuilder::dict(std::move(items));
}

JsonCall as_call(const Entries& entries) {
  JsonBuilder::Arguments arguments;
  for (const auto& [key, value] : entries) JsonBuilder::add_argument(arguments, key, std::string(value));
  JsonBuilder::Calls calls;
  JsonBuilder::add_call(calls, "f", std::move(arguments));
  EXPECT_EQ(calls.size(), 1u);
  return calls.empty() ? JsonCall{} : calls.front();
}

struct ObjectCase {
  const char* name;
  Entries entries;
  std::string expected;
};

void PrintTo(const ObjectCase& c, std::ostream* os) { *os << c.name; }

class JsonObject : public testing::TestWithParam<ObjectCase> {};

TEST_P(JsonObject, RepeatedKeysKeepTheirFirstPlaceAndLastValue) {
  const ObjectCase& c = GetParam();
  EXPECT_EQ(as_dict(c.entries), c.expected);
  EXPECT_EQ(as_call(c.entries), (JsonCall{"f", c.expected}));
}

// k0, k1, ...
std::string key_name(int i) { return std::to_string(i).insert(0, 1, 'k'); }

// n entries k0, k1, ... with values 0, 1, ..., then the given (key, value) ones.
Entries keys(int n, Entries more = {}) {
  Entries entries;
  for (int i = 0; i < n; ++i) entries.emplace_back(key_name(i), std::to_string(i));
  entries.insert(entries.end(), more.begin(), more.end());
  return entries;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonObject,
    testing::Values(ObjectCase{"empty", {}, "{}"}, ObjectCase{"one", {{"a", "1"}}, R"({"a":1})"},
                    ObjectCase{"distinct", {{"b", "1"}, {"a", "2"}}, R"({"b":1,"a":2})"},
                    ObjectCase{"repeated_among_three", {{"a", "1"}, {"b", "2"}, {"a", "3"}}, R"({"a":3,"b":2})"},
                    ObjectCase{"keys_are_escaped", {{"q\"", "1"}, {"\n", "2"}}, R"({"q\"":1,"\n":2})"},
                    ObjectCase{"seven_with_a_repeat", keys(6, {{"k0", "true"}}),
                               R"({"k0":true,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5})"},
                    ObjectCase{"eight_with_a_repeat", keys(7, {{"k0", "true"}}),
                               R"({"k0":true,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6})"},
                    ObjectCase{"nine_with_a_repeat", keys(8, {{"k3", "[]"}}),
                               R"({"k0":0,"k1":1,"k2":2,"k3":[],"k4":4,"k5":5,"k6":6,"k7":7})"},
                    ObjectCase{"repeat_in_the_first_eight",
                               {{"a", "1"},
                                {"b", "2"},
                                {"a", "3"},
                                {"c", "4"},
                                {"d", "5"},
                                {"e", "6"},
                                {"f", "7"},
                                {"g", "8"},
                                {"h", "9"}},
                               R"({"a":3,"b":2,"c":4,"d":5,"e":6,"f":7,"g":8,"h":9})"},
                    ObjectCase{"three_times_among_ten", keys(8, {{"k1", "\"x\""}, {"k1", "\"y\""}}),
                               R"({"k0":0,"k1":"y","k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7})"},
                    ObjectCase{"one_key_ten_times",
                               {{"k", "0"},
                                {"k", "1"},
                                {"k", "2"},
                                {"k", "3"},
                                {"k", "4"},
                                {"k", "5"},
                                {"k", "6"},
                                {"k", "7"},
                                {"k", "8"},
                                {"k", "9"}},
                               R"({"k":9})"}),
    case_name<ObjectCase>);

// Every size up to well past the index's threshold, with keys repeated in
// several patterns, against the reference.
TEST(JsonObjectSizes, RepeatedKeysAtEverySize) {
  for (int n = 1; n <= 40; ++n) {
    std::vector<std::pair<const char*, Entries>> patterns;
    Entries first_again = keys(n, {{key_name(0), "\"again\""}});
    Entries last_again = keys(n, {{key_name(n - 1), "\"again\""}});
    Entries each_twice = keys(n);
    Entries halves;
    for (int i = 0; i < n; ++i) each_twice.emplace_back(key_name(n - 1 - i), std::to_string(-i - 1));
    for (int i = 0; i < n; ++i) halves.emplace_back(key_name(i % std::max(1, n / 2)), std::to_string(i));
    patterns = {
        {"first_again", first_again}, {"last_again", last_again}, {"each_twice", each_twice}, {"halves", halves}};
    for (const auto& [pattern, entries] : patterns) {
      const std::string expected = reference_object(entries);
      EXPECT_EQ(as_dict(entries), expected) << pattern << " of " << n;
      EXPECT_EQ(as_call(entries).arguments, expected) << pattern << " of " << n;
    }
  }
}

}  // namespace
}  // namespace backend
