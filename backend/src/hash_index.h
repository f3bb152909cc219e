// Positions of stored items by hash, to find those equal to a new item. The
// table doubles when half full and moves its entries over to the larger one a
// few at each insertion, so that no single insertion pays for the whole table:
// a stream that reports calls for as long as it lasts never stalls on one.
// The hashes must be keyed (structural_hash.h): a crafted input cannot then
// aim its entries at one run of slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "pages.h"

namespace backend {

class HashIndex {
 public:
  // Whether match(position) holds for a position inserted with this hash.
  // A position may be offered twice while the table grows.
  template <class Match>
  bool any(std::uint64_t hash, Match&& match) const {
    if (probe(current_, hash, match)) return true;
    return old_.slots && probe(old_, hash, match);
  }

  // Room for `count` more insertions: until they are made, insert()
  // allocates nothing and cannot throw.
  void reserve(std::size_t count) {
    if (2 * (used_ + count) <= current_.size()) return;
    grow(count);
  }

  void insert(std::uint64_t hash, std::size_t position) {
    reserve(1);
    place(current_, hash, position);
    ++used_;
    if (old_.slots) move_some();
  }

  void clear() noexcept {
    current_ = Table{};
    old_ = Table{};
    used_ = 0;
    moved_ = 0;
  }

 private:
  [[gnu::noinline]] void grow(std::size_t count) {
    std::size_t size = current_.size() == 0 ? kFirstSize : 2 * current_.size();
    while (size < 2 * (used_ + count)) size *= 2;
    Table grown = Table::make(size);
    // The table before is moved over first. Each insertion moves
    // kMovedPerInsert slots of the old table, and the new one takes as many
    // insertions again as it holds before it is half full, so the old one is
    // gone long before the next growth; this only makes sure of it.
    while (old_.slots) move_some();
    old_ = std::move(current_);
    current_ = std::move(grown);
    moved_ = 0;
    if (old_.size() == 0) old_ = Table{};
  }

  static constexpr std::size_t kFirstSize = 64;
  static constexpr std::size_t kMovedPerInsert = 4;

  struct Slot {
    std::uint64_t hash;
    std::size_t position_plus_one;  // 0: empty
  };

  // A large table comes as zero pages, not a fill of all its bytes.
  struct Table {
    pages::Region region;
    Slot* slots = nullptr;
    std::size_t mask = 0;

    Table() noexcept = default;
    Table(Table&& other) noexcept
        : region(std::exchange(other.region, pages::Region{})),
          slots(std::exchange(other.slots, nullptr)),
          mask(std::exchange(other.mask, 0)) {}
    Table& operator=(Table&& other) noexcept {
      if (this != &other) {
        pages::release(region);
        region = std::exchange(other.region, pages::Region{});
        slots = std::exchange(other.slots, nullptr);
        mask = std::exchange(other.mask, 0);
      }
      return *this;
    }
    ~Table() { pages::release(region); }

    static Table make(std::size_t size) {
      Table table;
      table.region = pages::allocate_zeroed(size * sizeof(Slot));
      table.slots = static_cast<Slot*>(static_cast<void*>(table.region.data));
      table.mask = size - 1;
      return table;
    }
    std::size_t size() const noexcept { return slots ? mask + 1 : 0; }
  };

  template <class Match>
  static bool probe(const Table& table, std::uint64_t hash, Match& match) {
    if (!table.slots) return false;
    for (std::size_t i = static_cast<std::size_t>(hash) & table.mask;; i = (i + 1) & table.mask) {
      const Slot& slot = table.slots[i];
      if (slot.position_plus_one == 0) return false;
      if (slot.hash == hash && match(slot.position_plus_one - 1)) return true;
    }
  }

  static void place(Table& table, std::uint64_t hash, std::size_t position) noexcept {
    std::size_t i = static_cast<std::size_t>(hash) & table.mask;
    while (table.slots[i].position_plus_one != 0) i = (i + 1) & table.mask;
    table.slots[i] = Slot{hash, position + 1};
  }

  // Copies a few of the old table's slots over; frees it once all are. The
  // old table keeps its entries meanwhile, so probing it stays correct.
  void move_some() noexcept {
    const std::size_t stop = moved_ + kMovedPerInsert < old_.size() ? moved_ + kMovedPerInsert : old_.size();
    for (; moved_ < stop; ++moved_) {
      const Slot& slot = old_.slots[moved_];
      if (slot.position_plus_one != 0) place(current_, slot.hash, slot.position_plus_one - 1);
    }
    if (moved_ == old_.size()) old_ = Table{};
  }

  Table current_;
  Table old_;
  std::size_t used_ = 0;
  std::size_t moved_ = 0;
};

}  // namespace backend
