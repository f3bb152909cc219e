// The JSON writer: values in the order of the text, separators written when
// the next value begins, and the final form of a call rebuilt only where a
// key was written twice.
#include "json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "byte_scan.h"
#include "key_order.h"

namespace backend {

namespace {

// Writes the escape of a byte that a JSON string cannot hold as it is.
char* escape(char* o, unsigned char byte) noexcept {
  static constexpr char kHex[] = "0123456789abcdef";
  *o++ = '\\';
  switch (byte) {
    case '"': *o++ = '"'; break;
    case '\\': *o++ = '\\'; break;
    case '\n': *o++ = 'n'; break;
    case '\r': *o++ = 'r'; break;
    case '\t': *o++ = 't'; break;
    default:
      *o++ = 'u';
      *o++ = '0';
      *o++ = '0';
      *o++ = kHex[byte >> 4];
      *o++ = kHex[byte & 0xF];
  }
  return o;
}

}  // namespace

// Written a block at a time, each block copied before it is tested: the room
// past the written bytes always takes a block and an escape.
void JsonWriter::append_string(std::string& out, std::string_view text) {
  out += '"';
  append_escaped(out, text);
  out += '"';
}

void JsonWriter::append_escaped(std::string& out, std::string_view text) {
  using byte_scan::Block;
  constexpr std::size_t kRoom = 2 * Block::kWidth;
  if (text.size() < kRoom) {
    // A few bytes (a stream's next piece): copied in runs between escapes.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
      out.append(text.data() + run, i - run);
      char escaped[6];
      out.append(escaped, static_cast<std::size_t>(escape(escaped, byte) - escaped));
      run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
    return;
  }
  std::size_t at = out.size();
  out.resize(at + text.size() + 2 * kRoom);
  char* base = out.data();
  char* o = base + at;
  char* limit = base + out.size() - kRoom;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    if (o >= limit) {
      at = static_cast<std::size_t>(o - base);
      out.resize(2 * out.size());
      base = out.data();
      o = base + at;
      limit = base + out.size() - kRoom;
    }
    if (end - p >= static_cast<std::ptrdiff_t>(Block::kWidth)) {
      Block::copy(o, p);
      const Block::Marks marks = Block::json_special(p);
      if (marks == 0) {
        o += Block::kWidth;
        p += Block::kWidth;
        continue;
      }
      const std::size_t plain = Block::first(marks);
      o += plain;
      p += plain;
    } else if (static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\') {
      *o++ = *p++;
      continue;
    }
    o = escape(o, static_cast<unsigned char>(*p++));
  }
  out.resize(static_cast<std::size_t>(o - base));
}

void JsonWriter::append_number(std::string& out, double x) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  char digits[32];
  const auto result = std::to_chars(digits, digits + sizeof digits, x);
  const std::string_view written(digits, static_cast<std::size_t>(result.ptr - digits));
  out += written;
  if (written.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void JsonWriter::append_number_literal(std::string& out, std::string_view literal, double x) {
  if (literal.find_first_of(".eE") != std::string_view::npos) {
    append_number(out, x);
    return;
  }
  const bool negative = !literal.empty() && literal.front() == '-';
  std::string_view digits = literal.substr(negative ? 1 : 0);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (digits != "0" && negative) out += '-';
  out += digits;
}

void JsonWriter::append_python_float(std::string& out, double x) {
  // The shortest digits, as [-]d[.ddd]e[+-]xx.
  char buffer[40];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific);
  const std::string_view written(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = written.find('e');
  std::string_view mantissa = written.substr(0, e);
  const bool negative = !mantissa.empty() && mantissa.front() == '-';
  if (negative) mantissa.remove_prefix(1);
  char digits[24];
  std::size_t count = 0;
  for (const char c : mantissa) {
    if (c != '.') digits[count++] = c;
  }
  int exponent = 0;
  std::from_chars(written.data() + e + (written[e + 1] == '+' ? 2 : 1), written.data() + written.size(), exponent);
  if (negative) out += '-';
  const std::string_view shown(digits, count);
  if (exponent >= -4 && exponent < 16) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += shown;
    } else {
      const auto whole = static_cast<std::size_t>(exponent) + 1;
      out += shown.substr(0, whole);
      if (whole > count) out.append(whole - count, '0');
      out += '.';
      out += whole < count ? shown.substr(whole) : std::string_view("0");
    }
    return;
  }
  out += shown.front();
  if (count > 1) {
    out += '.';
    out += shown.substr(1);
  }
  out += exponent < 0 ? "e-" : "e+";
  const int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude < 10) out += '0';
  out += std::to_string(magnitude);
}

void JsonWriter::append_python_spacing(std::string& out, std::string_view compact, SpacingState& state) {
  std::size_t copied = 0;
  auto flush = [&](std::size_t to) {
    out.append(compact, copied, to - copied);
    copied = to;
  };
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (state.in_string) {
      if (state.escaped) {
        state.escaped = false;
        // \u0008 and \u000c, which json.dumps writes short.
        const std::string_view rest = compact.substr(i);
        if (rest.starts_with("u0008") || rest.starts_with("u000c")) {
          flush(i);
          out += rest[4] == '8' ? 'b' : 'f';
          copied = i + 5;
          i += 4;
        }
      } else if (c == '\\') {
        state.escaped = true;
      } else if (c == '"') {
        state.in_string = false;
      }
    } else if (c == '"') {
      state.in_string = true;
    } else if (c == ',' || c == ':') {
      flush(i + 1);
      out += ' ';
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t end = i;
      bool is_float = false;
      while (end < compact.size() &&
             (std::string_view("0123456789+-.eE").find(compact[end]) != std::string_view::npos)) {
        is_float = is_float || compact[end] == '.' || compact[end] == 'e' || compact[end] == 'E';
        ++end;
      }
      if (is_float) {
        double x = 0;
        const auto parsed = std::from_chars(compact.data() + i, compact.data() + end, x);
        if (parsed.ec == std::errc() && parsed.ptr == compact.data() + end && std::isfinite(x)) {
          flush(i);
          append_python_float(out, x);
          copied = end;
        }
      }
      i = end - 1;
    }
  }
  flush(compact.size());
}

std::string_view JsonWriter::separator() const noexcept {
  if (frames_.empty()) return {};
  const Frame& top = frames_.back();
  const bool after_element = top.kind == Kind::List || !top.awaiting_value;
  return after_element && top.count != 0 ? std::string_view(",") : std::string_view();
}

void JsonWriter::begin_value() {
  Frame& top = frames_.back();
  if (top.kind != Kind::List) return;  // a key or a name stands before it
  if (top.count++ != 0) text_ += ',';
}

void JsonWriter::end_value() noexcept {
  Frame& top = frames_.back();
  // Not after a key: an element in key position, which becomes a key.
  if (top.kind == Kind::List || !top.awaiting_value) return;
  entries_.back().value_end = text_.size();
  top.awaiting_value = false;
}

void JsonWriter::open_call() {
  text_.clear();
  repeated_.clear();
  entries_.clear();
  frames_.clear();
  frames_.push_back(Frame{Kind::Call, 0, 0, 0, false});
  text_ += '{';
}

void JsonWriter::open_argument(std::string_view name) { key(name); }

void JsonWriter::key(std::string_view text) {
  Frame& top = frames_.back();
  if (top.count++ != 0) text_ += ',';
  Entry& entry = entries_.emplace_back();
  entry.key_start = text_.size();
  append_string(text_, text);
  entry.key_end = text_.size();
  text_ += ':';
  entry.value_start = text_.size();
  entry.value_end = entry.value_start;
  top.awaiting_value = true;
}

void JsonWriter::open(Kind kind, char opener) {
  begin_value();
  const std::size_t hold = frames_.back().hold;
  Frame& frame = frames_.emplace_back(Frame{kind, text_.size(), 0, entries_.size(), false});
  frame.hold = hold;
  text_ += opener;
}

// The frame at `index` holds back what the frame outside it holds, and from
// its opening while undecided, from its element in key position while there
// is one.
void JsonWriter::rehold(std::size_t index) noexcept {
  Frame& frame = frames_[index];
  frame.hold = index == 0 ? kNoHold : frames_[index - 1].hold;
  if (frame.undecided) frame.hold = std::min(frame.hold, frame.start);
  if (frame.key_from != kNoHold) frame.hold = std::min(frame.hold, frame.key_from);
}

void JsonWriter::open_undecided() {
  open(Kind::List, '[');
  frames_.back().undecided = true;
  rehold(frames_.size() - 1);
}

void JsonWriter::decide_list() noexcept {
  frames_.back().undecided = false;
  rehold(frames_.size() - 1);
}

void JsonWriter::decide_object() noexcept {
  Frame& top = frames_.back();
  if (!top.undecided) return;
  // Its first element, a key, has been taken out again: it holds none yet.
  text_[top.start] = '{';
  top.kind = Kind::Object;
  top.count = 0;
  top.undecided = false;
  rehold(frames_.size() - 1);
}

// The parenthesis' opening goes: its one element stands in its place, and
// every offset past the opening moves back by one. Only offsets inside it
// lie there, those of braces it holds that wrote a key twice among them.
void JsonWriter::unwrap() noexcept {
  const std::size_t start = frames_.back().start;
  text_.erase(start, 1);
  auto shift = [start](std::size_t& offset) {
    if (offset > start && offset != kNoHold) --offset;
  };
  for (Entry& entry : entries_) {
    shift(entry.key_start);
    shift(entry.key_end);
    shift(entry.value_start);
    shift(entry.value_end);
  }
  for (Repeated& object : repeated_) {
    shift(object.start);
    shift(object.end);
    for (Entry& entry : object.entries) {
      shift(entry.key_start);
      shift(entry.key_end);
      shift(entry.value_start);
      shift(entry.value_end);
    }
  }
  frames_.pop_back();
  if (!frames_.empty()) end_value();
}

void JsonWriter::begin_key_element() noexcept {
  frames_.back().key_from = text_.size();
  rehold(frames_.size() - 1);
}

void JsonWriter::drop_key_element() noexcept {
  Frame& top = frames_.back();
  if (top.key_from == kNoHold) return;
  text_.resize(top.key_from);
  top.key_from = kNoHold;
  rehold(frames_.size() - 1);
}

void JsonWriter::keep_key_element() noexcept {
  frames_.back().key_from = kNoHold;
  rehold(frames_.size() - 1);
}

void JsonWriter::open_list() { open(Kind::List, '['); }
void JsonWriter::open_object() { open(Kind::Object, '{'); }

void JsonWriter::boolean(bool truth) {
  begin_value();
  text_ += truth ? "true" : "false";
  end_value();
}

void JsonWriter::null() {
  begin_value();
  text_ += "null";
  end_value();
}

void JsonWriter::number(double x) {
  begin_value();
  append_number(text_, x);
  end_value();
}

void JsonWriter::number_literal(std::string_view literal, double x) {
  begin_value();
  append_number_literal(text_, literal, x);
  end_value();
}

void JsonWriter::string(std::string_view text) {
  begin_value();
  append_string(text_, text);
  end_value();
}

void JsonWriter::identifier(std::string_view text) {
  begin_value();
  if (text == "true" || text == "false" || text == "null") {
    text_ += text;
  } else {
    append_string(text_, text);
  }
  end_value();
}

// Closes the innermost list, brace or call; a brace or call that wrote a key
// twice is kept for the final form.
void JsonWriter::close(char closer) {
  const Frame frame = frames_.back();
  text_ += closer;
  if (frame.kind != Kind::List) {
    const auto first = entries_.begin() + static_cast<std::ptrdiff_t>(frame.entries);
    const std::size_t count = entries_.size() - frame.entries;
    auto key_of = [&](const Entry& e) { return std::string_view(text_).substr(e.key_start, e.key_end - e.key_start); };
    bool repeats = false;
    if (count >= 2) {
      key_places(
          count, [&](std::size_t i) { return key_of(first[static_cast<std::ptrdiff_t>(i)]); }, places_);
      repeats = places_.size() != count;
    }
    if (repeats) repeated_.push_back(Repeated{frame.start, text_.size(), std::vector<Entry>(first, entries_.end())});
    entries_.erase(first, entries_.end());
  }
  frames_.pop_back();
  if (!frames_.empty()) end_value();
}

void JsonWriter::close_list() { close(']'); }
void JsonWriter::close_object() { close('}'); }

void JsonWriter::close_call(std::string& out) {
  close('}');
  if (repeated_.empty()) {
    out += text_;
    return;
  }
  std::sort(repeated_.begin(), repeated_.end(), [](const Repeated& a, const Repeated& b) { return a.start < b.start; });
  std::size_t next = 0;
  render(out, 0, text_.size(), next);
}

void JsonWriter::drop_call() noexcept {
  frames_.clear();
  entries_.clear();
  repeated_.clear();
  text_.clear();
}

// The final form of text_[from, to): as written, but for the objects with a
// repeated key in it, from repeated_[next] on (sorted by start).
void JsonWriter::render(std::string& out, std::size_t from, std::size_t to, std::size_t& next) const {
  std::size_t position = from;
  while (next < repeated_.size() && repeated_[next].start < to) {
    const Repeated& object = repeated_[next];
    out.append(text_, position, object.start - position);
    render_repeated(out, object, next);
    position = object.end;
  }
  out.append(text_, position, to - position);
}

// An object with a repeated key: each key once, in the place it was first
// written, with the value it was last given. Its values may hold objects with
// repeated keys of their own, which follow it in repeated_; `next` ends past
// all of them. The recursion is bounded by the nesting of the values.
void JsonWriter::render_repeated(std::string& out, const Repeated& object, std::size_t& next) const {
  const std::string_view text(text_);
  auto key_of = [&](const Entry& e) { return text.substr(e.key_start, e.key_end - e.key_start); };
  const auto by_start = [](const Repeated& r, std::size_t at) { return r.start < at; };
  std::vector<KeyPlace> kept;
  key_places(
      object.entries.size(), [&](std::size_t i) { return key_of(object.entries[i]); }, kept);
  out += text[object.start];  // '{'
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (k != 0) out += ',';
    out += key_of(object.entries[kept[k].first]);
    out += ':';
    const Entry& value = object.entries[kept[k].last];
    std::size_t inner = static_cast<std::size_t>(
        std::lower_bound(repeated_.begin(), repeated_.end(), value.value_start, by_start) - repeated_.begin());
    render(out, value.value_start, value.value_end, inner);
  }
  out += '}';
  next = static_cast<std::size_t>(std::lower_bound(repeated_.begin(), repeated_.end(), object.end, by_start) -
                                  repeated_.begin());
}

}  // namespace backend
