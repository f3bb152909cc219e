// A hash of calls and values consistent with their equality: equal calls hash
// alike whatever the order of their arguments, 0.0 alike with -0.0. It is the
// per-process keyed hash of the whole structure, every kind of value
// included, so crafted replies cannot aim collisions.
#pragma once

#include <cstdint>

#include "lib.h"

namespace backend {

[[nodiscard]] std::uint64_t structural_hash(const FunctionCall& call) noexcept;
[[nodiscard]] std::uint64_t structural_hash(const Value& value) noexcept;

}  // namespace backend
