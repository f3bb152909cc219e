// The argument map: entries in the order their names first appear, with an
// open-addressing index over keyed hashes once a call has enough arguments.
#include <bit>
#include <limits>
#include <stdexcept>

#include "keyed_hash.h"
#include "lib.h"

namespace backend {

// Keeps a call's arguments in entries_, in first-appearance order, and once there are
// kIndexThreshold of them finds names through slots_. Lookups and insertions share position_of,
// which scans while slots_ is empty, probes afterwards, and reports an absent name as
// entries_.size(). A slot holds a position plus one, so an entry has to be in entries_ before
// index_entry records it. from_entries takes a whole vector over when its names are distinct and
// otherwise replays it through insert_or_assign.
std::size_t Kwargs::position_of(std::string_view key) const noexcept {
  if (slots_.empty()) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].first == key) return i;
    }
    return entries_.size();
  }
  const std::size_t mask = slots_.size() - 1;
  // Ends even for an absent name, because a table at most half full has a free slot to stop at.
  for (std::size_t slot = static_cast<std::size_t>(keyed_hash(key)) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t stored = slots_[slot];
    if (stored == 0) return entries_.size();
    if (entries_[stored - 1].first == key) return stored - 1;
  }
}

// Compares no names, so the caller must know that this one is not indexed yet and that a slot is
// free.
void Kwargs::index_entry(std::size_t position) noexcept {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = static_cast<std::size_t>(keyed_hash(entries_[position].first)) & mask;
  while (slots_[slot] != 0) slot = (slot + 1) & mask;
  slots_[slot] = static_cast<std::uint32_t>(position + 1);
}

void Kwargs::rebuild_index(std::size_t slot_count) {
  slots_.assign(slot_count, 0);
  for (std::size_t i = 0; i < entries_.size(); ++i) index_entry(i);
}

void Kwargs::insert_or_assign(std::string key, Value value) {
  const std::size_t position = position_of(key);
  if (position < entries_.size()) {
    entries_[position].second = std::move(value);
    return;
  }
  // Position plus one must fit a 32-bit slot.
  if (entries_.size() >= std::numeric_limits<std::uint32_t>::max() - 1) {
    throw std::length_error("too many arguments in one call");
  }
  entries_.emplace_back(std::move(key), std::move(value));
  const std::size_t size = entries_.size();
  if (size < kIndexThreshold) return;
  // Keep the table at most half full so that probe chains stay short.
  if (slots_.size() < 2 * size) {
    // The 8th entry finds no table and gets bit_ceil(32) = 32 slots; the 17th needs 34, so it gets
    // bit_ceil(68) = 128.
    rebuild_index(std::bit_ceil(4 * size));
  } else {
    index_entry(size - 1);
  }
}

Kwargs Kwargs::from_entries(std::vector<Entry>&& entries) {
  Kwargs result;
  const std::size_t count = entries.size();
  bool distinct = true;
  if (count < kIndexThreshold) {
    for (std::size_t i = 1; i < count && distinct; ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (entries[i].first == entries[j].first) {
          distinct = false;
          break;
        }
      }
    }
    if (distinct) {
      result.entries_ = std::move(entries);
      return result;
    }
  } else {
    if (count >= std::numeric_limits<std::uint32_t>::max() - 1)
      throw std::length_error("too many arguments in one call");
    result.entries_ = std::move(entries);
    result.slots_.assign(std::bit_ceil(4 * count), 0);
    for (std::size_t i = 0; i < count; ++i) {
      // entries_ is already full here but slots_ covers only the entries before i, so any result
      // other than count is an earlier entry of the same name.
      if (result.position_of(result.entries_[i].first) != count) {
        distinct = false;
        break;
      }
      result.index_entry(i);
    }
    if (distinct) return result;
    entries = std::move(result.entries_);
    result = Kwargs();
  }
  result.entries_.reserve(count);
  for (Entry& entry : entries) result.insert_or_assign(std::move(entry.first), std::move(entry.second));
  return result;
}

const Value* Kwargs::find(std::string_view key) const noexcept {
  const std::size_t position = position_of(key);
  return position < entries_.size() ? &entries_[position].second : nullptr;
}

// Names are unique within a map, so with equal sizes checking a's entries against b is enough.
bool operator==(const Kwargs& a, const Kwargs& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a.entries_) {
    const Value* other = b.find(key);
    if (other == nullptr || !(*other == value)) return false;
  }
  return true;
}

}  // namespace backend
