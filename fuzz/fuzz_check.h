// What every fuzz target shares: a check that holds in every build type (an
// assert would vanish under NDEBUG) and aborts, so that libFuzzer, the
// sanitizers and the corpus replayer all report a broken property as a crash
// with the input that broke it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "utf8.h"

namespace qv_fuzz {

[[noreturn]] inline void check_failed(const char* file, int line, const char* condition) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) noexcept {
  return {reinterpret_cast<const char*>(data), size};
}

inline bool is_valid_utf8(std::string_view text) noexcept {
  for (std::size_t pos = 0; pos < text.size();) {
    const backend::utf8::Decoded decoded = backend::utf8::decode(text, pos);
    if (!decoded.valid) return false;
    pos += decoded.length;
  }
  return true;
}

// Whether part lies at the very end of text, as a view into it (not a copy).
inline bool is_suffix_view(std::string_view part, std::string_view text) noexcept {
  return part.size() <= text.size() && part.data() == text.data() + (text.size() - part.size());
}

}  // namespace qv_fuzz

#define QV_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::qv_fuzz::check_failed(__FILE__, __LINE__, #condition))
