// quorvex-inspect: shows what the engines make of one model reply.
//
//   quorvex-inspect MODE [FILE]
//
// Reads the reply from FILE, or from standard input when FILE is absent or
// "-", and prints one JSON object per line:
//
//   tokens  every lexer item of the token engine, end of input last:
//           {"kind":"Identifier","payload":"get","start":1,"end":4}
//           {"kind":"Error","start":9,"end":10}
//   events  the token engine's diagnostic events, in the order emitted:
//           {"level":"debug","target":"backend::logos_parser","message":"..."}
//   logos   the token engine's calls, in the Python form of parse_tools:
//           {"name":"get","kwargs":{"a":{"Number":1.0}}}
//   nom     the combinator engine's calls in the same form, or its error text:
//           {"error":"Parse error: ..."}
//
// Numbers are JSON numbers, except infinities and NaN, which are the strings
// "inf", "-inf" and "NaN". Bytes that are not valid UTF-8 become U+FFFD.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "lib.h"
#include "log.h"
#include "logos_parser.h"
#include "model_walk.h"
#include "nom_parser.h"
#include "python_form.h"
#include "utf8.h"

namespace {

using backend::FunctionCall;

// The view covers a whole string literal, so kUsage.data() ends in a null byte; main passes it to
// fputs, which needs one.
constexpr std::string_view kUsage =
    "usage: quorvex-inspect tokens|events|logos|nom [FILE]\n"
    "Reads a model reply from FILE (standard input when absent or \"-\") and prints\n"
    "one JSON object per line: lexer items, token engine events, or the calls of\n"
    "the logos or nom engine.\n";

// Output lines collect here and go out in large writes.
class Output {
 public:
  Output() = default;
  // A copy would hold the same pending bytes, and its destructor would write them to stdout a
  // second time.
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  // Output still pending goes out here, also when an exception unwinds the stack, so lines
  // finished before a failure are still written.
  ~Output() { flush(); }

  // Hands out the shared buffer itself, which may already hold earlier lines. Callers append to it
  // and must not assign or clear, or those lines are lost.
  std::string& line() { return buffer_; }
  void end_line() {
    buffer_ += '\n';
    // The size is tested only at a line end, so the buffer can pass 65536 bytes by up to the
    // length of the last line, and a flush made here hands over whole lines.
    if (buffer_.size() >= kFlushSize) flush();
  }
  void flush() {
    std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kFlushSize = 1 << 16;
  std::string buffer_;
};

// Appends text as a quoted JSON string. Runs through the input byte by byte, except that bytes
// from 0x80 up go through the UTF-8 decoder and are copied as a whole sequence.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x80) {
      const backend::utf8::Decoded decoded = backend::utf8::decode(text, pos);
      if (decoded.valid) {
        out.append(text.substr(pos, decoded.length));
      } else {
        out += "\\ufffd";
      }
      // Invalid input advances by decoded.length too, so the decoder must report at least 1 there
      // or this loop would never end.
      pos += decoded.length;
      continue;
    }
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += static_cast<char>(byte);
        }
    }
    ++pos;
  }
  out += '"';
}

// A float keeps a point or an exponent, as Python's json would print it.
void append_json_number(std::string& out, double x) {
  // JSON has no literal for NaN or the infinities. Both tests must come before to_chars, which
  // would write them as bare words.
  if (std::isnan(x)) {
    out += "\"NaN\"";
    return;
  }
  if (std::isinf(x)) {
    out += x < 0 ? "\"-inf\"" : "\"inf\"";
    return;
  }
  // The shortest form that reads back as the same double takes at most 24 characters, as in
  // -1.7976931348623157e+308, so 32 are enough and the error code needs no check.
  char digits[32];
  const auto result = std::to_chars(digits, digits + sizeof digits, x);
  const std::string_view text(digits, static_cast<std::size_t>(result.ptr - digits));
  out += text;
  // 1.0 comes out of to_chars as "1" and becomes "1.0", while 1e+100 already has an exponent and
  // stays as it is.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

// JSON text as the target of the Python form (internal/python_form.h).
struct JsonObjects {
  using Object = std::string;
  using List = std::vector<std::string>;
  using Map = std::vector<std::pair<std::string, std::string>>;

  // An Object is finished JSON text, already quoted and escaped. The functions below therefore
  // join Objects as they are; escaping one again would corrupt it.
  static Object text(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
  }
  static Object name(std::string_view name) { return text(name); }
  static Object number(double x) {
    std::string out;
    append_json_number(out, x);
    return out;
  }
  static Object truth(bool b) { return b ? "true" : "false"; }
  static Object key_text(backend::FormKey key) { return text(backend::form_key_text(key)); }
  static Object entry(backend::FormKey key, Object&& value) { return "{" + key_text(key) + ":" + value + "}"; }
  // The keys appear in argument order, which fixes the order within an output line, as in name
  // before kwargs.
  static Object record(backend::FormKey first_key, Object&& first, backend::FormKey second_key, Object&& second) {
    return "{" + key_text(first_key) + ":" + first + "," + key_text(second_key) + ":" + second + "}";
  }

  static void append(List& list, Object&& item) { list.push_back(std::move(item)); }
  static Object finish_list(List&& list) {
    std::string out = "[";
    // The comma goes before every element but the first, so an empty list gives [] and no comma
    // trails.
    for (std::size_t i = 0; i < list.size(); ++i) out += (i == 0 ? "" : ",") + list[i];
    return out + "]";
  }
  static std::size_t size(const List& list) { return list.size(); }
  // Meant for a size no larger than the current one. A larger one would add empty strings, which
  // are not JSON values.
  static void truncate(List& list, std::size_t size) { list.resize(size); }

  // A name stored again keeps its place and takes the new value.
  static void set(Map& map, Object&& key, Object&& value) {
    // A linear scan keeps insertion order: storing a=1, b=2, a=3 gives a=3, b=2. The cost grows
    // with the number of keys already stored.
    for (auto& [existing, stored] : map) {
      if (existing == key) {
        stored = std::move(value);
        return;
      }
    }
    map.emplace_back(std::move(key), std::move(value));
  }
  static Object finish_map(Map&& map) {
    std::string out = "{";
    for (std::size_t i = 0; i < map.size(); ++i) out += (i == 0 ? "" : ",") + map[i].first + ":" + map[i].second;
    return out + "}";
  }
};
// A member that does not fit the concept is reported here instead of deep inside the FormBuilder
// templates.
static_assert(backend::FormTarget<JsonObjects>);

// Renders all calls into lines first and prints afterwards, so an exception during rendering
// leaves no partial list of calls in the output.
void print_calls(Output& output, const std::vector<FunctionCall>& calls) {
  JsonObjects objects;
  backend::FormBuilder<JsonObjects> builder(objects);
  JsonObjects::List lines;
  backend::add_calls(calls, builder, lines);
  for (const std::string& line : lines) {
    output.line() += line;
    output.end_line();
  }
}

void print_tokens(Output& output, std::string_view source) {
  using backend::logos_parser::Item;
  using backend::logos_parser::Lexer;
  using backend::logos_parser::TokenKind;
  Lexer lexer(source);
  for (;;) {
    const Item item = lexer.next();
    std::string& out = output.line();
    out += "{\"kind\":";
    if (item.is_end()) {
      out += "\"End\"";
    } else if (item.is_error()) {
      out += "\"Error\"";
    } else {
      const auto& token = item.token();
      append_json_string(out, backend::logos_parser::token_kind_name(token.kind()));
      // Only these four kinds carry a payload; for the others the line holds just the kind and the
      // span.
      switch (token.kind()) {
        case TokenKind::Bool: out += token.as_bool() ? ",\"payload\":true" : ",\"payload\":false"; break;
        case TokenKind::Number:
          out += ",\"payload\":";
          append_json_number(out, token.as_number());
          break;
        case TokenKind::String:
        case TokenKind::Identifier:
          out += ",\"payload\":";
          append_json_string(out, token.text());
          break;
        default: break;
      }
    }
    // The span belongs to the item last returned by next(), so it must be read before the loop
    // asks for another.
    out += ",\"start\":" + std::to_string(lexer.span().start) + ",\"end\":" + std::to_string(lexer.span().end) + "}";
    output.end_line();
    // Tested after printing, so the end item gets its own line. An error item does not stop the
    // loop.
    if (item.is_end()) return;
  }
}

void print_events(Output& output, std::string_view source) {
  // The sink is declared outside the inner block so that it outlives the ScopedSink that refers to
  // it. Leaving the block ends the capture before the records are printed.
  backend::log::CaptureSink sink;
  {
    const backend::log::ScopedSink installed(sink);
    (void)backend::logos_parser::parse_python(source);  // for its events
  }
  for (const backend::log::CaptureSink::Record& record : sink.records()) {
    std::string& out = output.line();
    out += "{\"level\":";
    append_json_string(out, backend::log::level_name(record.level));
    out += ",\"target\":";
    append_json_string(out, record.target);
    out += ",\"message\":";
    append_json_string(out, record.message);
    out += '}';
    output.end_line();
  }
}

void print_nom(Output& output, std::string_view source) {
  const backend::nom_parser::NomOutcome outcome = backend::nom_parser::parse_python_with_nom(source);
  // A parse error is a normal result of this mode: it goes to stdout as one JSON line, and the
  // exit status stays 0.
  if (outcome.has_error) {
    std::string& out = output.line();
    out += "{\"error\":";
    append_json_string(out, outcome.error);
    out += '}';
    output.end_line();
    return;
  }
  print_calls(output, outcome.calls);
}

bool read_source(const char* path, std::string& source) {
  const bool from_stdin = path == nullptr || std::string_view(path) == "-";
  // Binary mode keeps line endings unchanged on platforms that translate them, so token offsets
  // match the bytes of the file.
  std::FILE* file = from_stdin ? stdin : std::fopen(path, "rb");
  if (file == nullptr) return false;
  char buffer[1 << 16];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) source.append(buffer, count);
  // fread returns 0 both at the end and on failure, and only ferror tells them apart. It has to be
  // asked before fclose, after which the stream is no longer usable.
  const bool ok = std::ferror(file) == 0;
  if (!from_stdin) std::fclose(file);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  const std::string_view mode = argv[1];
  // Checked before any input is read, so a mistyped mode fails at once with status 2 instead of
  // waiting on standard input.
  if (mode != "tokens" && mode != "events" && mode != "logos" && mode != "nom") {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  std::string source;
  const char* path = argc == 3 ? argv[2] : nullptr;
  if (!read_source(path, source)) {
    std::fprintf(stderr, "quorvex-inspect: cannot read %s\n", path == nullptr ? "standard input" : path);
    return 1;
  }
  try {
    // Output lives inside the try block, so its destructor flushes before the handler writes the
    // message to stderr.
    Output output;
    if (mode == "tokens") print_tokens(output, source);
    if (mode == "events") print_events(output, source);
    if (mode == "logos") print_calls(output, backend::logos_parser::parse_python(source));
    if (mode == "nom") print_nom(output, source);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "quorvex-inspect: %s\n", failure.what());
    return 1;
  }
  return 0;
}
