// The structural hash of values and calls.
#include "structural_hash.h"

#include <bit>

#include "keyed_hash.h"

namespace backend {

namespace {

inline std::uint64_t mix(std::uint64_t h, std::uint64_t v) noexcept {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

inline std::uint64_t finalize(std::uint64_t x) noexcept {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

}  // namespace

std::uint64_t structural_hash(const Value& value) noexcept {
  const auto kind = static_cast<std::uint64_t>(value.kind());
  switch (value.kind()) {
    case ValueKind::Bool: return mix(kind, value.as_bool() ? 1 : 0);
    case ValueKind::Number: {
      // 0.0 and -0.0 are equal; NaN equals nothing, so any hash serves it.
      const double x = value.as_number() == 0.0 ? 0.0 : value.as_number();
      return mix(kind, finalize(std::bit_cast<std::uint64_t>(x)));
    }
    case ValueKind::String:
    case ValueKind::Identifier: return mix(kind, keyed_hash(value.as_text()));
    case ValueKind::Empty: return mix(kind, 0);
    case ValueKind::List: {
      std::uint64_t h = mix(kind, value.as_list().size());
      for (const Value& item : value.as_list()) h = mix(h, structural_hash(item));
      return h;
    }
    case ValueKind::FunctionCall: return mix(kind, structural_hash(value.as_call()));
  }
  return kind;
}

std::uint64_t structural_hash(const FunctionCall& call) noexcept {
  // Entries combine by addition, so their order does not matter.
  std::uint64_t entries = 0;
  for (const auto& [key, value] : call.kwargs) entries += finalize(mix(keyed_hash(key), structural_hash(value)));
  return mix(mix(keyed_hash(call.name), call.kwargs.size()), entries);
}

}  // namespace backend
