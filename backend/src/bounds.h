// The bounds the engines read within.
#pragma once

namespace backend {

// Values nest at most this deep (lists and braces inside one argument value):
// deeper than any real reply, and shallow enough that a walk of a value fits
// in a small thread stack also in a sanitizer build, whose frames are several
// times larger. Past it the value rule fails like any other failing rule, so
// no input can make a copy, comparison, debug text or conversion recurse
// deeper.
inline constexpr int kMaxNestingDepth = 64;

}  // namespace backend
