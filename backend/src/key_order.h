// The keys of an object whose keys may repeat, as JSON keeps them: each key
// once, in the place where it first stands, with the value it was last given.
#pragma once

#include <bit>
#include <cstddef>
#include <string_view>
#include <vector>

#include "keyed_hash.h"

namespace backend {

// Where a distinct key first and last stands in a sequence of keys.
struct KeyPlace {
  std::size_t first;
  std::size_t last;
};

// The distinct keys of key_at(0) ... key_at(count - 1), in the order of their
// first places, into out (cleared first). The keys are a reply's: past a few
// they are found through an open-addressing index by the keyed hash, so no
// input makes this quadratic.
template <class KeyAt>
void key_places(std::size_t count, KeyAt&& key_at, std::vector<KeyPlace>& out) {
  // Below this many a scan finds a repeated key faster than an index.
  constexpr std::size_t kIndexFrom = 8;
  out.clear();
  out.reserve(count);
  if (count < kIndexFrom) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view key = key_at(i);
      bool found = false;
      for (KeyPlace& place : out) {
        if (key_at(place.first) == key) {
          place.last = i;
          found = true;
          break;
        }
      }
      if (!found) out.push_back(KeyPlace{i, i});
    }
    return;
  }
  // Positions in out plus one (0 is free), at most half full.
  std::vector<std::size_t> slots(std::bit_ceil(2 * count));
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view key = key_at(i);
    for (std::size_t slot = static_cast<std::size_t>(keyed_hash(key)) & mask;; slot = (slot + 1) & mask) {
      if (slots[slot] == 0) {
        out.push_back(KeyPlace{i, i});
        slots[slot] = out.size();
        break;
      }
      KeyPlace& place = out[slots[slot] - 1];
      if (key_at(place.first) == key) {
        place.last = i;
        break;
      }
    }
  }
}

}  // namespace backend
