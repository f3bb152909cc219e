// The stores that grow for as long as a stream lasts: what they hold stays
// put and stays found across every growth.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "block_vector.h"
#include "hash_index.h"
#include "text_buffer.h"

namespace backend {
namespace {

TEST(BlockVector, ItemsNeverMove) {
  BlockVector<std::string, 4> items;
  std::vector<const std::string*> places;
  for (int i = 0; i < 1000; ++i) {
    items.push_back(std::to_string(i));
    places.push_back(&items.back());
  }
  ASSERT_EQ(items.size(), 1000u);
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(&items[i], places[i]);
    EXPECT_EQ(items[i], std::to_string(i));
  }
  items.reserve_more(9);  // room made ahead changes nothing held
  EXPECT_EQ(items.size(), 1000u);
  EXPECT_EQ(&items[999], places[999]);
  items.clear();
  EXPECT_TRUE(items.empty());
  items.push_back("again");
  EXPECT_EQ(items[0], "again");
}

// Every position stays found while the table doubles and moves its entries
// over a few at a time, also when every hash is the same or they share their
// low bits (one run of slots).
TEST(HashIndex, FindsEveryPositionAcrossGrowth) {
  for (const std::uint64_t spread : {std::uint64_t{0}, std::uint64_t{1} << 40, std::uint64_t{0x9E3779B97F4A7C15}}) {
    HashIndex index;
    const std::size_t count = spread == 0x9E3779B97F4A7C15 ? 100000 : 3000;  // one run of slots: short
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t hash = i * spread;
      index.insert(hash, i);
      // The one inserted now, and one from long before, are there.
      for (const std::size_t wanted : {i, i / 3}) {
        bool found = false;
        EXPECT_TRUE(index.any(wanted * spread, [&](std::size_t at) { return found = at == wanted; })) << i;
        EXPECT_TRUE(found);
      }
    }
    EXPECT_FALSE(index.any(spread == 0 ? 1 : count * spread, [](std::size_t) { return true; }));
    index.clear();
    EXPECT_FALSE(index.any(0, [](std::size_t) { return true; }));
  }
}

TEST(HashIndex, ReservedRoomTakesTheInsertions) {
  HashIndex index;
  index.reserve(5000);
  for (std::size_t i = 0; i < 5000; ++i) index.insert(i * 7919, i);
  for (std::size_t i = 0; i < 5000; ++i) {
    EXPECT_TRUE(index.any(i * 7919, [&](std::size_t at) { return at == i; })) << i;
  }
}

// Past the size from which it is mapped pages, the text is remapped as it
// grows: what was appended stays, byte for byte.
TEST(TextBuffer, KeepsTheTextAcrossEveryGrowth) {
  TextBuffer buffer;
  std::string expected;
  for (std::size_t i = 0; expected.size() < 5 * (std::size_t{1} << 20); ++i) {
    const std::string chunk(i % 997, static_cast<char>('a' + i % 26));
    buffer.append(chunk);
    expected += chunk;
    if (i % 1000 == 0) {
      ASSERT_EQ(buffer.view(), expected) << i;
    }
  }
  EXPECT_EQ(buffer.view(), expected);
  buffer.truncate(10);
  EXPECT_EQ(buffer.view(), expected.substr(0, 10));
  buffer.append("xyz");
  EXPECT_EQ(buffer.view(), expected.substr(0, 10) + "xyz");
  TextBuffer moved(std::move(buffer));
  EXPECT_EQ(moved.view(), expected.substr(0, 10) + "xyz");
  moved.clear();
  EXPECT_EQ(moved.size(), 0u);
  moved.append("new");
  EXPECT_EQ(moved.view(), "new");
}

}  // namespace
}  // namespace backend
