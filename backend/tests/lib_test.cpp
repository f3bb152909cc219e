// The call model: equality, copies, the argument map, the structural hash
// and the debug texts.
#include "lib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "debug_text.h"
#include "keyed_hash.h"
#include "structural_hash.h"

namespace backend {
namespace {

// NaN compares unequal to itself, so the equality cases that hold it expect false even where both
// sides are built the same way. The debug text cases are where its rendering, NaN without a sign,
// is checked.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Value num(double x) { return Value::number(x); }
Value str(std::string text) { return Value::string(std::move(text)); }
Value ident(std::string text) { return Value::identifier(std::move(text)); }
Value list(std::vector<Value> items) { return Value::list(std::move(items)); }

// Builds a call from a literal argument list. The list is taken by value, so the values can be
// moved out of it into the map while the braces at the call site stay short.
FunctionCall call(std::string name, std::vector<std::pair<std::string, Value>> args = {}) {
  FunctionCall result;
  result.name = std::move(name);
  // Going through insert_or_assign gives a repeated name the map's own rule: {{"a", 1}, {"a", 2}}
  // leaves one entry, a = 2. The cases repeated_key_keeps_last and replaced_value depend on this.
  for (auto& [key, value] : args) result.kwargs.insert_or_assign(key, std::move(value));
  return result;
}

// "k" followed by i. Built by appending: GCC 12 gives a false -Wrestrict for
// a literal plus a temporary string.
std::string key_of(std::size_t i) {
  std::string key = "k";
  key += std::to_string(i);
  return key;
}

// A map of n entries "k0".."k{n-1}" holding their index, stored forwards or
// backwards.
Kwargs numbered(std::size_t n, bool reversed = false) {
  Kwargs map;
  for (std::size_t i = 0; i < n; ++i) {
    // Reversed with n = 3 stores k2, k1, k0. Each key still gets its own index as value, so both
    // directions hold the same entries and differ just in insertion order. Since i < n, the
    // subtraction can't wrap.
    const std::size_t k = reversed ? n - 1 - i : i;
    map.insert_or_assign(key_of(k), num(static_cast<double>(k)));
  }
  return map;
}

// Turns the case's name into the suffix of the test's name. GoogleTest accepts letters, digits and
// underscores there and needs the names to be unique within a suite, so a new case must follow
// both rules.
template <class Case>
std::string case_name(const testing::TestParamInfo<Case>& info) {
  // Works for std::string and const char* names alike, since both convert to the return type.
  return info.param.name;
}

// --- Equality ------------------------------------------------------------------

struct EqualityCase {
  // The name comes first because the case tables fill these structs by position.
  std::string name;
  Value a;
  Value b;
  bool equal;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// the case type. Without it a failure would show the parameter as raw bytes.
void PrintTo(const EqualityCase& c, std::ostream* os) { *os << c.name; }

std::vector<EqualityCase> value_equality_cases() {
  // 3.0000000000000004 is the double right after 3.0, so number_differs fails as soon as the
  // comparison allows a tolerance. string_bytes_not_normalised holds the same visible letter
  // twice, once as a single code point and once as e plus a combining accent: texts compare by
  // bytes. The cases with Empty, "", [] and true against 1.0 pin that a difference in kind is
  // enough to make values unequal.
  return {
      {"bool_same", Value::boolean(true), Value::boolean(true), true},
      {"bool_differs", Value::boolean(true), Value::boolean(false), false},
      {"number_same", num(3.0), num(3.0), true},
      {"number_differs", num(3.0), num(3.0000000000000004), false},
      {"zero_equals_negative_zero", num(0.0), num(-0.0), true},
      {"nan_never_equal", num(kNaN), num(kNaN), false},
      {"nan_not_equal_to_number", num(kNaN), num(0.0), false},
      {"infinities_same", num(kInf), num(kInf), true},
      {"infinities_opposite", num(kInf), num(-kInf), false},
      {"string_same", str("x"), str("x"), true},
      {"string_differs", str("x"), str("y"), false},
      {"string_bytes_not_normalised", str("\xC3\xA9"), str("e\xCC\x81"), false},
      {"string_never_identifier", str("x"), ident("x"), false},
      {"identifier_never_string", ident("x"), str("x"), false},
      {"identifier_same", ident("x"), ident("x"), true},
      {"empty_equals_empty", Value::empty(), Value::empty(), true},
      {"empty_not_empty_string", Value::empty(), str(""), false},
      {"empty_not_empty_list", Value::empty(), list({}), false},
      {"bool_not_number", Value::boolean(true), num(1.0), false},
      {"empty_lists", list({}), list({}), true},
      {"lists_same", list({num(1), str("b"), list({Value::empty()})}), list({num(1), str("b"), list({Value::empty()})}),
       true},
      {"list_order_matters", list({num(1), num(2)}), list({num(2), num(1)}), false},
      {"list_prefix", list({num(1)}), list({num(1), num(1)}), false},
      {"list_with_nan", list({num(kNaN)}), list({num(kNaN)}), false},
      {"list_zero_signs", list({num(-0.0)}), list({num(0.0)}), true},
      {"nested_element_differs", list({list({str("a")})}), list({list({ident("a")})}), false},
      {"call_values_same", Value::call(call("g", {{"y", num(1)}})), Value::call(call("g", {{"y", num(1)}})), true},
      {"call_values_differ", Value::call(call("g", {{"y", num(1)}})), Value::call(call("g", {{"y", num(2)}})), false},
      {"call_value_not_list", Value::call(call("g")), list({}), false},
  };
}

class ValueEqualityTest : public testing::TestWithParam<EqualityCase> {};

TEST_P(ValueEqualityTest, ComparesStructurally) {
  const EqualityCase& c = GetParam();
  EXPECT_EQ(c.a == c.b, c.equal);
  // The swapped comparison catches an operator that looks at one side alone, such as one that
  // accepts list_prefix, [1] against [1, 1], when the shorter list stands on the left.
  EXPECT_EQ(c.b == c.a, c.equal);
}

INSTANTIATE_TEST_SUITE_P(Cases, ValueEqualityTest, testing::ValuesIn(value_equality_cases()), case_name<EqualityCase>);

struct CallEqualityCase {
  std::string name;
  FunctionCall a;
  FunctionCall b;
  bool equal;
};

void PrintTo(const CallEqualityCase& c, std::ostream* os) { *os << c.name; }

std::vector<CallEqualityCase> call_equality_cases() {
  // same_count_other_key has equal sizes, so a comparison has to match names and can't stop at the
  // count. empty_map_against_empty_value keeps a missing argument apart from one that is present
  // with the value Empty. nested_calls_reordered changes the order at both levels, so the rule
  // that order doesn't matter has to hold inside argument values too.
  return {
      {"no_arguments", call("g"), call("g"), true},
      {"names_differ", call("f"), call("g"), false},
      {"name_is_byte_exact", call("f"), call("F"), false},
      {"arguments_in_other_order", call("f", {{"a", num(1)}, {"b", str("x")}, {"c", Value::empty()}}),
       call("f", {{"c", Value::empty()}, {"a", num(1)}, {"b", str("x")}}), true},
      {"zero_against_negative_zero", call("f", {{"a", num(0.0)}}), call("f", {{"a", num(-0.0)}}), true},
      {"nan_argument", call("f", {{"a", num(kNaN)}}), call("f", {{"a", num(kNaN)}}), false},
      {"one_argument_more", call("f", {{"a", num(1)}}), call("f", {{"a", num(1)}, {"b", num(1)}}), false},
      {"same_count_other_key", call("f", {{"a", num(1)}}), call("f", {{"b", num(1)}}), false},
      {"value_kind_differs", call("f", {{"a", str("x")}}), call("f", {{"a", ident("x")}}), false},
      {"empty_map_against_empty_value", call("f"), call("f", {{"a", Value::empty()}}), false},
      {"repeated_key_keeps_last", call("f", {{"a", num(1)}, {"a", num(2)}}), call("f", {{"a", num(2)}}), true},
      {"nested_calls_reordered",
       call("f", {{"x", Value::call(call("g", {{"p", num(1)}, {"q", num(2)}}))}, {"y", Value::boolean(false)}}),
       call("f", {{"y", Value::boolean(false)}, {"x", Value::call(call("g", {{"q", num(2)}, {"p", num(1)}}))}}), true},
  };
}

class CallEqualityTest : public testing::TestWithParam<CallEqualityCase> {};

TEST_P(CallEqualityTest, ComparesNamesAndMaps) {
  const CallEqualityCase& c = GetParam();
  EXPECT_EQ(c.a == c.b, c.equal);
  EXPECT_EQ(c.b == c.a, c.equal);
}

INSTANTIATE_TEST_SUITE_P(Cases, CallEqualityTest, testing::ValuesIn(call_equality_cases()),
                         case_name<CallEqualityCase>);

TEST(CallEquality, CallWithNanEqualsNotEvenItsCopy) {
  const FunctionCall original = call("f", {{"a", list({num(1), num(kNaN)})}});
  const FunctionCall copy = original;
  EXPECT_FALSE(original == copy);
  // Comparing an object with itself must also give false, which rules out a shortcut in operator==
  // that returns true when both addresses are the same.
  EXPECT_FALSE(original == original);
}

// --- Kwargs --------------------------------------------------------------------

TEST(Kwargs, StoringAKeyAgainReplacesItsValue) {
  Kwargs map;
  map.insert_or_assign("a", num(1));
  map.insert_or_assign("b", num(2));
  // The new value is of another kind than the old one, so replacing has to swap the whole value
  // and not just a number inside it.
  map.insert_or_assign("a", str("new"));
  ASSERT_EQ(map.size(), 2u);
  // ASSERT and not EXPECT: the next lines dereference what find returns, and a null pointer there
  // would end the whole test program.
  ASSERT_NE(map.find("a"), nullptr);
  EXPECT_EQ(*map.find("a"), str("new"));
  EXPECT_EQ(*map.find("b"), num(2));
  EXPECT_EQ(map.find("c"), nullptr);
  // Neither the empty key nor "aa", which begins with a stored key, may match: lookup compares the
  // full length.
  EXPECT_EQ(map.find(""), nullptr);
  EXPECT_EQ(map.find("aa"), nullptr);
}

// Together with the lookup of "" in the test before, this shows that an empty key can't double as
// a mark for "no entry": it is absent until stored and then found.
TEST(Kwargs, EmptyKeyIsAKeyLikeAnyOther) {
  Kwargs map;
  map.insert_or_assign("", num(1));
  ASSERT_NE(map.find(""), nullptr);
  EXPECT_EQ(*map.find(""), num(1));
  EXPECT_EQ(map.size(), 1u);
}

// Sizes on both sides of the point where lookup switches from a scan to the
// hash index, and sizes that make the index grow several times.
class KwargsSizeTest : public testing::TestWithParam<std::size_t> {};

TEST_P(KwargsSizeTest, FindsEveryKeyAndNoOther) {
  const std::size_t n = GetParam();
  const Kwargs map = numbered(n);
  ASSERT_EQ(map.size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    const Value* found = map.find(key_of(i));
    ASSERT_NE(found, nullptr) << i;
    EXPECT_EQ(*found, num(static_cast<double>(i))) << i;
  }
  // Near misses: the first index that was not stored, the prefix shared by the stored keys, and a
  // key that differs from k0 in case alone. For n = 0 they are lookups in an empty map.
  EXPECT_EQ(map.find(key_of(n)), nullptr);
  EXPECT_EQ(map.find("k"), nullptr);
  EXPECT_EQ(map.find("K0"), nullptr);
}

TEST_P(KwargsSizeTest, EqualWhateverTheInsertionOrder) {
  const std::size_t n = GetParam();
  // For n = 0 and n = 1 both orders are the same; from 7 on the entries really sit in different
  // places.
  EXPECT_TRUE(numbered(n) == numbered(n, true));
}

TEST_P(KwargsSizeTest, OneDifferingValueOrKeyMakesMapsUnequal) {
  const std::size_t n = GetParam();
  // An empty map has no last key, and n - 1 would wrap around to the largest std::size_t.
  if (n == 0) GTEST_SKIP();
  const std::string last = key_of(n - 1);

  Kwargs other_value = numbered(n, true);
  // The stored values are indices from 0 up, so -1 differs from each of them. The changed key is
  // the last one stored in numbered(n) and the first in the reversed map, so a comparison that
  // checks just the leading entries of the forward map misses it.
  other_value.insert_or_assign(last, num(-1));
  EXPECT_FALSE(numbered(n) == other_value);
  EXPECT_FALSE(other_value == numbered(n));

  // Same size, one key renamed.
  Kwargs other_key;
  // "z" can't collide with a stored key, as those begin with k. The map therefore keeps n entries,
  // which the assertion below confirms, and the inequality has to come from the key and not from
  // the size.
  for (const auto& [key, value] : numbered(n)) other_key.insert_or_assign(key == last ? "z" : key, value);
  ASSERT_EQ(other_key.size(), n);
  EXPECT_FALSE(numbered(n) == other_key);
  EXPECT_FALSE(other_key == numbered(n));
}

TEST_P(KwargsSizeTest, ReplacingEveryKeyKeepsTheSize) {
  const std::size_t n = GetParam();
  Kwargs map = numbered(n);
  // The new values are strings such as "k3v" in place of the number 3, so a lookup that still
  // reaches an old value shows up as a difference in kind.
  for (std::size_t i = 0; i < n; ++i) map.insert_or_assign(key_of(i), str(key_of(i) + "v"));
  // Checked before the lookups because find alone wouldn't reveal a key stored twice: the size
  // would be 2n while each key is still found.
  ASSERT_EQ(map.size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    const Value* found = map.find(key_of(i));
    ASSERT_NE(found, nullptr) << i;
    EXPECT_EQ(*found, str(key_of(i) + "v")) << i;
  }
}

TEST_P(KwargsSizeTest, CopyIsIndependentAndSearchable) {
  const std::size_t n = GetParam();
  const Kwargs original = numbered(n);
  Kwargs copy = original;
  // A new key and a replaced value are two different ways for the copy to leak into the original:
  // one through the set of entries, the other through a shared value. Both are checked from each
  // side below.
  copy.insert_or_assign("extra", num(1));
  if (n > 0) copy.insert_or_assign("k0", str("changed"));
  EXPECT_EQ(original.size(), n);
  EXPECT_EQ(original.find("extra"), nullptr);
  EXPECT_EQ(copy.size(), n + 1);
  ASSERT_NE(copy.find("extra"), nullptr);
  if (n > 0) {
    EXPECT_EQ(*original.find("k0"), num(0));
    EXPECT_EQ(*copy.find("k0"), str("changed"));
  }
  // Starts at 1 because k0 was looked up above. The old keys must remain reachable in the copy
  // after it has grown by an entry.
  for (std::size_t i = 1; i < n; ++i) ASSERT_NE(copy.find(key_of(i)), nullptr) << i;

  Kwargs assigned;
  // The target holds an entry of its own, so assignment has to discard old content and not merge
  // into it: "old" must be gone afterwards.
  assigned.insert_or_assign("old", num(0));
  assigned = original;
  EXPECT_TRUE(assigned == original);
  EXPECT_EQ(assigned.find("old"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sizes, KwargsSizeTest, testing::Values(0, 1, 7, 8, 9, 16, 17, 100, 5000),
                         [](const testing::TestParamInfo<std::size_t>& size) {
                           // A plain number has no name field for case_name to read, so the size
                           // itself makes the suffix, as in n17. Sizes must stay distinct for the
                           // test names to be unique.
                           return "n" + std::to_string(size.param);
                         });

TEST(Kwargs, KeysThatShareLongPrefixesStayApart) {
  // Keys longer than one hash block that differ only near their end.
  const auto long_key = [](int i) {
    std::string key(40, 'x');
    // Runs through 90 printable characters from '!' to 'z', then repeats. The number appended next
    // keeps the keys distinct: i = 5 ends in "&5" and i = 95 in "&95", after the same 40 x's.
    key += static_cast<char>('!' + i % 90);
    key += std::to_string(i);
    return key;
  };
  Kwargs map;
  for (int i = 0; i < 200; ++i) map.insert_or_assign(long_key(i), num(i));
  ASSERT_EQ(map.size(), 200u);
  for (int i = 0; i < 200; ++i) {
    const Value* found = map.find(long_key(i));
    ASSERT_NE(found, nullptr) << i;
    EXPECT_EQ(*found, num(i));
  }
}

// --- Structural hash -------------------------------------------------------------

TEST(StructuralHash, EqualCallsHashAlike) {
  // Each pair is equal but stored differently: arguments in another order, zeros of opposite sign,
  // and both of these nested inside a list. A hash over the raw bits of the doubles or over the
  // entries in stored order would tell them apart.
  const std::vector<std::pair<FunctionCall, FunctionCall>> pairs = {
      {call("f", {{"a", num(1)}, {"b", str("x")}}), call("f", {{"b", str("x")}, {"a", num(1)}})},
      {call("f", {{"a", num(0.0)}}), call("f", {{"a", num(-0.0)}})},
      {call("f", {{"a", list({num(-0.0), Value::call(call("g", {{"p", num(1)}, {"q", num(2)}}))})}}),
       call("f", {{"a", list({num(0.0), Value::call(call("g", {{"q", num(2)}, {"p", num(1)}}))})}})},
  };
  for (const auto& [a, b] : pairs) {
    // Guards the premise. If a pair stopped being equal, the hash check after it would no longer
    // test the rule that equal calls must hash alike.
    ASSERT_TRUE(a == b);
    EXPECT_EQ(structural_hash(a), structural_hash(b)) << debug_text(a);
  }
  // With 300 entries stored in opposite orders, the hash of a map has to come out the same
  // whatever sequence its entries are visited in.
  Kwargs big_a = numbered(300), big_b = numbered(300, true);
  FunctionCall a{"f", big_a}, b{"f", big_b};
  EXPECT_EQ(structural_hash(a), structural_hash(b));
}

TEST(StructuralHash, EqualValuesHashAlike) {
  const Value with_call_ab = Value::call(call("g", {{"p", num(1)}, {"q", str("x")}}));
  const Value with_call_ba = Value::call(call("g", {{"q", str("x")}, {"p", num(1)}}));
  // The same rule for bare values. Signed zeros appear at two list depths, and the 1000-character
  // strings are separate objects, so the hash has to follow the content and not where it is
  // stored.
  const std::vector<std::pair<Value, Value>> pairs = {
      {num(0.0), num(-0.0)},
      {list({num(-0.0), list({num(0.0)})}), list({num(0.0), list({num(-0.0)})})},
      {list({with_call_ab, str("s")}), list({with_call_ba, str("s")})},
      {str(std::string(1000, 'x')), str(std::string(1000, 'x'))},
  };
  for (const auto& [a, b] : pairs) {
    ASSERT_TRUE(a == b);
    EXPECT_EQ(structural_hash(a), structural_hash(b)) << debug_text(a);
  }
}

// Values with the same bits in another kind, texts and lists cut at other
// places, items in another order: each pair hashes apart.
TEST(StructuralHash, DistinctValuesHashApart) {
  // The texts with a trailing NUL are given an explicit length, since a constructor taking just
  // the pointer would stop at the NUL and yield "a" again. They differ from their neighbours by
  // one zero byte, which padding a text with zeros would hide. ["ab", ""] and ["a", "b"] join to
  // the same bytes, and [[1], 2] and [[1, 2]] hold the same numbers in the same order, so lengths
  // and nesting have to enter the hash.
  const std::vector<Value> values = {
      Value::boolean(false),
      Value::boolean(true),
      num(0),
      num(1),
      num(kInf),
      Value::empty(),
      str(""),
      ident(""),
      str("a"),
      ident("a"),
      str(std::string("a\0", 2)),
      str("abcdefgh"),
      str(std::string("abcdefgh\0", 9)),
      list({}),
      list({Value::empty()}),
      list({list({})}),
      list({str("ab"), str("")}),
      list({str("a"), str("b")}),
      list({num(1), num(2)}),
      list({num(2), num(1)}),
      list({list({num(1)}), num(2)}),
      list({list({num(1), num(2)})}),
      Value::call(call("f")),
      Value::call(call("g")),
      Value::call(call("f", {{"a", num(1)}})),
      Value::call(call("f", {{"b", num(1)}})),
  };
  for (std::size_t i = 0; i < values.size(); ++i) {
    // j stays below i, so each pair is compared once and no value with itself.
    for (std::size_t j = 0; j < i; ++j) {
      // A value added to the list must be unequal to those already there. num(-0.0), for example,
      // would stop the test here because it equals num(0).
      ASSERT_FALSE(values[i] == values[j]);
      EXPECT_NE(structural_hash(values[i]), structural_hash(values[j]))
          << debug_text(values[i]) << " and " << debug_text(values[j]);
    }
  }
}

TEST(StructuralHash, DistinctCallsHashApart) {
  // Three of these calls spell the same letters when run together: f, a, bc and f, ab, c and fa,
  // b, c all give "fabc". They hash apart only if the borders between name, key and text count.
  const std::vector<FunctionCall> calls = {
      call("f"),
      call("g"),
      call("f", {{"a", Value::empty()}}),
      call("f", {{"a", num(1)}, {"b", num(2)}}),
      call("f", {{"a", num(2)}, {"b", num(1)}}),  // the values swapped between the names
      call("f", {{"a", str("bc")}}),
      call("f", {{"ab", str("c")}}),
      call("fa", {{"b", str("c")}}),
      call("f", {{"a", list({num(1), num(2)})}}),
      call("f", {{"a", num(1)}, {"b", num(2)}, {"c", num(3)}}),
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      ASSERT_FALSE(calls[i] == calls[j]);
      EXPECT_NE(structural_hash(calls[i]), structural_hash(calls[j]))
          << debug_text(calls[i]) << " and " << debug_text(calls[j]);
    }
  }
}

// The incremental form is the keyed hash of its words' bytes, the length in
// the last block included.
TEST(KeyedHash, WordsHashAsTheirBytes) {
  // Starts at 0, so a hasher that was given nothing is compared with the hash of an empty text.
  // Running through each count up to 33 covers odd and even numbers of words.
  for (std::size_t count = 0; count <= 33; ++count) {
    KeyedHasher hasher;
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) {
      // The product wraps modulo 2^64 for larger i, which is well defined for unsigned integers.
      // The words just need to differ, so that a swapped or dropped one changes the result.
      const std::uint64_t word = 0x0123456789abcdefULL * (i + 1);
      hasher.add(word);
      // Writes the low byte first, whatever the byte order of the machine: the first word,
      // 0x0123456789abcdef, becomes ef cd ab 89 67 45 23 01. This fixes the order in which add has
      // to consume a word.
      for (int b = 0; b < 8; ++b) bytes += static_cast<char>(word >> (8 * b));
    }
    EXPECT_EQ(hasher.finish(), keyed_hash(bytes)) << count << " words";
  }
}

// --- Deep copies ---------------------------------------------------------------

TEST(DeepCopy, CopiedValueIsIndependentOfTheOriginal) {
  // Has a list and a call below the top level, and a list inside the call, so that the changes
  // below reach into nested values and not just the outer list.
  const Value original = list({str("a"), list({num(1)}), Value::call(call("g", {{"y", list({num(2)})}}))});
  // A snapshot as text doesn't depend on operator== and shares nothing with the value. The nested
  // call has a single argument, so its text has one possible entry order.
  const std::string before = debug_text(original);

  Value copy = original;
  ASSERT_TRUE(copy == original);
  // A reference into the copy: the edits through it change the copy in place, at the nested list,
  // the call's name, the call's arguments and finally the outer list.
  Value::List& items = copy.as_list();
  items[1].as_list().push_back(num(9));
  items[2].as_call().name = "h";
  items[2].as_call().kwargs.insert_or_assign("y", Value::empty());
  items.push_back(Value::empty());

  EXPECT_EQ(debug_text(original), before);
  EXPECT_FALSE(copy == original);
}

TEST(DeepCopy, CopyAssignmentReplacesAndDetaches) {
  Value target = str("old");
  const Value source = Value::call(call("g", {{"y", list({num(2)})}}));
  target = source;
  ASSERT_TRUE(target == source);
  // Changes the target after the assignment. If the two still shared the call, the source would
  // now show two arguments and find "z".
  target.as_call().kwargs.insert_or_assign("z", num(3));
  EXPECT_EQ(source.as_call().kwargs.size(), 1u);
  EXPECT_EQ(source.as_call().kwargs.find("z"), nullptr);
}

TEST(DeepCopy, CopiedCallsAreIndependent) {
  const std::vector<FunctionCall> original = {call("f", {{"a", list({num(1)})}}), call("g")};
  std::vector<FunctionCall> copy = original;
  ASSERT_TRUE(copy == original);
  // find returns a pointer to const even on a map that isn't const. Casting the const away is
  // defined here because the value belongs to copy, which is a mutable object; doing it on
  // original would not be.
  const_cast<Value&>(*copy[0].kwargs.find("a")).as_list().clear();
  // The second call starts without arguments, so this covers the copy of an empty map as well.
  copy[1].kwargs.insert_or_assign("b", num(2));
  EXPECT_EQ(original[0].kwargs.find("a")->as_list().size(), 1u);
  EXPECT_TRUE(original[1].kwargs.empty());
}

// --- Debug text ----------------------------------------------------------------

struct QuotedCase {
  const char* name;
  // A std::string and not a pointer, because the nul case needs a text that goes on after a zero
  // byte.
  std::string text;
  std::string expected;
};

void PrintTo(const QuotedCase& c, std::ostream* os) { *os << c.name; }

class QuotedTest : public testing::TestWithParam<QuotedCase> {};

// Qualified: std::quoted would otherwise compete through argument-dependent lookup.
TEST_P(QuotedTest, Quotes) { EXPECT_EQ(backend::quoted(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, QuotedTest,
    testing::Values(QuotedCase{"empty", "", R"("")"}, QuotedCase{"plain", "hello world", R"("hello world")"},
                    QuotedCase{"both_quotes_backslash_newline", "a\"b'c\\d\ne", R"("a\"b'c\\d\ne")"},
                    QuotedCase{"single_quote_alone", "it's", R"("it's")"},
                    QuotedCase{"nul", std::string("a\0b", 3), R"("a\0b")"},
                    QuotedCase{"tab_and_carriage_return", "\t\r", R"("\t\r")"},
                    QuotedCase{"bell", "\x07", R"("\u{7}")"}, QuotedCase{"escape_control", "\x1b[0m", R"("\u{1b}[0m")"},
                    QuotedCase{"delete", "\x7f", R"("\u{7f}")"},
                    QuotedCase{"form_feed_and_vertical_tab", "\f\v", R"("\u{c}\u{b}")"},
                    QuotedCase{"c1_control", "\xC2\x85", R"("\u{85}")"},
                    QuotedCase{"no_break_space",
                               "a\xC2\xA0"
                               "b",
                               R"("a\u{a0}b")"},
                    QuotedCase{"soft_hyphen", "\xC2\xAD", R"("\u{ad}")"},
                    QuotedCase{"zero_width_space", "\xE2\x80\x8B", R"("\u{200b}")"},
                    QuotedCase{"zero_width_non_joiner", "\xE2\x80\x8C", R"("\u{200c}")"},
                    QuotedCase{"line_separator", "\xE2\x80\xA8", R"("\u{2028}")"},
                    QuotedCase{"paragraph_separator", "\xE2\x80\xA9", R"("\u{2029}")"},
                    QuotedCase{"ideographic_space", "\xE3\x80\x80", R"("\u{3000}")"},
                    QuotedCase{"byte_order_mark", "\xEF\xBB\xBF", R"("\u{feff}")"},
                    QuotedCase{"private_use", "\xEE\x80\x80", R"("\u{e000}")"},
                    QuotedCase{"unassigned", "\xCD\xB8", R"("\u{378}")"},
                    QuotedCase{"noncharacter_at_end_of_range", "\xF4\x8F\xBF\xBF", R"("\u{10ffff}")"},
                    QuotedCase{"combining_acute", "e\xCC\x81", R"("e\u{301}")"},
                    QuotedCase{"variation_selector", "\xE2\x9D\xA4\xEF\xB8\x8F", "\"\xE2\x9D\xA4\\u{fe0f}\""},
                    QuotedCase{"spacing_mark_that_extends", "\xE0\xA6\x95\xE0\xA6\xBE", "\"\xE0\xA6\x95\\u{9be}\""},
                    QuotedCase{"e_acute_unchanged", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
                    QuotedCase{"cjk_unchanged", "\xE4\xB8\xAD\xE6\x96\x87", "\"\xE4\xB8\xAD\xE6\x96\x87\""},
                    QuotedCase{"emoji_unchanged", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
                    QuotedCase{"emoji_modifier_unchanged", "\xF0\x9F\x8F\xBB", "\"\xF0\x9F\x8F\xBB\""},
                    QuotedCase{"letter_new_in_unicode_16_unchanged", "\xE1\xB2\x89", "\"\xE1\xB2\x89\""},
                    QuotedCase{"escape_look_alike_text", R"(\u{7})", R"("\\u{7}")"},
                    // Bytes that are not valid UTF-8 are shown one by one.
                    QuotedCase{"stray_continuation_byte",
                               "a\x80"
                               "b",
                               R"("a\x{80}b")"},
                    QuotedCase{"truncated_sequence_at_end", "a\xC3", R"("a\x{c3}")"},
                    QuotedCase{"overlong_nul", "\xC0\x80", R"("\x{c0}\x{80}")"},
                    QuotedCase{"encoded_surrogate", "\xED\xA0\x80", R"("\x{ed}\x{a0}\x{80}")"},
                    QuotedCase{"above_last_code_point", "\xF4\x90\x80\x80", R"("\x{f4}\x{90}\x{80}\x{80}")"}),
    case_name<QuotedCase>);

struct ValueTextCase {
  std::string name;
  Value value;
  std::string expected;
};

void PrintTo(const ValueTextCase& c, std::ostream* os) { *os << c.name; }

std::vector<ValueTextCase> value_text_cases() {
  // Decimal notation gives way to an exponent at 1e16: 9999999999999998.0 is the last double below
  // it. Exponents carry no plus sign and no leading zero, 1e16 and 1.5e-5, unlike the Python form
  // 1e+16 and 1.5e-05 that JsonWriter produces. Whole numbers keep a ".0".
  return {
      {"bool_true", Value::boolean(true), "Bool(true)"},
      {"bool_false", Value::boolean(false), "Bool(false)"},
      {"integral_number", num(3), "Number(3.0)"},
      {"negative_zero", num(-0.0), "Number(-0.0)"},
      {"fraction", num(0.1), "Number(0.1)"},
      {"large_is_exponential", num(1e16), "Number(1e16)"},
      {"small_is_exponential", num(0.000015), "Number(1.5e-5)"},
      {"largest_decimal", num(9999999999999998.0), "Number(9999999999999998.0)"},
      {"infinity", num(kInf), "Number(inf)"},
      {"negative_infinity", num(-kInf), "Number(-inf)"},
      {"nan", num(kNaN), "Number(NaN)"},
      {"string", str("x"), R"(String("x"))"},
      {"string_escaped", str("a\"\n"), R"(String("a\"\n"))"},
      {"identifier", ident("x_y1"), R"(Identifier("x_y1"))"},
      {"empty", Value::empty(), "Empty"},
      {"empty_list", list({}), "List([])"},
      {"nested_list", list({num(1), str("b"), list({Value::empty()})}),
       R"(List([Number(1.0), String("b"), List([Empty])]))"},
      {"call_value_without_arguments", Value::call(call("g")),
       R"(FunctionCall(FunctionCall { name: "g", kwargs: {} }))"},
      {"call_value_with_argument", Value::call(call("g", {{"y", list({})}})),
       R"(FunctionCall(FunctionCall { name: "g", kwargs: {"y": List([])} }))"},
  };
}

class ValueTextTest : public testing::TestWithParam<ValueTextCase> {};

TEST_P(ValueTextTest, Renders) { EXPECT_EQ(debug_text(GetParam().value), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Cases, ValueTextTest, testing::ValuesIn(value_text_cases()), case_name<ValueTextCase>);

// Calls with one argument at most: with more, the entry order is unspecified.
struct CallTextCase {
  std::string name;
  FunctionCall call;
  std::string expected;
};

void PrintTo(const CallTextCase& c, std::ostream* os) { *os << c.name; }

std::vector<CallTextCase> call_text_cases() {
  // replaced_value passes two arguments but ends with one entry, so it fits the limit. In
  // nested_call the word FunctionCall appears twice in a row: the outer one is the kind of the
  // value, the inner one the call's own text.
  return {
      {"no_arguments", call("g"), R"(FunctionCall { name: "g", kwargs: {} })"},
      {"one_number", call("f", {{"a", num(3)}}), R"(FunctionCall { name: "f", kwargs: {"a": Number(3.0)} })"},
      {"name_and_key_quoted", call("f\"", {{"k\t", str("v")}}),
       R"(FunctionCall { name: "f\"", kwargs: {"k\t": String("v")} })"},
      {"replaced_value", call("f", {{"a", num(1)}, {"a", Value::empty()}}),
       R"(FunctionCall { name: "f", kwargs: {"a": Empty} })"},
      {"nested_call", call("f", {{"x", Value::call(call("g", {{"y", Value::boolean(true)}}))}}),
       R"(FunctionCall { name: "f", kwargs: {"x": FunctionCall(FunctionCall { name: "g", kwargs: {"y": Bool(true)} })} })"},
  };
}

class CallTextTest : public testing::TestWithParam<CallTextCase> {};

TEST_P(CallTextTest, Renders) { EXPECT_EQ(debug_text(GetParam().call), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Cases, CallTextTest, testing::ValuesIn(call_text_cases()), case_name<CallTextCase>);

TEST(DebugText, CallWithSeveralArgumentsListsEachEntryOnce) {
  // The entry order is unspecified: check the entries, not their sequence.
  const std::string text = debug_text(call("f", {{"a", num(1)}, {"b", str("x")}, {"c", Value::empty()}}));
  const std::string head = R"(FunctionCall { name: "f", kwargs: {)";
  const std::string tail = "} }";
  // Has to pass before the lines below: once the text is known to begin with the head, it is
  // longer than the tail, so the subtractions on its size can't wrap.
  ASSERT_EQ(text.substr(0, head.size()), head);
  ASSERT_EQ(text.substr(text.size() - tail.size()), tail);
  const std::string entries = text.substr(head.size(), text.size() - head.size() - tail.size());
  const std::vector<std::string> expected = {R"("a": Number(1.0))", R"("b": String("x"))", R"("c": Empty)"};
  std::size_t total = 0;
  for (const std::string& entry : expected) {
    const std::size_t at = entries.find(entry);
    ASSERT_NE(at, std::string::npos) << entry;
    // Searching again from one past the first match shows that the entry isn't repeated.
    EXPECT_EQ(entries.find(entry, at + 1), std::string::npos) << entry;
    total += entry.size();
  }
  // The entries take 16 + 16 + 10 = 42 characters and the two separators 4, so the middle must be
  // exactly 46 long. As each entry occurs once, that leaves no room for anything more than the
  // separators.
  EXPECT_EQ(entries.size(), total + 2 * std::string(", ").size());
}

TEST(DebugText, AppendKeepsWhatTheStringHolds) {
  // Starts with a character of its own, so a function that assigns to the string instead of
  // appending would lose it.
  std::string out = ">";
  append_quoted(out, "a");
  append_debug_text(out, num(1));
  append_debug_text(out, call("g"));
  EXPECT_EQ(out, R"(>"a"Number(1.0)FunctionCall { name: "g", kwargs: {} })");
}

TEST(KindName, NamesEveryVariant) {
  // Listed by hand: a new ValueKind isn't covered until it gets a row here.
  const std::vector<std::pair<ValueKind, std::string_view>> kinds = {
      {ValueKind::Bool, "Bool"},
      {ValueKind::Number, "Number"},
      {ValueKind::String, "String"},
      {ValueKind::Identifier, "Identifier"},
      {ValueKind::Empty, "Empty"},
      {ValueKind::List, "List"},
      {ValueKind::FunctionCall, "FunctionCall"},
  };
  for (const auto& [kind, name] : kinds) EXPECT_EQ(kind_name(kind), name);
  // A Value made without arguments is Empty, the same kind that Value::empty() gives, so a
  // default-constructed one can stand for "no value".
  EXPECT_EQ(Value().kind(), ValueKind::Empty);
  // String and Identifier both hold a text, so the kind is what tells them apart.
  EXPECT_EQ(str("x").kind(), ValueKind::String);
  EXPECT_EQ(ident("x").kind(), ValueKind::Identifier);
}

}  // namespace
}  // namespace backend
