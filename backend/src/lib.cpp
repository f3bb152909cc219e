#include "lib.h"

#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>

#include "number_text.h"
#include "unicode.h"
#include "utf8.h"

namespace backend {

std::string_view kind_name(ValueKind kind) noexcept {
  switch (kind) {
    case ValueKind::Bool: return "Bool";
    case ValueKind::Number: return "Number";
    case ValueKind::String: return "String";
    case ValueKind::Identifier: return "Identifier";
    case ValueKind::Empty: return "Empty";
    case ValueKind::List: return "List";
    case ValueKind::FunctionCall: return "FunctionCall";
  }
  return "?";
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ValueKind::Bool: return a.as_bool() == b.as_bool();
    // IEEE equality: NaN equals nothing, 0.0 equals -0.0.
    case ValueKind::Number: return a.as_number() == b.as_number();
    case ValueKind::String:
    case ValueKind::Identifier: return a.as_text() == b.as_text();
    case ValueKind::Empty: return true;
    case ValueKind::List: return a.as_list() == b.as_list();
    case ValueKind::FunctionCall: return a.as_call() == b.as_call();
  }
  return false;
}

// --- Kwargs index -----------------------------------------------------------

namespace {

// SipHash-1-3 keyed per process: argument names come from untrusted text, so
// an unkeyed hash would let a crafted reply put every name in one chain.
struct SipKey {
  std::uint64_t k0, k1;
};

SipKey make_sip_key() noexcept {
  SipKey key{0x736f6d6570736575ULL, 0x646f72616e646f6dULL};
  try {
    std::random_device device;
    key.k0 ^= (std::uint64_t{device()} << 32) | device();
    key.k1 ^= (std::uint64_t{device()} << 32) | device();
  } catch (...) {
    // No entropy source: fall back to an address, which still varies per run
    // where the address space is randomised.
    key.k0 ^= reinterpret_cast<std::uintptr_t>(&key);
  }
  return key;
}

const SipKey& sip_key() noexcept {
  static const SipKey key = make_sip_key();
  return key;
}

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) noexcept {
  v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
  v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
}

std::uint64_t hash_key(std::string_view text) noexcept {
  const SipKey& key = sip_key();
  std::uint64_t v0 = 0x736f6d6570736575ULL ^ key.k0;
  std::uint64_t v1 = 0x646f72616e646f6dULL ^ key.k1;
  std::uint64_t v2 = 0x6c7967656e657261ULL ^ key.k0;
  std::uint64_t v3 = 0x7465646279746573ULL ^ key.k1;
  const std::size_t size = text.size();
  const char* data = text.data();
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t m;
    std::memcpy(&m, data + i, 8);
    if constexpr (std::endian::native == std::endian::big) m = __builtin_bswap64(m);
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  std::uint64_t last = static_cast<std::uint64_t>(size) << 56;
  for (std::size_t j = 0; i + j < size; ++j) {
    last |= std::uint64_t{static_cast<unsigned char>(data[i + j])} << (8 * j);
  }
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace

std::size_t Kwargs::position_of(std::string_view key) const noexcept {
  if (slots_.empty()) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].first == key) return i;
    }
    return entries_.size();
  }
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = static_cast<std::size_t>(hash_key(key)) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t stored = slots_[slot];
    if (stored == 0) return entries_.size();
    if (entries_[stored - 1].first == key) return stored - 1;
  }
}

void Kwargs::index_entry(std::size_t position) noexcept {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = static_cast<std::size_t>(hash_key(entries_[position].first)) & mask;
  while (slots_[slot] != 0) slot = (slot + 1) & mask;
  slots_[slot] = static_cast<std::uint32_t>(position + 1);
}

void Kwargs::rebuild_index(std::size_t slot_count) {
  slots_.assign(slot_count, 0);
  for (std::size_t i = 0; i < entries_.size(); ++i) index_entry(i);
}

void Kwargs::insert_or_assign(std::string key, Value value) {
  const std::size_t position = position_of(key);
  if (position < entries_.size()) {
    entries_[position].second = std::move(value);
    return;
  }
  if (entries_.size() >= std::numeric_limits<std::uint32_t>::max() - 1) {
    throw std::length_error("too many arguments in one call");
  }
  entries_.emplace_back(std::move(key), std::move(value));
  const std::size_t size = entries_.size();
  if (size < kIndexThreshold) return;
  // Keep the table at most half full so that probe chains stay short.
  if (slots_.size() < 2 * size) {
    rebuild_index(std::bit_ceil(4 * size));
  } else {
    index_entry(size - 1);
  }
}

Kwargs Kwargs::from_entries(std::vector<Entry>&& entries) {
  Kwargs result;
  const std::size_t count = entries.size();
  bool distinct = true;
  if (count < kIndexThreshold) {
    for (std::size_t i = 1; i < count && distinct; ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (entries[i].first == entries[j].first) {
          distinct = false;
          break;
        }
      }
    }
    if (distinct) {
      result.entries_ = std::move(entries);
      return result;
    }
  } else {
    if (count >= std::numeric_limits<std::uint32_t>::max() - 1) throw std::length_error("too many arguments in one call");
    result.entries_ = std::move(entries);
    result.slots_.assign(std::bit_ceil(4 * count), 0);
    for (std::size_t i = 0; i < count; ++i) {
      if (result.position_of(result.entries_[i].first) != count) {
        distinct = false;
        break;
      }
      result.index_entry(i);
    }
    if (distinct) return result;
    entries = std::move(result.entries_);
    result = Kwargs();
  }
  result.entries_.reserve(count);
  for (Entry& entry : entries) result.insert_or_assign(std::move(entry.first), std::move(entry.second));
  return result;
}

const Value* Kwargs::find(std::string_view key) const noexcept {
  const std::size_t position = position_of(key);
  return position < entries_.size() ? &entries_[position].second : nullptr;
}

bool operator==(const Kwargs& a, const Kwargs& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a.entries_) {
    const Value* other = b.find(key);
    if (other == nullptr || !(*other == value)) return false;
  }
  return true;
}

// --- Structural hash --------------------------------------------------------

namespace {

inline std::uint64_t mix(std::uint64_t h, std::uint64_t v) noexcept {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

inline std::uint64_t finalize(std::uint64_t x) noexcept {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

}  // namespace

std::uint64_t structural_hash(const Value& value) noexcept {
  const auto kind = static_cast<std::uint64_t>(value.kind());
  switch (value.kind()) {
    case ValueKind::Bool: return mix(kind, value.as_bool() ? 1 : 0);
    case ValueKind::Number: {
      // 0.0 and -0.0 are equal; NaN equals nothing, so any hash serves it.
      const double x = value.as_number() == 0.0 ? 0.0 : value.as_number();
      return mix(kind, finalize(std::bit_cast<std::uint64_t>(x)));
    }
    case ValueKind::String:
    case ValueKind::Identifier: return mix(kind, hash_key(value.as_text()));
    case ValueKind::Empty: return mix(kind, 0);
    case ValueKind::List: {
      std::uint64_t h = mix(kind, value.as_list().size());
      for (const Value& item : value.as_list()) h = mix(h, structural_hash(item));
      return h;
    }
    case ValueKind::FunctionCall: return mix(kind, structural_hash(value.as_call()));
  }
  return kind;
}

std::uint64_t structural_hash(const FunctionCall& call) noexcept {
  // Entries combine by addition, so their order does not matter.
  std::uint64_t entries = 0;
  for (const auto& [key, value] : call.kwargs) entries += finalize(mix(hash_key(key), structural_hash(value)));
  return mix(mix(hash_key(call.name), call.kwargs.size()), entries);
}

// --- Debug text -------------------------------------------------------------

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void append_hex(std::string& out, std::uint32_t value) {
  char buffer[8];
  int n = 0;
  do {
    buffer[n++] = kHexDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (n > 0) out.push_back(buffer[--n]);
}

void append_code_point_escape(std::string& out, char32_t c) {
  out += "\\u{";
  append_hex(out, static_cast<std::uint32_t>(c));
  out.push_back('}');
}

// What an ASCII byte becomes inside a quoted form: 0 for itself, 1 for a
// \u{..} escape, otherwise the letter after a backslash.
constexpr std::array<char, 128> make_ascii_escapes() {
  std::array<char, 128> table{};
  for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = 1;
  table[0x7F] = 1;
  table['\0'] = '0';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\\'] = '\\';
  table['"'] = '"';
  return table;
}

constexpr std::array<char, 128> kAsciiEscapes = make_ascii_escapes();

// Whether all eight bytes at p are printable ASCII other than the quote and
// the backslash (the bytes a quoted form copies as they are).
bool plain_word(const char* p) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  const std::uint64_t quotes = word ^ (kOnes * '"');
  const std::uint64_t backslashes = word ^ (kOnes * '\\');
  const std::uint64_t special = ((word - kOnes * 0x20) & ~word)      // below 0x20
                                | (word + kOnes) | word              // 0x7F and above
                                | ((quotes - kOnes) & ~quotes) | ((backslashes - kOnes) & ~backslashes);
  return (special & kHighs) == 0;
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Printable ASCII other than the quote and the backslash stands for
    // itself; such runs are copied whole.
    std::size_t run = pos;
    while (text.size() - run >= 8 && plain_word(text.data() + run)) run += 8;
    while (run < text.size()) {
      const auto byte = static_cast<unsigned char>(text[run]);
      if (byte >= 0x80 || kAsciiEscapes[byte] != 0) break;
      ++run;
    }
    out.append(text.substr(pos, run - pos));
    pos = run;
    if (pos == text.size()) break;
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      const char escape = kAsciiEscapes[byte];
      if (escape == 1) {
        append_code_point_escape(out, byte);
      } else {
        out.push_back('\\');
        out.push_back(escape);
      }
      ++pos;
      continue;
    }
    const utf8::Decoded decoded = utf8::decode(text, pos);
    if (!decoded.valid) {
      out += "\\x{";
      append_hex(out, byte);
      out.push_back('}');
    } else if (unicode::is_grapheme_extend(decoded.code_point) || unicode::is_nonprintable(decoded.code_point)) {
      append_code_point_escape(out, decoded.code_point);
    } else {
      out.append(text.substr(pos, decoded.length));
    }
    pos += decoded.length;
  }
  out.push_back('"');
}

std::string quoted(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

void append_debug_text(std::string& out, const Value& value) {
  switch (value.kind()) {
    case ValueKind::Bool:
      out += value.as_bool() ? "Bool(true)" : "Bool(false)";
      return;
    case ValueKind::Number:
      out += "Number(";
      append_number_text(out, value.as_number());
      out.push_back(')');
      return;
    case ValueKind::String:
    case ValueKind::Identifier:
      out += kind_name(value.kind());
      out.push_back('(');
      append_quoted(out, value.as_text());
      out.push_back(')');
      return;
    case ValueKind::Empty:
      out += "Empty";
      return;
    case ValueKind::List: {
      out += "List([";
      bool first = true;
      for (const Value& item : value.as_list()) {
        if (!first) out += ", ";
        first = false;
        append_debug_text(out, item);
      }
      out += "])";
      return;
    }
    case ValueKind::FunctionCall:
      out += "FunctionCall(";
      append_debug_text(out, value.as_call());
      out.push_back(')');
      return;
  }
}

std::string debug_text(const Value& value) {
  std::string out;
  append_debug_text(out, value);
  return out;
}

void append_debug_text(std::string& out, const FunctionCall& call) {
  out += "FunctionCall { name: ";
  append_quoted(out, call.name);
  out += ", kwargs: {";
  bool first = true;
  for (const auto& [key, value] : call.kwargs) {
    if (!first) out += ", ";
    first = false;
    append_quoted(out, key);
    out += ": ";
    append_debug_text(out, value);
  }
  out += "} }";
}

std::string debug_text(const FunctionCall& call) {
  std::string out;
  append_debug_text(out, call);
  return out;
}

}  // namespace backend
