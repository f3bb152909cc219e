// SipHash-1-3 over texts, keyed once per process from the system's entropy.
#include "keyed_hash.h"

#include <random>

namespace backend {

namespace keyed_hash_detail {

namespace {

SipKey make_sip_key() noexcept {
  SipKey key{0x736f6d6570736575ULL, 0x646f72616e646f6dULL};
  try {
    std::random_device device;
    key.k0 ^= (std::uint64_t{device()} << 32) | device();
    key.k1 ^= (std::uint64_t{device()} << 32) | device();
  } catch (...) {
    // No entropy source: fall back to an address, which still varies per run
    // where the address space is randomised.
    key.k0 ^= reinterpret_cast<std::uintptr_t>(&key);
  }
  return key;
}

}  // namespace

const SipKey& sip_key() noexcept {
  static const SipKey key = make_sip_key();
  return key;
}

}  // namespace keyed_hash_detail

std::uint64_t keyed_hash(std::string_view text) noexcept {
  using keyed_hash_detail::sip_round;
  const keyed_hash_detail::SipKey& key = keyed_hash_detail::sip_key();
  std::uint64_t v0 = 0x736f6d6570736575ULL ^ key.k0;
  std::uint64_t v1 = 0x646f72616e646f6dULL ^ key.k1;
  std::uint64_t v2 = 0x6c7967656e657261ULL ^ key.k0;
  std::uint64_t v3 = 0x7465646279746573ULL ^ key.k1;
  const std::size_t size = text.size();
  const char* data = text.data();
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const std::uint64_t m = keyed_hash_detail::load_le(data + i);
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  std::uint64_t last = static_cast<std::uint64_t>(size) << 56;
  for (std::size_t j = 0; i + j < size; ++j) {
    last |= std::uint64_t{static_cast<unsigned char>(data[i + j])} << (8 * j);
  }
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace backend
