// Memory for what grows for as long as a stream lasts: the text received and
// the index of its calls. A large region is mapped pages, which come zeroed
// without a fill, grow by remapping rather than by copying, and go back to
// the system when released; so a step never pays for all that came before.
#pragma once

#include <cstddef>

namespace backend::pages {

// From this size on a region is mapped; below it, the heap's.
inline constexpr std::size_t kMappedFrom = std::size_t{1} << 20;

struct Region {
  char* data = nullptr;
  std::size_t size = 0;  // usable bytes
  bool mapped = false;
};

// A region of at least `bytes` zero bytes. Throws std::bad_alloc.
[[nodiscard]] Region allocate_zeroed(std::size_t bytes);

// Grows the region to at least `bytes`, keeping its contents (the bytes past
// them are not set); it may move. Throws std::bad_alloc, leaving it as it was.
void grow(Region& region, std::size_t bytes);

// Frees the region; it is empty afterwards.
void release(Region& region) noexcept;

}  // namespace backend::pages
