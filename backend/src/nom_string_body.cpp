// The string body's scan, a block of bytes at a time.
#include "nom_string_body.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "byte_scan.h"

namespace backend::nom_parser::grammar {

namespace {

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
  decoded_as_ = (quote_ == '"' ? kDoubleDecoded : kSingleDecoded).data();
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

// Decodes [p, stop) into the buffer, which has room for as many bytes: a
// loop without calls, so that it keeps its values in registers that need no
// saving. Stopped at `stop` (or at a backslash right before it), it wants
// more text; `stop` may also be where the buffer's room ends, and a
// backslash before it is then read again.
const char* StringBody::decode(const char* p, const char* stop, bool final) noexcept {
  using byte_scan::Block;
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
    // The plain run up to the next quote or backslash, copied once: a block
    // is copied whole before it is tested, within the room of the bytes read.
    for (;;) {
      if (stop - p < static_cast<std::ptrdiff_t>(Block::kWidth)) {
        while (p != stop && *p != quote && *p != '\\') *out++ = *p++;
        break;
      }
      Block::copy(out, p);
      if (const Block::Marks marks = Block::equal(p, quote, '\\')) {
        const std::size_t length = Block::first(marks);
        out += length;
        p += length;
        break;
      }
      out += Block::kWidth;
      p += Block::kWidth;
    }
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

}  // namespace backend::nom_parser::grammar
