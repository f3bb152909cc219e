// A hash of texts keyed once per process (SipHash-1-3 with a random key):
// argument names and other texts come from untrusted replies, so an unkeyed
// hash would let a crafted reply put every name in one chain of an index.
#pragma once

#include <cstdint>
#include <string_view>

namespace backend {

[[nodiscard]] std::uint64_t keyed_hash(std::string_view text) noexcept;

}  // namespace backend
