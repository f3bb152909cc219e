// The text of a stream: appended to chunk by chunk, read in place. Once it is
// large it grows by remapping its pages (pages.h), so an append never copies
// all the text before it.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

#include "pages.h"

namespace backend {

class TextBuffer {
 public:
  TextBuffer() noexcept = default;
  TextBuffer(TextBuffer&& other) noexcept
      : region_(std::exchange(other.region_, pages::Region{})), size_(std::exchange(other.size_, 0)) {}
  TextBuffer& operator=(TextBuffer&& other) noexcept {
    if (this != &other) {
      pages::release(region_);
      region_ = std::exchange(other.region_, pages::Region{});
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  ~TextBuffer() { pages::release(region_); }

  std::string_view view() const noexcept { return {region_.data, size_}; }
  std::size_t size() const noexcept { return size_; }

  // Appends text; on failure (std::bad_alloc) the buffer is as it was.
  void append(std::string_view text) {
    if (text.empty()) return;
    if (text.size() > region_.size - size_) {
      const std::size_t doubled = 2 * region_.size;
      const std::size_t needed = size_ + text.size();
      pages::grow(region_, needed > doubled ? needed : doubled < kFirst ? kFirst : doubled);
    }
    std::memcpy(region_.data + size_, text.data(), text.size());
    size_ += text.size();
  }

  // Drops the text from `size` on.
  void truncate(std::size_t size) noexcept {
    if (size < size_) size_ = size;
  }

  // Back to empty, releasing the memory.
  void clear() noexcept {
    pages::release(region_);
    size_ = 0;
  }

 private:
  static constexpr std::size_t kFirst = 256;

  pages::Region region_;
  std::size_t size_ = 0;
};

}  // namespace backend
