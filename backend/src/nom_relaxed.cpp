// The relaxed dialect's number texts, key texts and skips.
#include "nom_relaxed.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "byte_scan.h"
#include "json_writer.h"

namespace backend::nom_parser::grammar {

namespace {

// Puts matched number literals into plain decimal text, writes number keys, and decides where a
// search resumes after a candidate fails. The result of number_form steers grammar_number_text,
// which sends only base 16, 8 and 2 through append_based_integer. FailureSkip works on offsets
// into one growing text: after_list resumes scan where it last stopped, and once a final scan has
// run out, answered serves later lists from the brackets recorded. after_body remembers its own
// marker search separately. Both memories assume the same text with more appended, so another text
// needs clear first.
constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

int digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// An integer of base 16, 8 or 2 (its digits, without underscores) as decimal
// digits appended to out. False past kMaxIntegerDigits decimal digits.
bool append_based_integer(std::string& out, std::string_view digits, int bits_per_digit) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // Past this many bits an integer has more decimal digits than the limit:
  // 2^14287 > 10^4300.
  constexpr std::size_t kMaxBits = 14287;
  // There must be at least one digit here. The leading digit counts by its own width, which makes
  // the bit count exact: hex 1F is one digit of 4 bits plus 1 bit, so 5.
  const int first = digit_value(digits.front());
  const auto first_bits = static_cast<std::size_t>(first == 0 ? 0 : std::bit_width(static_cast<unsigned>(first)));
  if ((digits.size() - 1) * static_cast<std::size_t>(bits_per_digit) + first_bits > kMaxBits) return false;
  // Little-endian limbs of 32 bits.
  std::vector<std::uint32_t> limbs;
  std::uint64_t pending = 0;
  int pending_bits = 0;
  // Runs from the last digit, the least significant. Octal digits do not divide 32 evenly: eleven
  // make 33 bits, so 32 go to a limb and one stays in pending for the next.
  for (std::size_t i = digits.size(); i-- > 0;) {
    pending |= static_cast<std::uint64_t>(digit_value(digits[i])) << pending_bits;
    pending_bits += bits_per_digit;
    if (pending_bits >= 32) {
      limbs.push_back(static_cast<std::uint32_t>(pending));
      pending >>= 32;
      pending_bits -= 32;
    }
  }
  if (pending_bits > 0) limbs.push_back(static_cast<std::uint32_t>(pending));
  while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
  if (limbs.empty()) {
    out += '0';
    return true;
  }
  // Nine decimal digits at a time, least significant first.
  constexpr std::uint32_t kChunk = 1000000000;
  std::vector<std::uint32_t> chunks;
  while (!limbs.empty()) {
    std::uint64_t remainder = 0;
    // Long division in place, top limb first. The remainder stays below kChunk, so each quotient
    // fits in 32 bits.
    for (std::size_t i = limbs.size(); i-- > 0;) {
      const std::uint64_t current = (remainder << 32) | limbs[i];
      limbs[i] = static_cast<std::uint32_t>(current / kChunk);
      remainder = current % kChunk;
    }
    chunks.push_back(static_cast<std::uint32_t>(remainder));
    while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
  }
  std::string decimal = std::to_string(chunks.back());
  // Chunks below the top one need their leading zeros back: 5000000007 is held as 7 and 5, and the
  // 7 is written as 000000007.
  for (std::size_t i = chunks.size() - 1; i-- > 0;) {
    const std::string part = std::to_string(chunks[i]);
    decimal.append(9 - part.size(), '0');
    decimal += part;
  }
  // The bit limit above lets through a few values just over the digit limit, so the exact count
  // decides. Nothing has been appended to out when this fails.
  if (decimal.size() > kMaxIntegerDigits) return false;
  out += decimal;
  return true;
}

}  // namespace

NumberForm number_form(std::string_view literal) noexcept {
  if (!literal.empty() && (literal.front() == '+' || literal.front() == '-')) literal.remove_prefix(1);
  if (literal.size() > 1 && literal[0] == '0') {
    switch (literal[1] | 0x20) {
      case 'x': return NumberForm::Hex;
      case 'o': return NumberForm::Octal;
      case 'b': return NumberForm::Binary;
      default: break;
    }
  }
  // Tested after the prefixes because e is also a hex digit: 0x1E is Hex, while 1E5 is Float.
  return literal.find_first_of(".eE") == std::string_view::npos ? NumberForm::Decimal : NumberForm::Float;
}

// On success out views either literal or scratch, so it holds only while that one lives unchanged.
// The form must be the one number_form gives for this literal, since the based branch drops two
// prefix characters unchecked. For example, -0x1F becomes -31.
bool grammar_number_text(std::string_view literal, NumberForm form, std::string& scratch, std::string_view& out) {
  const bool plus = !literal.empty() && literal.front() == '+';
  const bool negative = !literal.empty() && literal.front() == '-';
  std::string_view body = literal.substr(plus || negative ? 1 : 0);
  if (form == NumberForm::Hex || form == NumberForm::Octal || form == NumberForm::Binary) {
    body.remove_prefix(2);  // 0x, 0o, 0b
    std::string digits;
    digits.reserve(body.size());
    for (const char c : body) {
      if (c != '_') digits += c;
    }
    scratch.clear();
    if (negative) scratch += '-';
    const int bits = form == NumberForm::Hex ? 4 : form == NumberForm::Octal ? 3 : 1;
    if (!append_based_integer(scratch, digits, bits)) return false;
    out = scratch;
    return true;
  }
  // In the grammar's form already: no '+', no '_', a digit on both sides of a point.
  bool plain = !plus && body.find('_') == std::string_view::npos;
  if (plain && form == NumberForm::Float) {
    const std::size_t point = body.find('.');
    plain = point == std::string_view::npos ||
            (point > 0 && point + 1 < body.size() && is_digit(body[point - 1]) && is_digit(body[point + 1]));
  }
  if (plain) {
    out = literal;
    return true;
  }
  scratch.clear();
  if (negative) scratch += '-';
  // Copies all but underscores and fills in digits around a bare point: +1_0.e3 becomes 10.0e3,
  // and -.5 becomes -0.5.
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '_') continue;
    if (c == '.') {
      if (i == 0) scratch += '0';  // .5
      scratch += '.';
      if (i + 1 == body.size() || !is_digit(body[i + 1])) scratch += '0';  // 5. and 5.e3
      continue;
    }
    scratch += c;
  }
  out = scratch;
  return true;
}

// The spelling of the number, not its value, picks the branch: 1.0 is written as a float though x
// is whole. A float literal too large for a double, such as 1e999, arrives as an infinity.
void append_number_key(std::string& out, std::string_view number, double x) {
  if (number.find_first_of(".eE") == std::string_view::npos) {
    JsonWriter::append_number_literal(out, number, x);
  } else if (std::isinf(x)) {
    out += x < 0 ? "-Infinity" : "Infinity";
  } else {
    JsonWriter::append_python_float(out, x);
  }
}

// --- FailureSkip ---------------------------------------------------------------

namespace {

// The bytes a scan outside strings stops at.
constexpr std::array<bool, 256> make_stops() {
  std::array<bool, 256> table{};
  for (const char c : {'"', '\'', '[', ']', '(', ')', '{', '}'}) table[static_cast<unsigned char>(c)] = true;
  return table;
}

constexpr std::array<bool, 256> kStops = make_stops();

}  // namespace

void FailureSkip::start(std::size_t at) {
  origin_ = at;
  scanned_ = at;
  depth_ = 0;
  quotes_ = Quotes::Out;
  escaped_ = false;
  complete_ = false;
  brackets_.clear();
  open_.clear();
  cursor_ = 0;
}

// Scans on from scanned_; true once the origin balances (balanced_ is then
// right after its closing bracket). Stops at the end of the text, or before
// a quote whose bytes to come decide whether it opens or closes three.
bool FailureSkip::scan(std::string_view text) {
  const char* const base = text.data();
  const char* const end = base + text.size();
  const char* p = base + scanned_;
  while (p != end) {
    if (quotes_ != Quotes::Out) {
      // The flag outlives the call, so a backslash that ends one chunk still escapes the first
      // byte of the next.
      if (escaped_) {
        escaped_ = false;
        ++p;
        continue;
      }
      p = byte_scan::find_quote_or_backslash(p, end, quote_);
      if (p == end) break;
      if (*p == '\\') {
        escaped_ = true;
        ++p;
        continue;
      }
      if (quotes_ == Quotes::In) {
        quotes_ = Quotes::Out;
        ++p;
        continue;
      }
      // Leaves p on the quote, so that the next call reads it again with more text. Two bytes
      // suffice when the second is no quote.
      if (end - p < 3 && (end - p == 1 || p[1] == quote_)) break;
      if (p[1] == quote_ && p[2] == quote_) {
        quotes_ = Quotes::Out;
        p += 3;
      } else {
        ++p;
      }
      continue;
    }
    while (p != end && !kStops[static_cast<unsigned char>(*p)]) ++p;
    if (p == end) break;
    const char c = *p;
    switch (c) {
      case '"':
      case '\'':
        if (end - p < 3 && (end - p == 1 || p[1] == c)) {
          scanned_ = static_cast<std::size_t>(p - base);
          return false;
        }
        quote_ = c;
        // An empty string also comes this way: in "", the third byte is no quote, so the string
        // opens here and its second quote closes it at once.
        if (p[1] == c && p[2] == c) {
          quotes_ = Quotes::InTriple;
          p += 3;
        } else {
          quotes_ = Quotes::In;
          ++p;
        }
        break;
      case '[':
        ++depth_;
        open_.push_back(Open{brackets_.size(), depth_});
        brackets_.push_back(Bracket{static_cast<std::size_t>(p - base), std::string_view::npos});
        ++p;
        break;
      case '(':
      case '{':
        ++depth_;
        ++p;
        break;
      default:  // a closing bracket
        --depth_;
        ++p;
        // Depth alone matters, not the kind of bracket. In [[(])] the inner list opens at depth 2
        // and balances at offset 5, after the round bracket closes; the outer one balances at 6.
        while (!open_.empty() && open_.back().depth > depth_) {
          brackets_[open_.back().index].balanced = static_cast<std::size_t>(p - base);
          open_.pop_back();
        }
        if (depth_ == 0) {
          scanned_ = static_cast<std::size_t>(p - base);
          balanced_ = scanned_;
          return true;
        }
        break;
    }
  }
  scanned_ = static_cast<std::size_t>(p - base);
  return false;
}

// A list inside the one the scan went to the end of the text from.
std::size_t FailureSkip::answered(std::size_t at) noexcept {
  while (cursor_ < brackets_.size() && brackets_[cursor_].at < at) ++cursor_;
  // The cursor only moves forward, so lists must be asked about in ascending order.
  if (cursor_ < brackets_.size() && brackets_[cursor_].at == at &&
      brackets_[cursor_].balanced != std::string_view::npos) {
    return brackets_[cursor_].balanced;
  }
  return at + 1;  // it never balances, or the scan saw it inside a string
}

std::size_t FailureSkip::after_list(std::string_view text, std::size_t at, bool final) {
  if (complete_ && at > origin_) return answered(at);
  if (at != origin_ || complete_) start(at);
  if (scan(text)) {
    // Forgetting the origin makes a later call for the same list start afresh instead of resuming
    // past its closing bracket.
    origin_ = std::string_view::npos;
    return balanced_;
  }
  if (!final) return kUndecided;
  complete_ = true;
  return at + 1;
}

std::size_t FailureSkip::after_body(std::string_view text, std::size_t at, std::size_t body,
                                    std::string_view end_marker, bool final) {
  const std::size_t size = end_marker.size();
  std::size_t from = body;
  // What is remembered holds only from marker_from_ on and for the same end marker; an earlier
  // body is searched anew.
  if (body >= marker_from_) {
    if (marker_found_ != std::string_view::npos) {
      if (marker_found_ >= body) return marker_found_ + size;
    } else if (marker_searched_ > body) {
      // No marker starts before the last bytes of the text searched.
      from = std::max(body, marker_searched_ >= size - 1 ? marker_searched_ - (size - 1) : 0);
    }
  }
  // With a marker of 5 bytes and 100 bytes searched, the search resumes at 96 or at body if later:
  // a marker starting at 95 would have been found already.
  marker_from_ = body;
  marker_found_ = text.find(end_marker, from);
  marker_searched_ = text.size();
  if (marker_found_ != std::string_view::npos) return marker_found_ + size;
  return final ? at + 1 : kUndecided;
}

// Assigning new vectors gives up their memory, which start keeps for reuse. The quote and depth
// state can stay, because an unset origin makes the next after_list call start first.
void FailureSkip::clear() noexcept {
  origin_ = std::string_view::npos;
  complete_ = false;
  brackets_ = std::vector<Bracket>{};
  open_ = std::vector<Open>{};
  cursor_ = 0;
  marker_from_ = 0;
  marker_searched_ = 0;
  marker_found_ = std::string_view::npos;
}

}  // namespace backend::nom_parser::grammar
