// Byte-class scans over UTF-8 text, a block of bytes at a time: the string
// bodies, prose and quoted forms that make up most of a reply are long runs
// of ordinary bytes. One scanner serves both engines, the quoted form and the
// index of code points.
//
// The block is chosen when the library is compiled: 16 bytes with SSE2 on
// x86-64 (always there) or with NEON on ARM builds that have it, otherwise 8
// bytes in a 64-bit word (SWAR), which any target runs. Defining
// QV_PORTABLE_SCAN forces the word path, so that it is built and tested on
// x86-64 too. Each path gives the same answers; only the width differs.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "next_of.h"
#include "utf8.h"

#if !defined(QV_PORTABLE_SCAN) && (defined(__SSE2__) || defined(_M_X64))
#include <emmintrin.h>
#define QV_SCAN_SSE2 1
#elif !defined(QV_PORTABLE_SCAN) && defined(__ARM_NEON)
#include <arm_neon.h>
#define QV_SCAN_NEON 1
#endif

// The AVX2 scans (namespace wide) are compiled on x86-64 whatever the path, so
// that they are tested everywhere, and taken on the SSE2 path alone.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QV_SCAN_AVX2_BUILT 1
#endif

namespace backend::byte_scan {

// The tests on one block. Marks has a set bit (or group of bits) for every
// byte that passes a test, in byte order from the lowest bit; the lowest mark
// is always exact (the word path may mark bytes above a true one).
struct Block {
#if defined(QV_SCAN_SSE2)
  static constexpr std::string_view kPath = "sse2";
  static constexpr std::size_t kWidth = 16;
  using Marks = std::uint32_t;

  static __m128i load(const char* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static Marks marks(__m128i hits) noexcept { return static_cast<Marks>(_mm_movemask_epi8(hits)); }
  static __m128i eq(__m128i v, char c) noexcept { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }

  static Marks equal(const char* p, char a, char b) noexcept {
    const __m128i v = load(p);
    return marks(_mm_or_si128(eq(v, a), eq(v, b)));
  }
  static Marks equal(const char* p, char a, char b, char c) noexcept {
    const __m128i v = load(p);
    return marks(_mm_or_si128(_mm_or_si128(eq(v, a), eq(v, b)), eq(v, c)));
  }
  // Bytes below 0x20 or from 0x7F on, the double quote and the backslash.
  static Marks not_plain_ascii(const char* p) noexcept {
    const __m128i v = load(p);
    // Signed, bytes from 0x80 on are below 0x20 too.
    const __m128i control_or_high = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    return marks(_mm_or_si128(_mm_or_si128(control_or_high, eq(v, 0x7F)), _mm_or_si128(eq(v, '"'), eq(v, '\\'))));
  }
  // Bytes below 0x20, the double quote and the backslash: what a JSON string
  // escapes.
  static Marks json_special(const char* p) noexcept {
    const __m128i v = load(p);
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
    return marks(_mm_or_si128(control, _mm_or_si128(eq(v, '"'), eq(v, '\\'))));
  }
  static std::size_t first(Marks marks) noexcept { return static_cast<std::size_t>(std::countr_zero(marks)); }
  static void copy(char* out, const char* p) noexcept { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), load(p)); }
#elif defined(QV_SCAN_NEON)
  static constexpr std::string_view kPath = "neon";
  static constexpr std::size_t kWidth = 16;
  using Marks = std::uint64_t;  // four bits a byte

  static uint8x16_t load(const char* p) noexcept { return vld1q_u8(reinterpret_cast<const std::uint8_t*>(p)); }
  static Marks marks(uint8x16_t hits) noexcept {
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(hits), 4)), 0);
  }
  static uint8x16_t eq(uint8x16_t v, char c) noexcept { return vceqq_u8(v, vdupq_n_u8(static_cast<std::uint8_t>(c))); }

  static Marks equal(const char* p, char a, char b) noexcept {
    const uint8x16_t v = load(p);
    return marks(vorrq_u8(eq(v, a), eq(v, b)));
  }
  static Marks equal(const char* p, char a, char b, char c) noexcept {
    const uint8x16_t v = load(p);
    return marks(vorrq_u8(vorrq_u8(eq(v, a), eq(v, b)), eq(v, c)));
  }
  static Marks not_plain_ascii(const char* p) noexcept {
    const uint8x16_t v = load(p);
    const uint8x16_t outside = vorrq_u8(vcltq_u8(v, vdupq_n_u8(0x20)), vcgeq_u8(v, vdupq_n_u8(0x7F)));
    return marks(vorrq_u8(outside, vorrq_u8(eq(v, '"'), eq(v, '\\'))));
  }
  static Marks json_special(const char* p) noexcept {
    const uint8x16_t v = load(p);
    return marks(vorrq_u8(vcltq_u8(v, vdupq_n_u8(0x20)), vorrq_u8(eq(v, '"'), eq(v, '\\'))));
  }
  static std::size_t first(Marks marks) noexcept { return static_cast<std::size_t>(std::countr_zero(marks) >> 2); }
  static void copy(char* out, const char* p) noexcept { vst1q_u8(reinterpret_cast<std::uint8_t*>(out), load(p)); }
#else
  static constexpr std::string_view kPath = "portable";
  static constexpr std::size_t kWidth = 8;
  using Marks = std::uint64_t;  // the high bit of each byte

  static constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  static constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

  // The eight bytes at p as a word whose lowest byte is the first.
  static std::uint64_t load(const char* p) noexcept {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
  }
  static std::uint64_t eq(std::uint64_t word, char c) noexcept {
    const std::uint64_t x = word ^ (kOnes * static_cast<unsigned char>(c));
    return (x - kOnes) & ~x & kHighs;
  }

  static Marks equal(const char* p, char a, char b) noexcept {
    const std::uint64_t word = load(p);
    return eq(word, a) | eq(word, b);
  }
  static Marks equal(const char* p, char a, char b, char c) noexcept {
    const std::uint64_t word = load(p);
    return eq(word, a) | eq(word, b) | eq(word, c);
  }
  static Marks not_plain_ascii(const char* p) noexcept {
    const std::uint64_t word = load(p);
    const std::uint64_t below_space = (word - kOnes * 0x20) & ~word;
    const std::uint64_t delete_or_above = (word + kOnes) | word;
    return ((below_space | delete_or_above) & kHighs) | eq(word, '"') | eq(word, '\\');
  }
  static Marks json_special(const char* p) noexcept {
    const std::uint64_t word = load(p);
    return ((word - kOnes * 0x20) & ~word & kHighs) | eq(word, '"') | eq(word, '\\');
  }
  static std::size_t first(Marks marks) noexcept { return static_cast<std::size_t>(std::countr_zero(marks) >> 3); }
  static void copy(char* out, const char* p) noexcept { std::memcpy(out, p, 8); }
#endif
};

inline constexpr std::string_view kPath = Block::kPath;

// The first byte in [p, end) that passes `test` (a Block test bound to its
// bytes), or end. Long runs go four blocks at a time with one branch; the
// bytes of the tail are tested one by one with `is`.
template <class Test, class Is>
inline const char* find_first(const char* p, const char* end, Test&& test, Is&& is) noexcept {
  constexpr auto kWidth = static_cast<std::ptrdiff_t>(Block::kWidth);
  for (; end - p >= 4 * kWidth; p += 4 * kWidth) {
    const Block::Marks m0 = test(p), m1 = test(p + kWidth), m2 = test(p + 2 * kWidth), m3 = test(p + 3 * kWidth);
    if ((m0 | m1 | m2 | m3) == 0) continue;
    if (m0 != 0) return p + Block::first(m0);
    if (m1 != 0) return p + kWidth + Block::first(m1);
    if (m2 != 0) return p + 2 * kWidth + Block::first(m2);
    return p + 3 * kWidth + Block::first(m3);
  }
  for (; end - p >= kWidth; p += kWidth) {
    if (const Block::Marks marks = test(p)) return p + Block::first(marks);
  }
  while (p != end && !is(*p)) ++p;
  return p;
}

// The first byte in [p, end) that is a or b, or end.
inline const char* find_either(const char* p, const char* end, char a, char b) noexcept {
  return find_first(
      p, end, [=](const char* q) { return Block::equal(q, a, b); }, [=](char c) { return c == a || c == b; });
}

// The first byte in [p, end) that is a, b or c, or end.
inline const char* find_any(const char* p, const char* end, char a, char b, char c) noexcept {
  return find_first(
      p, end, [=](const char* q) { return Block::equal(q, a, b, c); },
      [=](char x) { return x == a || x == b || x == c; });
}

// find_any for a text whose stops are often only a few bytes apart: the first
// block is tested alone, so that a near stop costs one block and not the four
// that a long run is taken by.
inline const char* find_any_soon(const char* p, const char* end, char a, char b, char c) noexcept {
  if (end - p >= static_cast<std::ptrdiff_t>(Block::kWidth)) {
    if (const Block::Marks marks = Block::equal(p, a, b, c)) return p + Block::first(marks);
    p += Block::kWidth;
  }
  return find_any(p, end, a, b, c);
}

// The first byte in [p, end) that is the quote or a backslash, or end.
inline const char* find_quote_or_backslash(const char* p, const char* end, char quote) noexcept {
  return find_either(p, end, quote, '\\');
}

// The end of the run at p of printable ASCII other than the double quote and
// the backslash: the bytes a quoted form copies as they are.
inline const char* plain_ascii_end(const char* p, const char* end) noexcept {
  return find_first(
      p, end, [](const char* q) { return Block::not_plain_ascii(q); },
      [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte >= 0x7F || byte == '"' || byte == '\\';
      });
}

#if defined(QV_SCAN_AVX2_BUILT)
// Scans 32 bytes at a time with AVX2, which the x86-64 baseline the library is
// compiled for lacks: each function is compiled for AVX2 alone and may run
// only where available() says the processor has it.
namespace wide {

inline bool available() noexcept {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}

__attribute__((target("avx2"))) inline __m256i load(const char* p) noexcept {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The bytes of the block at p that are a or b.
__attribute__((target("avx2"))) inline std::uint32_t either_marks(const char* p, __m256i a, __m256i b) noexcept {
  const __m256i v = load(p);
  return static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(v, a), _mm256_cmpeq_epi8(v, b))));
}

// The bytes x of the block at p with (x | mask) == joined: a and b, and the
// few bytes that differ from them only where they differ from each other.
__attribute__((target("avx2"))) inline __m256i alike(const char* p, __m256i mask, __m256i joined) noexcept {
  return _mm256_cmpeq_epi8(_mm256_or_si256(load(p), mask), joined);
}

// The first byte in [p, p + 128) that is a or b, or p + 128: the exact test
// of a stretch in which a look-alike was seen. Out of line, so that the loop
// of find_either keeps its loads folded into its comparisons.
__attribute__((target("avx2"), noinline)) inline const char* first_either_of_four(const char* p, char a,
                                                                                  char b) noexcept {
  const __m256i va = _mm256_set1_epi8(a);
  const __m256i vb = _mm256_set1_epi8(b);
  for (const char* const stop = p + 128; p != stop; p += 32) {
    if (const std::uint32_t marks = either_marks(p, va, vb)) return p + std::countr_zero(marks);
  }
  return p;
}

// The first byte in [p, end) that is a or b, or end. Long runs are tested
// four blocks at a time with one comparison a block, which lets through the
// bytes alike to a and b (for the two quotes, '#' and '&'); a stretch that
// has any is then tested exactly.
__attribute__((target("avx2"))) inline const char* find_either(const char* p, const char* end, char a,
                                                               char b) noexcept {
  const __m256i va = _mm256_set1_epi8(a);
  const __m256i vb = _mm256_set1_epi8(b);
  if (end - p >= 32) {
    // The first block as it lies, then blocks on 32-byte boundaries, which
    // never straddle a cache line; the first aligned block may overlap it.
    if (const std::uint32_t marks = either_marks(p, va, vb)) return p + std::countr_zero(marks);
    p += 32 - (reinterpret_cast<std::uintptr_t>(p) & 31);
  }
  const __m256i mask = _mm256_set1_epi8(static_cast<char>(a ^ b));
  const __m256i joined = _mm256_set1_epi8(static_cast<char>(a | b));
  for (auto stretches = static_cast<std::size_t>(end - p) / 128; stretches != 0; --stretches, p += 128) {
    const __m256i any = _mm256_or_si256(_mm256_or_si256(alike(p, mask, joined), alike(p + 32, mask, joined)),
                                        _mm256_or_si256(alike(p + 64, mask, joined), alike(p + 96, mask, joined)));
    if (_mm256_movemask_epi8(any) == 0) continue;
    const char* const hit = first_either_of_four(p, a, b);
    if (hit != p + 128) return hit;
  }
  for (; end - p >= 32; p += 32) {
    if (const std::uint32_t marks = either_marks(p, va, vb)) return p + std::countr_zero(marks);
  }
  while (p != end && *p != a && *p != b) ++p;
  return p;
}

}  // namespace wide
#endif

// NextOf's search (next_of.h declares it, so that a header that only holds
// one needs none of the code above).
template <char... kBytes>
std::size_t NextOf<kBytes...>::before(std::string_view text, std::size_t from, std::size_t limit) noexcept {
#if defined(QV_SCAN_SSE2) && defined(QV_SCAN_AVX2_BUILT)
  if constexpr (sizeof...(kBytes) == 2) {
    if (wide::available()) return both_before(text, from, limit);
  }
#endif
  static constexpr char kList[] = {kBytes...};
  std::size_t next = limit;
  for (std::size_t i = 0; i < sizeof...(kBytes); ++i) {
    std::size_t start = from;
    if (found_[i]) {
      if (at_[i] >= from) {
        if (at_[i] < next) next = at_[i];
        continue;
      }
    } else if (at_[i] > from) {
      start = at_[i];  // none before it
    }
    if (start >= limit) continue;
    const void* hit = std::memchr(text.data() + start, kList[i], limit - start);
    found_[i] = hit != nullptr;
    at_[i] = hit != nullptr ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : limit;
    if (at_[i] < next) next = at_[i];
  }
  return next;
}

template <char... kBytes>
std::size_t NextOf<kBytes...>::both_before(std::string_view text, std::size_t from, std::size_t limit) noexcept {
#if defined(QV_SCAN_AVX2_BUILT)
  if (found_[0] ? at_[0] >= from : at_[0] >= limit) return at_[0] < limit ? at_[0] : limit;
  const std::size_t start = found_[0] || at_[0] < from ? from : at_[0];
  static constexpr char kList[] = {kBytes...};
  const char* const p = text.data() + start;
  const char* const end = text.data() + limit;
  // A near one is found inline: between the strings of a call list the
  // next quote is often a few bytes on, where a call costs more than the
  // search.
  const char* hit;
  if (end - p < static_cast<std::ptrdiff_t>(Block::kWidth)) {
    hit = find_either(p, end, kList[0], kList[1]);
  } else if (const Block::Marks marks = Block::equal(p, kList[0], kList[1])) {
    hit = p + Block::first(marks);
  } else {
    hit = wide::find_either(p + Block::kWidth, end, kList[0], kList[1]);
  }
  at_[0] = static_cast<std::size_t>(hit - text.data());
  found_[0] = at_[0] != limit;
  return at_[0];
#else
  (void)text;
  (void)from;
  return limit;
#endif
}

using utf8::count_continuation_bytes;

}  // namespace backend::byte_scan
