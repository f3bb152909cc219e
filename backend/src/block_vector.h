// A sequence stored in fixed-size blocks: appending allocates at most one
// block and never moves what is stored, so a store that grows for as long as
// a stream lasts costs each step only what the step adds.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace backend {

template <class T, std::size_t kBlock = 256>
class BlockVector {
 public:
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  T& operator[](std::size_t i) noexcept { return blocks_[i / kBlock][i % kBlock]; }
  const T& operator[](std::size_t i) const noexcept { return blocks_[i / kBlock][i % kBlock]; }
  T& back() noexcept { return (*this)[size_ - 1]; }

  // Room for `count` more items, so that that many push_back calls allocate
  // nothing and cannot throw (for a T whose move assignment cannot).
  // A stream's step asks for room every time and mostly has it: that test
  // stays inline, the growth out of line.
  void reserve_more(std::size_t count) {
    if (count <= blocks_.size() * kBlock - size_) return;
    grow(count);
  }

  void push_back(T&& item) {
    reserve_more(1);
    (*this)[size_] = std::move(item);
    ++size_;
  }

  // Back to empty, releasing every block.
  void clear() noexcept {
    blocks_.clear();
    blocks_.shrink_to_fit();
    size_ = 0;
  }

 private:
  [[gnu::noinline]] void grow(std::size_t count) {
    const std::size_t needed = (size_ + count + kBlock - 1) / kBlock;
    blocks_.reserve(needed);
    while (blocks_.size() < needed) blocks_.push_back(std::make_unique<T[]>(kBlock));
  }

  std::vector<std::unique_ptr<T[]>> blocks_;
  std::size_t size_ = 0;
};

}  // namespace backend
