// The byte scanner's searches that remember what they found: the answers of
// the search for the next of a few bytes, bounded or not, and of the AVX2 scan
// for either of two bytes, against a plain loop.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "byte_scan.h"

namespace backend::byte_scan {
namespace {

// The first of a or b in [from, limit), or limit.
std::size_t plain_first(std::string_view text, std::size_t from, std::size_t limit, char a, char b) {
  for (std::size_t i = from; i < limit; ++i) {
    if (text[i] == a || text[i] == b) return i;
  }
  return limit;
}

// Texts of mostly ordinary bytes with the searched bytes, and the bytes that
// look like them to the AVX2 scan ('#' and '&' for the two quotes), here and
// there: lengths around the block and stretch sizes.
std::string sample_text(std::mt19937& random, std::size_t size) {
  static constexpr std::string_view kBytes = "abcdefgh #&\"'";
  std::string text(size, 'x');
  const std::size_t rare = 1 + random() % 200;
  for (char& c : text) {
    if (random() % rare == 0) c = kBytes[random() % kBytes.size()];
  }
  return text;
}

TEST(NextOf, AnswersEveryRequestAsAPlainSearch) {
  std::mt19937 random(20261220);
  for (int round = 0; round < 2000; ++round) {
    const std::string text = sample_text(random, random() % 700);
    // Two bytes, which AVX2 searches at once where the processor has it, and
    // one, which memchr searches.
    NextOf<'"', '\''> quotes;
    NextOf<'#'> hashes;
    std::size_t from = 0;
    while (from <= text.size()) {
      // Some requests are bounded, as the lexer bounds them by the next '['.
      const std::size_t limit = random() % 3 == 0 ? text.size() : from + random() % (text.size() - from + 1);
      const std::size_t got = quotes.before(text, from, limit);
      ASSERT_EQ(got, plain_first(text, from, limit, '"', '\'')) << "round " << round << " from " << from;
      ASSERT_EQ(hashes.before(text, from, limit), plain_first(text, from, limit, '#', '#'));
      // The reader moves on to what was found, or past it, or a little.
      from += random() % 2 == 0 ? got - from + 1 : random() % 40;
    }
  }
}

#if defined(QV_SCAN_AVX2_BUILT)
TEST(WideScan, FindsEitherByteAtEveryPlace) {
  if (!wide::available()) GTEST_SKIP() << "the processor has no AVX2";
  // Each place of the hit, behind look-alikes or not, and no hit at all.
  for (std::size_t size = 0; size <= 300; ++size) {
    for (std::size_t hit = 0; hit <= size; ++hit) {
      for (const char filler : {'x', '#', '&'}) {
        std::string text(size, 'x');
        for (std::size_t i = 0; i < hit; i += 7) text[i] = filler;
        if (hit < size) text[hit] = hit % 2 == 0 ? '"' : '\'';
        const char* const found = wide::find_either(text.data(), text.data() + size, '"', '\'');
        ASSERT_EQ(static_cast<std::size_t>(found - text.data()), hit) << "size " << size << " filler " << filler;
      }
    }
  }
}

TEST(WideScan, AgreesWithAPlainSearchFromEveryStart) {
  if (!wide::available()) GTEST_SKIP() << "the processor has no AVX2";
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    const std::string text = sample_text(random, random() % 1000);
    for (std::size_t from = 0; from <= text.size(); ++from) {
      for (const auto& [a, b] : {std::pair{'"', '\''}, std::pair{'a', 'h'}, std::pair{'#', '#'}}) {
        const char* const found = wide::find_either(text.data() + from, text.data() + text.size(), a, b);
        ASSERT_EQ(static_cast<std::size_t>(found - text.data()), plain_first(text, from, text.size(), a, b))
            << "round " << round << " from " << from << " bytes " << a << b;
      }
    }
  }
}
#endif

}  // namespace
}  // namespace backend::byte_scan
