// A strict reader of JSON text (RFC 8259) for the fuzz checks: it takes one
// value with optional white space around it and nothing else, and refuses
// what the grammar has not (leading zeros, a point without digits, NaN or
// Infinity, raw control characters or unknown escapes in strings, a lone
// surrogate escape, trailing commas). Bytes from 0x80 on are taken as they
// stand inside strings; whether the text is UTF-8 is a check of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv_fuzz {

struct Json {
  enum class Kind { Null, False, True, Number, String, Array, Object };

  Kind kind = Kind::Null;
  std::string text;               // a number as written, a string decoded
  std::vector<Json> items;        // an array's items, an object's values, in text order
  std::vector<std::string> keys;  // an object's keys, decoded, one for each value
};

class JsonReader {
 public:
  // The value of text, or nothing when text is not one JSON value.
  static std::optional<Json> read(std::string_view text) {
    JsonReader reader(text);
    Json value;
    reader.skip_space();
    if (!reader.value(value, 0)) return std::nullopt;
    reader.skip_space();
    if (reader.at_ != text.size()) return std::nullopt;
    return value;
  }

 private:
  // Deeper than anything the writer makes from a reply; bounds the recursion.
  static constexpr int kMaxDepth = 512;

  explicit JsonReader(std::string_view text) : text_(text) {}

  bool more() const noexcept { return at_ < text_.size(); }
  char peek() const noexcept { return text_[at_]; }
  bool take(char c) noexcept {
    if (!more() || peek() != c) return false;
    ++at_;
    return true;
  }
  bool take_word(std::string_view word) noexcept {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  void skip_space() noexcept {
    while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at_;
  }
  bool digit() const noexcept { return more() && peek() >= '0' && peek() <= '9'; }

  bool value(Json& out, int depth) {
    if (!more() || depth > kMaxDepth) return false;
    switch (peek()) {
      case 'n': out.kind = Json::Kind::Null; return take_word("null");
      case 'f': out.kind = Json::Kind::False; return take_word("false");
      case 't': out.kind = Json::Kind::True; return take_word("true");
      case '"': out.kind = Json::Kind::String; return string(out.text);
      case '[': out.kind = Json::Kind::Array; return array(out, depth);
      case '{': out.kind = Json::Kind::Object; return object(out, depth);
      default: out.kind = Json::Kind::Number; return number(out.text);
    }
  }

  bool array(Json& out, int depth) {
    ++at_;  // [
    skip_space();
    if (take(']')) return true;
    while (true) {
      skip_space();
      if (!value(out.items.emplace_back(), depth + 1)) return false;
      skip_space();
      if (take(']')) return true;
      if (!take(',')) return false;
    }
  }

  bool object(Json& out, int depth) {
    ++at_;  // {
    skip_space();
    if (take('}')) return true;
    while (true) {
      skip_space();
      if (!more() || peek() != '"' || !string(out.keys.emplace_back())) return false;
      skip_space();
      if (!take(':')) return false;
      skip_space();
      if (!value(out.items.emplace_back(), depth + 1)) return false;
      skip_space();
      if (take('}')) return true;
      if (!take(',')) return false;
    }
  }

  // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
  bool number(std::string& out) {
    const std::size_t start = at_;
    take('-');
    if (take('0')) {
      if (digit()) return false;
    } else if (digit()) {
      while (digit()) ++at_;
    } else {
      return false;
    }
    if (take('.')) {
      if (!digit()) return false;
      while (digit()) ++at_;
    }
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!digit()) return false;
      while (digit()) ++at_;
    }
    out.assign(text_.substr(start, at_ - start));
    return true;
  }

  bool hex4(std::uint32_t& out) {
    if (text_.size() - at_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      std::uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
      out = out * 16 + digit;
    }
    return true;
  }

  static void append_utf8(std::string& out, std::uint32_t code_point) {
    const auto byte = [&](std::uint32_t b) { out.push_back(static_cast<char>(b)); };
    if (code_point < 0x80) {
      byte(code_point);
    } else if (code_point < 0x800) {
      byte(0xC0 | (code_point >> 6));
      byte(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
      byte(0xE0 | (code_point >> 12));
      byte(0x80 | ((code_point >> 6) & 0x3F));
      byte(0x80 | (code_point & 0x3F));
    } else {
      byte(0xF0 | (code_point >> 18));
      byte(0x80 | ((code_point >> 12) & 0x3F));
      byte(0x80 | ((code_point >> 6) & 0x3F));
      byte(0x80 | (code_point & 0x3F));
    }
  }

  bool string(std::string& out) {
    ++at_;  // "
    while (true) {
      if (!more()) return false;
      const char c = text_[at_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (!more()) return false;
      switch (text_[at_++]) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t unit;
          if (!hex4(unit)) return false;
          if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::uint32_t low;
            if (!take_word("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, unit);
          break;
        }
        default: return false;
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace qv_fuzz
