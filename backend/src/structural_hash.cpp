// The structural hash of values and calls. A value is written to the keyed
// hasher as words that say where it ends (its kind first, a text's or a list's
// size before its contents), so distinct values write distinct words and the
// hash is the keyed hash of the structure itself: nothing about it can be
// solved for without the key.
#include "structural_hash.h"

#include <bit>

#include "keyed_hash.h"

namespace backend {

namespace {

static_assert(static_cast<unsigned>(ValueKind::FunctionCall) < 8, "a kind fits the tag of a text");

void add_value(KeyedHasher& hasher, const Value& value) noexcept {
  const auto kind = static_cast<unsigned>(value.kind());
  switch (value.kind()) {
    case ValueKind::Bool: hasher.add(kind | (value.as_bool() ? 8u : 0u)); return;
    case ValueKind::Number: {
      // 0.0 and -0.0 are equal; NaN equals nothing, so any hash serves it.
      const double x = value.as_number() == 0.0 ? 0.0 : value.as_number();
      hasher.add(kind);
      hasher.add(std::bit_cast<std::uint64_t>(x));
      return;
    }
    case ValueKind::String:
    case ValueKind::Identifier: hasher.add(value.as_text(), kind); return;
    case ValueKind::Empty: hasher.add(kind); return;
    case ValueKind::List:
      hasher.add((static_cast<std::uint64_t>(value.as_list().size()) << 3) | kind);
      for (const Value& item : value.as_list()) add_value(hasher, item);
      return;
    case ValueKind::FunctionCall:
      // A call hashes apart, for the order of its arguments not to count.
      hasher.add(kind);
      hasher.add(structural_hash(value.as_call()));
      return;
  }
}

}  // namespace

std::uint64_t structural_hash(const Value& value) noexcept {
  KeyedHasher hasher;
  add_value(hasher, value);
  return hasher.finish();
}

std::uint64_t structural_hash(const FunctionCall& call) noexcept {
  // Each argument is hashed on its own and the hashes are added, so their
  // order does not matter; keyed, the sum is no easier to aim than each.
  std::uint64_t entries = 0;
  for (const auto& [key, value] : call.kwargs) {
    KeyedHasher entry;
    entry.add(key);
    add_value(entry, value);
    entries += entry.finish();
  }
  KeyedHasher hasher;
  hasher.add(call.name);
  hasher.add(call.kwargs.size());
  hasher.add(entries);
  return hasher.finish();
}

}  // namespace backend
