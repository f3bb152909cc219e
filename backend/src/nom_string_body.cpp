// The string body's scan, a block of bytes at a time.
#include "nom_string_body.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "byte_scan.h"

namespace backend::nom_parser::grammar {

namespace {

// The plain run up to the next quote or backslash, copied once: a block is
// copied whole before it is tested, within the room of the bytes read. Both
// decodings call it at every escape, so it stays inline.
[[gnu::always_inline]] inline void copy_plain_run(const char*& p, const char* stop, char*& out, char quote) noexcept {
  using byte_scan::Block;
  for (;;) {
    if (stop - p < static_cast<std::ptrdiff_t>(Block::kWidth)) {
      while (p != stop && *p != quote && *p != '\\') *out++ = *p++;
      return;
    }
    Block::copy(out, p);
    if (const Block::Marks marks = Block::equal(p, quote, '\\')) {
      const std::size_t length = Block::first(marks);
      out += length;
      p += length;
      return;
    }
    out += Block::kWidth;
    p += Block::kWidth;
  }
}

// What the characters after a backslash stand for in a string of the given
// quote; 0 for those whose escape is not read (none of them stands for NUL).
constexpr std::array<char, 256> make_decoded(char quote) {
  std::array<char, 256> table{};
  for (char c : {'\\', '!', '(', ')', '{', '}', '[', ']', '.', ';', ':'}) table[static_cast<unsigned char>(c)] = c;
  table['n'] = '\n';
  table['r'] = '\r';
  table['t'] = '\t';
  table[static_cast<unsigned char>(quote)] = quote;
  return table;
}

constexpr std::array<char, 256> kDoubleDecoded = make_decoded('"');
constexpr std::array<char, 256> kSingleDecoded = make_decoded('\'');

// What the characters after a backslash stand for in a Python string, where
// one character stands for one; 0 for the others, read by escape_python.
// The grammar's punctuation escapes stand for the character alone, as the
// grammar reads them (Python would keep their backslash), so that a string in
// the grammar reads the same in both dialects.
constexpr std::array<char, 256> make_python_decoded() {
  std::array<char, 256> table = make_decoded('"');
  table['\''] = '\'';
  table['a'] = '\a';
  table['b'] = '\b';
  table['f'] = '\f';
  table['v'] = '\v';
  return table;
}

constexpr std::array<char, 256> kPythonDecoded = make_python_decoded();

constexpr int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of `count` hex digits at p, or -1 when one is not a hex digit.
std::int64_t hex_value(const char* p, int count) noexcept {
  std::int64_t value = 0;
  for (int i = 0; i < count; ++i) {
    const int digit = hex_digit(p[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

char* put_utf8(char* out, char32_t c) noexcept {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// The room made at once when a body starts to be decoded, at most: the rest
// of the text bounds the body, and a larger body grows the buffer twofold.
constexpr std::size_t kFirstRoom = std::size_t{1} << 20;
// The room made at least, so that a body decoded from short chunks of a
// stream does not grow the buffer at every step.
constexpr std::size_t kLeastRoom = 64;

}  // namespace

void StringBody::release() noexcept {
  scratch_.reset();
  capacity_ = 0;
  written_ = 0;
  decoding_ = false;
}

// A backslash: from here the body is decoded as it is read, and what came
// before it, which holds no escape, is copied as it is. Out of line, so that
// find_close saves no registers for it.
[[gnu::noinline]] const char* StringBody::start_decoding(const char* body, const char* backslash, const char* end,
                                                         bool final) {
  decoding_ = true;
  decoded_as_ = escapes_ == Escapes::Python ? kPythonDecoded.data()
                : quote_ == '"'             ? kDoubleDecoded.data()
                                            : kSingleDecoded.data();
  written_ = static_cast<std::size_t>(backslash - body);
  const auto rest = static_cast<std::size_t>(end - backslash);
  grow(0, written_ + std::min(rest, kFirstRoom) + kLeastRoom);
  std::memcpy(scratch_.get(), body, written_);
  return scan(body, backslash, end, final);
}

// Room for at least `capacity` bytes, the first `keep` kept.
void StringBody::grow(std::size_t keep, std::size_t capacity) {
  if (capacity <= capacity_) return;
  std::unique_ptr<char[]> grown(new char[capacity]);
  if (keep != 0) std::memcpy(grown.get(), scratch_.get(), keep);
  scratch_ = std::move(grown);
  capacity_ = capacity;
}

// The text ends at p inside the body: more may continue it, or with `final`
// the body fails there, for want of what `code` names.
[[gnu::always_inline]] inline const char* StringBody::ended(const char* p, bool final, ErrorKind code) noexcept {
  outcome_ = final ? Outcome::Failed : Outcome::More;
  failure_code_ = code;
  return p;
}

// Most bodies hold no escape: the closing quote is found and the text taken
// as it stands, without a copy. Most are short, too: one block is tested
// before the byte scanner's search, which tests four at a time.
const char* StringBody::find_close(const char* body, const char* p, const char* end, bool final) {
  using byte_scan::Block;
  const char quote = quote_;
  if (end - p >= static_cast<std::ptrdiff_t>(Block::kWidth)) {
    if (const Block::Marks marks = Block::equal(p, quote, '\\')) {
      p += Block::first(marks);
    } else {
      p = byte_scan::find_quote_or_backslash(p + Block::kWidth, end, quote);
    }
  } else {
    p = byte_scan::find_quote_or_backslash(p, end, quote);
  }
  if (p == end) return ended(p, final, ErrorKind::Char);
  if (*p == quote) {
    outcome_ = Outcome::Closed;
    return p;
  }
  return start_decoding(body, p, end, final);
}

// The scan of a body of the relaxed dialect: a raw body's backslash keeps the
// next character, a triple-quoted body ends at three quotes. Whether a quote
// closes may need two bytes more: the scan then stops at the quote.
const char* StringBody::find_close_python(const char* body, const char* p, const char* end, bool final) {
  const char quote = quote_;
  for (;;) {
    p = byte_scan::find_quote_or_backslash(p, end, quote);
    if (p == end) return ended(p, final, ErrorKind::Char);
    if (*p == '\\') {
      if (escapes_ != Escapes::Raw) return start_decoding(body, p, end, final);
      if (end - p < 2) return ended(p, final, ErrorKind::Escaped);
      p += 2;
      continue;
    }
    if (!triple_) break;
    if (end - p < 3 && (end - p == 1 || p[1] == quote)) return ended(p, final, ErrorKind::Char);
    if (p[1] == quote && p[2] == quote) break;
    ++p;
  }
  outcome_ = Outcome::Closed;
  return p;
}

// Decodes [p, stop) into the buffer, which has room for as many bytes: a
// loop without calls, so that it keeps its values in registers that need no
// saving. Stopped at `stop` (or at a backslash right before it), it wants
// more text; `stop` may also be where the buffer's room ends, and a
// backslash before it is then read again.
const char* StringBody::decode(const char* p, const char* stop, bool final) noexcept {
  const char quote = quote_;
  const char* const decoded_as = decoded_as_;
  char* const base = scratch_.get();
  char* out = base + written_;
  for (;;) {
    if (p != stop && *p == '\\') {
      if (p + 1 == stop) {
        p = ended(p, final, ErrorKind::Escaped);
        break;
      }
      const char decoded = decoded_as[static_cast<unsigned char>(p[1])];
      if (decoded == 0) {
        outcome_ = Outcome::Failed;
        failure_code_ = ErrorKind::OneOf;
        ++p;
        break;
      }
      *out++ = decoded;
      p += 2;
    }
    copy_plain_run(p, stop, out, quote);
    if (p == stop) {
      p = ended(p, final, ErrorKind::Char);
      break;
    }
    if (*p == quote) {
      outcome_ = Outcome::Closed;
      break;
    }
  }
  written_ = static_cast<std::size_t>(out - base);
  return p;
}

// decode for a Python body: its escapes, and the closing of a triple-quoted
// one. Each escape writes at most the bytes it reads (a surrogate pair's
// twelve write four).
const char* StringBody::decode_python(const char* p, const char* stop, bool final) noexcept {
  const char quote = quote_;
  const char* const decoded_as = decoded_as_;
  char* const base = scratch_.get();
  char* out = base + written_;
  for (;;) {
    if (p != stop && *p == '\\') {
      // The escapes of one character, as decode reads them; the others out
      // of line.
      const char decoded = p + 1 != stop ? decoded_as[static_cast<unsigned char>(p[1])] : '\0';
      if (decoded != '\0') {
        *out++ = decoded;
        p += 2;
      } else {
        const char* const next = escape_python(p, stop, final, out);
        if (next == nullptr) break;
        p = next;
      }
    }
    copy_plain_run(p, stop, out, quote);
    if (p == stop) {
      p = ended(p, final, ErrorKind::Char);
      break;
    }
    if (*p == quote) {
      if (!triple_) {
        outcome_ = Outcome::Closed;
        break;
      }
      if (stop - p < 3 && (stop - p == 1 || p[1] == quote)) {
        p = ended(p, final, ErrorKind::Char);
        break;
      }
      if (p[1] == quote && p[2] == quote) {
        outcome_ = Outcome::Closed;
        break;
      }
      *out++ = *p++;
    }
  }
  written_ = static_cast<std::size_t>(out - base);
  return p;
}

// The escape at p (a backslash) of a Python body, written to out: where the
// body goes on after it, or null where the scan stops (at p, the outcome set:
// the escape is cut by `stop`, or it is not readable). Unknown escapes keep
// their backslash, as Python's do; \N{...} is not read, nor is a surrogate
// that is not half of a pair, which no UTF-8 text can hold.
const char* StringBody::escape_python(const char* p, const char* stop, bool final, char*& out) noexcept {
  const auto left = stop - p;
  const auto cut = [&]() -> const char* {
    ended(p, final, ErrorKind::Escaped);
    return nullptr;
  };
  const auto unreadable = [&]() -> const char* {
    outcome_ = Outcome::Failed;
    failure_code_ = ErrorKind::OneOf;
    return nullptr;
  };
  if (left < 2) return cut();
  const char c = p[1];
  if (const char decoded = decoded_as_[static_cast<unsigned char>(c)]) {
    *out++ = decoded;
    return p + 2;
  }
  switch (c) {
    case '\n': return p + 2;  // a line continued: both go
    case '\r':
      if (left < 3 && !final) return cut();
      return left >= 3 && p[2] == '\n' ? p + 3 : p + 2;
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7': {
      char32_t value = 0;
      int digits = 0;
      while (digits < 3 && 1 + digits < left && p[1 + digits] >= '0' && p[1 + digits] <= '7') {
        value = value * 8 + static_cast<char32_t>(p[1 + digits] - '0');
        ++digits;
      }
      if (digits < 3 && 1 + digits == left && !final) return cut();  // another digit may follow
      out = put_utf8(out, value);
      return p + 1 + digits;
    }
    case 'x':
    case 'u':
    case 'U': {
      const int count = c == 'x' ? 2 : c == 'u' ? 4 : 8;
      if (left < 2 + count) return final ? unreadable() : cut();
      const std::int64_t value = hex_value(p + 2, count);
      if (value < 0 || value > 0x10FFFF) return unreadable();
      const char* after = p + 2 + count;
      auto code_point = static_cast<char32_t>(value);
      if (code_point >= 0xDC00 && code_point <= 0xDFFF) return unreadable();
      if (code_point >= 0xD800 && code_point <= 0xDBFF) {
        // The high half of a pair: the low half must follow, as \uXXXX or \UXXXXXXXX.
        const auto rest = stop - after;
        if (rest < 2) return final ? unreadable() : cut();
        if (after[0] != '\\' || (after[1] != 'u' && after[1] != 'U')) return unreadable();
        const int low_count = after[1] == 'u' ? 4 : 8;
        if (rest < 2 + low_count) return final ? unreadable() : cut();
        const std::int64_t low = hex_value(after + 2, low_count);
        if (low < 0xDC00 || low > 0xDFFF) return unreadable();
        code_point = 0x10000 + ((code_point - 0xD800) << 10) + static_cast<char32_t>(low - 0xDC00);
        after += 2 + low_count;
      }
      out = put_utf8(out, code_point);
      return after;
    }
    case 'N': return unreadable();
    default:
      // Kept as written: the backslash here, the character by the plain run.
      *out++ = '\\';
      return p + 1;
  }
}

}  // namespace backend::nom_parser::grammar
