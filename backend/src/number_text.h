// Conversions between decimal text and 64-bit floats, independent of the
// process locale.
#pragma once

#include <string>
#include <string_view>

namespace backend {

// The number text of the debug texts: shortest round-trip digits, in
// exponential form when |x| >= 1e16 or 0 < |x| < 1e-4 ("1e16", "1.5e-5"),
// otherwise decimal with at least one digit after the point ("1.0", "0.0001",
// "-0.0"); "NaN", "inf", "-inf".
void append_number_text(std::string& out, double x);
[[nodiscard]] std::string number_text(double x);

// The display form of the token engine's events: shortest round-trip digits,
// never exponential, no fractional part for whole numbers ("3", "2.5", "-0",
// 1e21 as a 1 and 21 zeros); "NaN", "inf", "-inf".
void append_number_display(std::string& out, double x);
[[nodiscard]] std::string number_display(double x);

// Converts a decimal literal of ASCII characters, `-?digits(.digits)?([eE][+-]?digits)?`,
// to the nearest double, ties to even. A magnitude beyond the largest finite
// value gives an infinity, one below the smallest subnormal a zero, each with
// the literal's sign. The caller guarantees the text matches the pattern.
[[nodiscard]] double decimal_to_double(std::string_view text) noexcept;

}  // namespace backend
