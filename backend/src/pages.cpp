// Mapped pages on POSIX systems, grown with mremap where the system has it.
#include "pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace backend::pages {

namespace {

// Rounds up to whole pages: with 4096-byte pages, 1048577 becomes 257 pages, 1052672 bytes.
std::size_t page_rounded(std::size_t bytes) noexcept {
  static const std::size_t page = [] {
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : std::size_t{4096};
  }();
  return (bytes + page - 1) / page * page;
}

char* map(std::size_t size) {
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) throw std::bad_alloc();
  return static_cast<char*>(data);
}

}  // namespace

Region allocate_zeroed(std::size_t bytes) {
  if (bytes < kMappedFrom) {
    // calloc may return null for zero bytes, which would look like a failure, so one byte is asked
    // for while size stays 0.
    void* data = std::calloc(bytes == 0 ? 1 : bytes, 1);
    if (data == nullptr) throw std::bad_alloc();
    return Region{static_cast<char*>(data), bytes, false};
  }
  const std::size_t size = page_rounded(bytes);
  return Region{map(size), size, true};
}

void grow(Region& region, std::size_t bytes) {
  if (bytes <= region.size) return;
  // The region is on the heap here, since a mapped one holds at least kMappedFrom bytes; an empty
  // one passes null, and realloc then allocates.
  if (bytes < kMappedFrom) {
    void* data = std::realloc(region.data, bytes);
    if (data == nullptr) throw std::bad_alloc();
    region = Region{static_cast<char*>(data), bytes, false};
    return;
  }
  const std::size_t size = page_rounded(bytes);
  if (region.mapped) {
#ifdef MREMAP_MAYMOVE
    // A failed mremap leaves the old mapping in place, so the region is updated only afterwards.
    void* data = mremap(region.data, region.size, size, MREMAP_MAYMOVE);
    if (data == MAP_FAILED) throw std::bad_alloc();
    region.data = static_cast<char*>(data);
    region.size = size;
    return;
#endif
  }
  // From the heap to pages (a copy of less than kMappedFrom bytes), or where
  // pages cannot be remapped.
  char* data = map(size);
  if (region.size != 0) std::memcpy(data, region.data, region.size);
  // Released only once map has succeeded and the bytes are copied, so a throw leaves the region
  // intact.
  release(region);
  region = Region{data, size, true};
}

void release(Region& region) noexcept {
  if (region.mapped) {
    munmap(region.data, region.size);
  } else {
    std::free(region.data);
  }
  // With null data and mapped false, a repeated release only frees null.
  region = Region{};
}

}  // namespace backend::pages
