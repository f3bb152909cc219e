// The debug texts on any bytes. The quoted form is valid UTF-8 whatever the
// text holds, and reading it back (characters it leaves alone as they stand,
// escapes decoded) gives the text again byte for byte. A value's debug text
// is valid UTF-8 too. A number's text and display form read back as the same
// double, sign of zero included.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "debug_text.h"
#include "fuzz_check.h"
#include "lib.h"
#include "logos_lexer.h"
#include "nom_parser.h"
#include "number_text.h"

namespace {

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// "{hex}" at pos, advancing pos past it.
std::optional<std::uint32_t> read_braced_hex(std::string_view text, std::size_t& pos) {
  if (pos >= text.size() || text[pos] != '{') return std::nullopt;
  std::uint32_t value = 0;
  std::size_t digits = 0;
  for (++pos; pos < text.size() && text[pos] != '}'; ++pos, ++digits) {
    const char c = text[pos];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0 || digits == 6) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  if (pos == text.size() || digits == 0) return std::nullopt;
  ++pos;
  return value;
}

// The text a quoted form stands for; nothing when it is not one.
std::optional<std::string> unquote(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  const std::string_view body = quoted.substr(1, quoted.size() - 2);
  std::string out;
  for (std::size_t pos = 0; pos < body.size();) {
    const char c = body[pos++];
    if (c == '"') return std::nullopt;  // a quote stands only escaped
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (pos == body.size()) return std::nullopt;
    switch (body[pos++]) {
      case '0': out.push_back('\0'); break;
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case '\\': out.push_back('\\'); break;
      case '"': out.push_back('"'); break;
      case 'u': {
        const auto c32 = read_braced_hex(body, pos);
        if (!c32 || *c32 > 0x10FFFF || (*c32 >= 0xD800 && *c32 <= 0xDFFF)) return std::nullopt;
        append_utf8(out, static_cast<char32_t>(*c32));
        break;
      }
      case 'x': {
        // Only a byte that is not part of valid UTF-8 is written this way.
        const auto byte = read_braced_hex(body, pos);
        if (!byte || *byte < 0x80 || *byte > 0xFF) return std::nullopt;
        out.push_back(static_cast<char>(*byte));
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

bool same_double(double a, double b) noexcept { return std::memcmp(&a, &b, sizeof a) == 0; }

void check_number(double x) {
  const std::string text = backend::number_text(x);
  const std::string display = backend::number_display(x);
  if (std::isnan(x)) {
    QV_CHECK(text == "NaN" && display == "NaN");
  } else if (std::isinf(x)) {
    QV_CHECK(text == (x > 0 ? "inf" : "-inf") && display == text);
  } else {
    QV_CHECK(same_double(backend::decimal_to_double(text), x));
    QV_CHECK(same_double(backend::decimal_to_double(display), x));
    QV_CHECK(display.find_first_of("eE") == std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = qv_fuzz::as_text(data, size);

  const std::string quoted = backend::quoted(text);
  QV_CHECK(qv_fuzz::is_valid_utf8(quoted));
  const std::optional<std::string> back = unquote(quoted);
  QV_CHECK(back.has_value() && *back == text);

  if (size >= sizeof(double)) {
    double x;
    std::memcpy(&x, data, sizeof x);
    check_number(x);
  }

  // A value read from the text, strings and identifiers taken verbatim.
  const auto value = backend::nom_parser::parse_value(text);
  if (value) QV_CHECK(qv_fuzz::is_valid_utf8(backend::debug_text(value.value)));
  const backend::Value as_string = backend::Value::string(std::string(text));
  QV_CHECK(backend::debug_text(as_string) == "String(" + quoted + ")");

  // The lexer's items.
  backend::logos_parser::Lexer lexer(text);
  for (;;) {
    const backend::logos_parser::Item item = lexer.next();
    QV_CHECK(qv_fuzz::is_valid_utf8(backend::logos_parser::item_debug_text(item)));
    if (item.is_end()) break;
  }
  return 0;
}
