// The target of the token engine's diagnostic events.
#pragma once

#include <string_view>

namespace backend::logos_parser {

inline constexpr std::string_view kLogTarget = "backend::logos_parser";

}  // namespace backend::logos_parser
