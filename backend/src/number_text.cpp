// Decimal text to doubles and back, independent of the process locale.
#include "number_text.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <system_error>

namespace backend {
namespace {

// The shortest digits that read back as a finite, non-negative x, with the
// decimal exponent of the first digit: x = d.ddd * 10^exponent.
struct ShortestDigits {
  char digits[24];  // at most 17 significant digits
  std::size_t count;
  int exponent;
};

ShortestDigits shortest_digits(double magnitude) noexcept {
  // Only the shortest digits are taken from to_chars; the scientific form
  // hands them over in one shape whatever the magnitude, "d[.ddd]e±xx", and
  // each caller lays them out itself.
  char buffer[40];
  const std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  ShortestDigits out{};
  const char* p = buffer;
  for (; p != result.ptr && *p != 'e'; ++p) {
    if (*p != '.') out.digits[out.count++] = *p;
  }
  // p is at 'e', followed by a sign and at least two digits.
  ++p;
  const bool negative = *p == '-';
  ++p;
  int exponent = 0;
  for (; p != result.ptr; ++p) exponent = exponent * 10 + (*p - '0');
  out.exponent = negative ? -exponent : exponent;
  return out;
}

void append_exponential(std::string& out, const ShortestDigits& d) {
  out.push_back(d.digits[0]);
  if (d.count > 1) {
    out.push_back('.');
    out.append(d.digits + 1, d.count - 1);
  }
  out.push_back('e');
  char buffer[8];
  const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, d.exponent);
  out.append(buffer, result.ptr);
}

// Positional notation; a whole number gets ".0" only when `point_zero` asks for it.
void append_positional(std::string& out, const ShortestDigits& d, bool point_zero) {
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out.append(d.digits, d.count);
    return;
  }
  const auto integer_digits = static_cast<std::size_t>(d.exponent) + 1;
  if (d.count <= integer_digits) {
    out.append(d.digits, d.count);
    out.append(integer_digits - d.count, '0');
    if (point_zero) out += ".0";
    return;
  }
  out.append(d.digits, integer_digits);
  out.push_back('.');
  out.append(d.digits + integer_digits, d.count - integer_digits);
}

// Appends the text of a NaN or an infinity and returns true, or returns false for a finite x.
bool append_non_finite(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(x)) {
    out += x < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

// Decides, for a literal that from_chars found out of range, whether its
// magnitude lies beyond the largest double (true) or below the smallest
// subnormal (false). Such a magnitude is at least about 1e308 or at most about
// 1e-324, so the sign of the decimal exponent of its leading non-zero digit
// tells the two apart; that exponent is only ever compared, so every part of
// it saturates instead of overflowing however long the literal is.
bool magnitude_is_huge(std::string_view text) noexcept {
  constexpr std::int64_t kSaturation = std::int64_t{1} << 40;
  std::size_t i = text.empty() || text[0] != '-' ? 0 : 1;

  // Decimal exponent of the leading non-zero digit of the significand;
  // `found` stays false for a significand of zeros only.
  bool found = false;
  std::int64_t leading = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (found) {
      if (leading < kSaturation) ++leading;
    } else if (text[i] != '0') {
      found = true;
    }
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    std::int64_t position = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      if (position < kSaturation) ++position;
      if (!found && text[i] != '0') {
        found = true;
        leading = -position;
      }
    }
  }
  if (!found) return false;

  std::int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      negative = text[i] == '-';
      ++i;
    }
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      if (exponent < kSaturation) exponent = exponent * 10 + (text[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return leading + exponent > 0;
}

}  // namespace

void append_number_text(std::string& out, double x) {
  if (append_non_finite(out, x)) return;
  if (std::signbit(x)) out.push_back('-');
  const double magnitude = std::fabs(x);
  const ShortestDigits d = shortest_digits(magnitude);
  if (magnitude >= 1e16 || (magnitude != 0.0 && magnitude < 1e-4)) {
    append_exponential(out, d);
  } else {
    append_positional(out, d, /*point_zero=*/true);
  }
}

std::string number_text(double x) {
  std::string out;
  append_number_text(out, x);
  return out;
}

void append_number_display(std::string& out, double x) {
  if (append_non_finite(out, x)) return;
  if (std::signbit(x)) out.push_back('-');
  append_positional(out, shortest_digits(std::fabs(x)), /*point_zero=*/false);
}

std::string number_display(double x) {
  std::string out;
  append_number_display(out, x);
  return out;
}

namespace {

// Clinger's fast path: a literal whose significant digits fit in 15 decimal
// digits is an exact double m, and 10^k for k <= 22 is exact too, so m * 10^k
// or m / 10^k is one correctly rounded operation. Most literals in tool calls
// are such; the rest go to the general conversion. False if not applicable.
bool fast_decimal_to_double(std::string_view text, double& out) noexcept {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  std::size_t pos = 0;
  const bool negative = pos < text.size() && text[pos] == '-';
  if (negative) ++pos;
  std::uint64_t mantissa = 0;
  int digits = 0;
  int exponent = 0;
  bool seen_point = false;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c >= '0' && c <= '9') {
      if (mantissa == 0 && c == '0') {
        // Leading zeros carry no significant digit.
        if (seen_point) --exponent;
        continue;
      }
      if (++digits > 15) return false;
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
      if (seen_point) --exponent;
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  if (pos < text.size()) {
    // An exponent: [eE][+-]?digits. Long ones are left to the general path.
    ++pos;
    bool exponent_negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) exponent_negative = text[pos++] == '-';
    int written = 0;
    int digits_read = 0;
    for (; pos < text.size(); ++pos) {
      if (++digits_read > 4) return false;
      written = written * 10 + (text[pos] - '0');
    }
    exponent += exponent_negative ? -written : written;
  }
  if (exponent < -22 || exponent > 22) return false;
  auto value = static_cast<double>(mantissa);
  value = exponent < 0 ? value / kPowers[-exponent] : value * kPowers[exponent];
  out = negative ? -value : value;
  return true;
}

}  // namespace

double decimal_to_double(std::string_view text) noexcept {
  double value = 0.0;
  if (fast_decimal_to_double(text, value)) return value;
  const std::from_chars_result result =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (result.ec == std::errc{}) return value;
  if (result.ec == std::errc::result_out_of_range) {
    const bool negative = !text.empty() && text[0] == '-';
    const double magnitude = magnitude_is_huge(text) ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
  }
  // Unreachable for text that matches the literal pattern.
  return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace backend
