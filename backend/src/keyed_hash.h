// A hash keyed once per process (SipHash-1-3 with a random key), of texts and
// of sequences of 64-bit words: argument names, values and the structure of
// calls come from untrusted replies, so an unkeyed hash would let a crafted
// reply put every entry in one chain of an index.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace backend {

[[nodiscard]] std::uint64_t keyed_hash(std::string_view text) noexcept;

namespace keyed_hash_detail {

struct SipKey {
  std::uint64_t k0, k1;
};

// Made on first use, from the system's entropy.
[[nodiscard]] const SipKey& sip_key() noexcept;

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) noexcept {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

inline std::uint64_t load_le(const char* p) noexcept {
  std::uint64_t m;
  std::memcpy(&m, p, 8);
  if constexpr (std::endian::native == std::endian::big) m = __builtin_bswap64(m);
  return m;
}

}  // namespace keyed_hash_detail

// The keyed hash of the words added, in order: SipHash-1-3 of their bytes
// (little-endian), one compression round per word. What is added must say
// where each part ends, as add(text) does with its length, for distinct
// sequences of parts to be distinct words.
class KeyedHasher {
 public:
  KeyedHasher() noexcept {
    const keyed_hash_detail::SipKey& key = keyed_hash_detail::sip_key();
    v0_ = 0x736f6d6570736575ULL ^ key.k0;
    v1_ = 0x646f72616e646f6dULL ^ key.k1;
    v2_ = 0x6c7967656e657261ULL ^ key.k0;
    v3_ = 0x7465646279746573ULL ^ key.k1;
  }

  void add(std::uint64_t word) noexcept {
    v3_ ^= word;
    keyed_hash_detail::sip_round(v0_, v1_, v2_, v3_);
    v0_ ^= word;
    ++words_;
  }

  // The text's length, shifted past the tag (a value below 8, for the caller
  // to tell kinds apart), in one word; then its bytes, the last word padded
  // with zeros. A text of 2^61 bytes or more fits in no address space.
  void add(std::string_view text, unsigned tag = 0) noexcept {
    add((static_cast<std::uint64_t>(text.size()) << 3) | (tag & 7u));
    const char* p = text.data();
    std::size_t left = text.size();
    for (; left >= 8; left -= 8, p += 8) add(keyed_hash_detail::load_le(p));
    if (left == 0) return;
    std::uint64_t last = 0;
    for (std::size_t j = 0; j < left; ++j) last |= std::uint64_t{static_cast<unsigned char>(p[j])} << (8 * j);
    add(last);
  }

  [[nodiscard]] std::uint64_t finish() const noexcept {
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    const std::uint64_t last = words_ << 59;  // the length in bytes, its low byte in the top one
    v3 ^= last;
    keyed_hash_detail::sip_round(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xff;
    keyed_hash_detail::sip_round(v0, v1, v2, v3);
    keyed_hash_detail::sip_round(v0, v1, v2, v3);
    keyed_hash_detail::sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
  }

 private:
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t words_ = 0;
};

}  // namespace backend
