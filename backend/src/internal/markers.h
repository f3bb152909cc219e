// The marker tokens around a call list, matched byte for byte by both
// engines.
#pragma once

#include <string_view>

namespace backend {

inline constexpr std::string_view kStartMarker = "<|python_start|>";
inline constexpr std::string_view kEndMarker = "<|python_end|>";

}  // namespace backend
