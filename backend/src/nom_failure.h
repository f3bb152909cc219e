// What the combinator engine's rules expected where they gave up.
#pragma once

#include <cstdint>

namespace backend::nom_parser {

enum class ErrorKind : std::uint8_t { Char, Tag, OneOf, Digit, Escaped };

}  // namespace backend::nom_parser
