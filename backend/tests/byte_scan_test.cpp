// The byte scanner against a plain byte-by-byte reference: every byte value at
// every offset of a block, every length up to a few blocks (so that a long run
// goes through the four-block loop, the single blocks and the tail), and mixed
// random texts. The file is built once per path (see CMakeLists.txt), each
// binary checking the path it was built for; both run in every ctest run.
#include "byte_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#ifndef QV_SCAN_PATH_UNDER_TEST
#error "QV_SCAN_PATH_UNDER_TEST names the path this binary is built for: portable or machine"
#endif

namespace backend::byte_scan {
namespace {

constexpr std::size_t kWidth = Block::kWidth;
// Lengths that take a run through the four-block loop, then single blocks,
// then a tail: once for every byte at every offset, twice in random texts.
constexpr std::size_t kLong = 4 * kWidth + kWidth + 3;
constexpr std::size_t kLonger = 2 * 4 * kWidth + 2 * kWidth + 3;

using ByteTestFn = bool (*)(unsigned char);

bool not_plain_ascii(unsigned char b) { return b < 0x20 || b >= 0x7F || b == '"' || b == '\\'; }
bool json_special(unsigned char b) { return b < 0x20 || b == '"' || b == '\\'; }

std::string hex(unsigned char b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  return std::string("0x") + kDigits[b >> 4] + kDigits[b & 0xF];
}

std::string describe(std::string_view bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ' ';
    out += hex(static_cast<unsigned char>(bytes[i]));
  }
  return out + "]";
}

// The offset of the first byte of text that passes, or text.size().
std::size_t reference_first(std::string_view text, ByteTestFn passes) {
  std::size_t i = 0;
  while (i < text.size() && !passes(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

TEST(ByteScan, BuiltForThePathUnderTest) {
  const std::string_view under_test = QV_SCAN_PATH_UNDER_TEST;
  if (under_test == "portable") {
    EXPECT_EQ(kPath, "portable");
    EXPECT_EQ(kWidth, 8u);
  } else {
    ASSERT_EQ(under_test, "machine");
#if defined(__SSE2__) || defined(_M_X64)
    EXPECT_EQ(kPath, "sse2");
    EXPECT_EQ(kWidth, 16u);
#elif defined(__ARM_NEON)
    EXPECT_EQ(kPath, "neon");
    EXPECT_EQ(kWidth, 16u);
#else
    EXPECT_EQ(kPath, "portable");
#endif
  }
}

// --- One block -------------------------------------------------------------------

using Marks = Block::Marks;
using BlockTestFn = Marks (*)(const char*);

// The two tests of a byte's class, with the byte tests they stand for.
struct ClassTest {
  const char* name;
  BlockTestFn marks;
  ByteTestFn passes;
};
constexpr ClassTest kClassTests[] = {
    {"not_plain_ascii", [](const char* p) { return Block::not_plain_ascii(p); }, not_plain_ascii},
    {"json_special", [](const char* p) { return Block::json_special(p); }, json_special},
};

// Whether marks name the first passing byte of a block, `expected` (kWidth
// for none): no mark when none passes, else exactly that one first (the marks
// above it may be loose).
bool names_first(Marks marks, std::size_t expected) {
  return expected == kWidth ? marks == 0 : marks != 0 && Block::first(marks) == expected;
}

std::string block_failure(std::string_view test, const char* block, std::size_t expected, Marks marks) {
  std::ostringstream out;
  out << test << " over " << describe(std::string_view(block, kWidth)) << ": expected ";
  if (expected == kWidth) {
    out << "no mark";
  } else {
    out << "the first mark at " << expected;
  }
  out << ", marks 0x" << std::hex << static_cast<std::uint64_t>(marks);
  return out.str();
}

// Every byte value at every offset, in a block of each byte value.
TEST(ByteScanBlock, ClassOfEveryByteAtEveryOffsetOfEveryBackground) {
  for (const ClassTest& test : kClassTests) {
    std::size_t failures = 0;
    std::array<char, kWidth> block;
    for (int background = 0; background < 256; ++background) {
      block.fill(static_cast<char>(background));
      const bool background_passes = test.passes(static_cast<unsigned char>(background));
      for (std::size_t at = 0; at < kWidth; ++at) {
        for (int value = 0; value < 256; ++value) {
          block[at] = static_cast<char>(value);
          const bool passes = test.passes(static_cast<unsigned char>(value));
          const std::size_t expected = background_passes && at != 0 ? 0 : passes ? at : background_passes ? 1 : kWidth;
          const Marks marks = test.marks(block.data());
          if (!names_first(marks, expected) && ++failures <= 3) {
            ADD_FAILURE() << block_failure(test.name, block.data(), expected, marks);
          }
        }
        block[at] = static_cast<char>(background);
      }
    }
  }
}

// Two bytes of every value at every pair of offsets: a byte that passes must
// not hide, or be hidden by, another (the word path's borrows and carries run
// from a byte into the ones above it).
TEST(ByteScanBlock, ClassOfEveryPairOfBytes) {
  for (const ClassTest& test : kClassTests) {
    std::size_t failures = 0;
    std::array<char, kWidth> block;
    block.fill('a');
    for (std::size_t low = 0; low + 1 < kWidth; ++low) {
      for (std::size_t high = low + 1; high < kWidth; ++high) {
        for (int x = 0; x < 256; ++x) {
          block[low] = static_cast<char>(x);
          const bool low_passes = test.passes(static_cast<unsigned char>(x));
          for (int y = 0; y < 256; ++y) {
            block[high] = static_cast<char>(y);
            const std::size_t expected = low_passes ? low : test.passes(static_cast<unsigned char>(y)) ? high : kWidth;
            const Marks marks = test.marks(block.data());
            if (!names_first(marks, expected) && ++failures <= 3) {
              ADD_FAILURE() << block_failure(test.name, block.data(), expected, marks);
            }
          }
        }
        block[low] = block[high] = 'a';
      }
    }
  }
}

// The equality tests, for every byte value as each of the bytes looked for
// (beside bytes from both ends of the range and ones the readers look for),
// against every byte value at every offset.
struct EqualityTest {
  const char* name;
  Marks (*marks)(const char* p, char c);
  std::array<int, 3> others;  // the bytes looked for besides c; -1: none
};
constexpr EqualityTest kEqualityTests[] = {
    {"equal(c, 0x00)", [](const char* p, char c) { return Block::equal(p, c, '\0'); }, {0x00, -1, -1}},
    {"equal(0xff, c)", [](const char* p, char c) { return Block::equal(p, '\xff', c); }, {0xFF, -1, -1}},
    {"equal(c, c)", [](const char* p, char c) { return Block::equal(p, c, c); }, {-1, -1, -1}},
    {"equal(c, 0x00, 0x80)", [](const char* p, char c) { return Block::equal(p, c, '\0', '\x80'); }, {0x00, 0x80, -1}},
    {"equal(0x7f, c, [)", [](const char* p, char c) { return Block::equal(p, '\x7f', c, '['); }, {0x7F, '[', -1}},
    {"equal(a, 0xff, c)", [](const char* p, char c) { return Block::equal(p, 'a', '\xff', c); }, {'a', 0xFF, -1}},
};

TEST(ByteScanBlock, EqualityForEveryByteAtEveryOffset) {
  for (const EqualityTest& test : kEqualityTests) {
    std::size_t failures = 0;
    for (int target = 0; target < 256; ++target) {
      const auto looked_for = [&](int b) {
        return b == target || std::find(test.others.begin(), test.others.end(), b) != test.others.end();
      };
      // A background that none of the bytes is.
      int background = 'b';
      while (looked_for(background)) ++background;
      std::array<char, kWidth> block;
      block.fill(static_cast<char>(background));
      for (std::size_t at = 0; at < kWidth; ++at) {
        for (int value = 0; value < 256; ++value) {
          block[at] = static_cast<char>(value);
          const std::size_t expected = looked_for(value) ? at : kWidth;
          const Marks marks = test.marks(block.data(), static_cast<char>(target));
          if (!names_first(marks, expected) && ++failures <= 3) {
            ADD_FAILURE() << block_failure(
                std::string(test.name) + " with c " + hex(static_cast<unsigned char>(target)), block.data(), expected,
                marks);
          }
        }
        block[at] = static_cast<char>(background);
      }
    }
  }
}

TEST(ByteScanBlock, CopyWritesOneBlockOfAnyBytes) {
  std::array<char, kWidth> source;
  for (int start = 0; start < 256; start += static_cast<int>(kWidth)) {
    for (std::size_t i = 0; i < kWidth; ++i) source[i] = static_cast<char>(start + static_cast<int>(i));
    std::array<char, 3 * kWidth> out;
    out.fill('#');
    Block::copy(out.data() + kWidth, source.data());
    EXPECT_EQ(std::string_view(out.data(), kWidth), std::string(kWidth, '#'));
    EXPECT_EQ(std::string_view(out.data() + kWidth, kWidth), std::string_view(source.data(), kWidth));
    EXPECT_EQ(std::string_view(out.data() + 2 * kWidth, kWidth), std::string(kWidth, '#'));
  }
}

// --- Runs of text ------------------------------------------------------------------

// A search over [p, end), the byte test it stands for, and a byte it finds.
struct Search {
  const char* name;
  const char* (*find)(const char* p, const char* end);
  ByteTestFn passes;
  char found;
};
constexpr Search kSearches[] = {
    {"find_either(0xe9, 0x00)", [](const char* p, const char* e) { return find_either(p, e, '\xe9', '\0'); },
     [](unsigned char b) { return b == 0xE9 || b == 0; }, '\0'},
    {"find_any([, <, 0x7f)", [](const char* p, const char* e) { return find_any(p, e, '[', '<', '\x7f'); },
     [](unsigned char b) { return b == '[' || b == '<' || b == 0x7F; }, '<'},
    {"find_quote_or_backslash(\")", [](const char* p, const char* e) { return find_quote_or_backslash(p, e, '"'); },
     [](unsigned char b) { return b == '"' || b == '\\'; }, '\\'},
    {"find_quote_or_backslash(')", [](const char* p, const char* e) { return find_quote_or_backslash(p, e, '\''); },
     [](unsigned char b) { return b == '\'' || b == '\\'; }, '\''},
    {"plain_ascii_end", [](const char* p, const char* e) { return plain_ascii_end(p, e); }, not_plain_ascii, '\x7f'},
};

std::string search_failure(const Search& search, const std::vector<char>& text, std::size_t expected,
                           std::size_t found) {
  return std::string(search.name) + " over " + describe(std::string_view(text.data(), text.size())) + ": expected " +
         std::to_string(expected) + ", found " + std::to_string(found);
}

// Each search over text held in a buffer of exactly its size, so that a read
// past the end shows under the address sanitizer.
std::size_t offset_found(const Search& search, const std::vector<char>& text) {
  return static_cast<std::size_t>(search.find(text.data(), text.data() + text.size()) - text.data());
}

// Every length up to a few blocks, every byte value at every offset, in a run
// of a byte no search looks for, and again before a byte the search finds.
TEST(ByteScanSearch, EveryByteAtEveryOffsetOfEveryLength) {
  for (const Search& search : kSearches) {
    std::size_t failures = 0;
    for (std::size_t length = 0; length <= kLong; ++length) {
      for (const bool found_last : {false, true}) {
        if (found_last && length == 0) continue;
        std::vector<char> text(length, 'a');
        if (found_last) text.back() = search.found;
        const std::size_t last = found_last ? length - 1 : length;
        for (std::size_t at = 0; at < last; ++at) {
          for (int value = 0; value < 256; ++value) {
            text[at] = static_cast<char>(value);
            const std::size_t expected = search.passes(static_cast<unsigned char>(value)) ? at : last;
            const std::size_t found = offset_found(search, text);
            if (found != expected && ++failures <= 3) ADD_FAILURE() << search_failure(search, text, expected, found);
          }
          text[at] = 'a';
        }
      }
    }
  }
}

// Random texts of bytes from every class, searched from every start.
TEST(ByteScanSearch, MixedTextsFromEveryStart) {
  std::mt19937 random(20240607);
  const std::string common = "a\"'\\[<\x7f\x1f\x20\xe9\x80\xff";
  for (const Search& search : kSearches) {
    std::size_t failures = 0;
    for (int round = 0; round < 300; ++round) {
      const std::size_t length = random() % (kLonger + 1);
      std::vector<char> whole(length);
      for (char& c : whole) {
        const unsigned roll = random() % 16;
        c = roll < 8 ? 'a' : roll < 12 ? common[random() % common.size()] : static_cast<char>(random() % 256);
      }
      for (std::size_t start = 0; start <= length; ++start) {
        const std::vector<char> text(whole.begin() + static_cast<std::ptrdiff_t>(start), whole.end());
        const std::size_t expected = reference_first(std::string_view(text.data(), text.size()), search.passes);
        const std::size_t found = offset_found(search, text);
        if (found != expected && ++failures <= 3) ADD_FAILURE() << search_failure(search, text, expected, found);
      }
    }
  }
}

// --- Continuation bytes -----------------------------------------------------------

std::size_t reference_continuation_bytes(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }));
}

TEST(ByteScanContinuationBytes, EveryByteAtEveryOffsetOfEveryLength) {
  std::size_t failures = 0;
  for (const char background : {'a', '\x80', '\xbf', '\xc0', '\x7f', '\xff'}) {
    for (std::size_t length = 0; length <= 4 * 8 + 3; ++length) {
      std::vector<char> text(length, background);
      for (std::size_t at = 0; at < length; ++at) {
        for (int value = 0; value < 256; ++value) {
          text[at] = static_cast<char>(value);
          const std::string_view view(text.data(), length);
          const std::size_t expected = reference_continuation_bytes(view);
          const std::size_t counted = count_continuation_bytes(text.data(), length);
          if (counted != expected && ++failures <= 3) {
            ADD_FAILURE() << describe(view) << ": expected " << expected << ", counted " << counted;
          }
        }
        text[at] = background;
      }
    }
  }
}

TEST(ByteScanContinuationBytes, TextFromEveryStart) {
  const std::string text = "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \x80\x80\xbf plain ascii text!";
  for (std::size_t start = 0; start <= text.size(); ++start) {
    for (std::size_t size = 0; start + size <= text.size(); ++size) {
      const std::string_view part = std::string_view(text).substr(start, size);
      EXPECT_EQ(count_continuation_bytes(part.data(), part.size()), reference_continuation_bytes(part))
          << start << "+" << size;
    }
  }
}

// --- NextOf -------------------------------------------------------------------

// For every offset `from` of text (and text.size()), the offset of the first
// of the bytes at or after it, or text.size().
std::vector<std::size_t> reference_next(std::string_view text, std::string_view bytes) {
  std::vector<std::size_t> next(text.size() + 1, text.size());
  for (std::size_t from = text.size(); from-- > 0;) {
    next[from] = bytes.find(text[from]) != std::string_view::npos ? from : next[from + 1];
  }
  return next;
}

// Requests from every offset in turn, each twice, and sparse ones that jump
// over bytes found before; all end at text.size().
std::vector<std::vector<std::size_t>> request_sequences(std::size_t size, std::mt19937& random) {
  std::vector<std::size_t> every, twice, sparse;
  for (std::size_t from = 0; from <= size; ++from) {
    every.push_back(from);
    twice.insert(twice.end(), {from, from});
  }
  for (std::size_t from = 0; from < size; from += 1 + random() % 7) sparse.push_back(from);
  sparse.push_back(size);
  return {every, twice, sparse};
}

template <char... kBytes>
void check_next_of(std::string_view text, const std::vector<std::vector<std::size_t>>& sequences,
                   std::size_t& failures) {
  static constexpr char kSet[] = {kBytes...};
  const std::string_view bytes(kSet, sizeof kSet);
  const std::vector<std::size_t> expected = reference_next(text, bytes);
  for (const std::vector<std::size_t>& requests : sequences) {
    NextOf<kBytes...> next;  // one reader, asking from positions that only move forward
    for (const std::size_t from : requests) {
      const std::size_t found = next.from(text, from);
      if (found != expected[from] && ++failures <= 3) {
        ADD_FAILURE() << "NextOf " << describe(bytes) << " over " << describe(text) << " from " << from << ": expected "
                      << expected[from] << ", found " << found;
      }
    }
  }
}

TEST(ByteScanNextOf, EveryByteAtEveryOffset) {
  std::mt19937 random(7);
  std::size_t failures = 0;
  for (std::size_t length = 0; length <= 20; ++length) {
    std::string text(length, 'a');
    const auto sequences = request_sequences(length, random);
    for (std::size_t at = 0; at < length; ++at) {
      for (int value = 0; value < 256; ++value) {
        text[at] = static_cast<char>(value);
        check_next_of<'[', '<'>(text, sequences, failures);
        check_next_of<'\0', '\xff', '\x80'>(text, sequences, failures);
      }
      text[at] = 'a';
    }
  }
}

TEST(ByteScanNextOf, MixedTexts) {
  std::mt19937 random(11);
  std::size_t failures = 0;
  const std::string common("[<a\0\xff\x80", 6);
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 200, 'a');
    for (char& c : text) c = common[random() % common.size()];
    const auto sequences = request_sequences(text.size(), random);
    check_next_of<'[', '<'>(text, sequences, failures);
    check_next_of<'\0', '\xff', '\x80'>(text, sequences, failures);
    check_next_of<'['>(text, sequences, failures);
  }
}

}  // namespace
}  // namespace backend::byte_scan
