// The JSON arguments of calls, written in the order of their text while a
// reading goes on. The text of the call being read can be sent out as it
// grows (streaming deltas: it only ever grows); once the call closes it gets
// its final form, in which a name or key written twice keeps its first place
// and takes its last value, as calls_as_json writes it.
//
//   a string          its decoded text as a JSON string
//   True, False, None true, false, null
//   an integer        (no point, no exponent) the integer it writes, any
//                     size, leading zeros dropped, -0 as 0
//   another number    the shortest digits that read back as the same double,
//                     written as a JSON float (with a point or an exponent,
//                     so that 2.0 stays a float); null when infinite
//   a list, a brace   an array, an object with its string keys
//   an identifier     true, false or null for exactly those words, else a
//                     JSON string of the name
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "key_order.h"

namespace backend {

class JsonWriter {
 public:
  // A call's arguments begin: its '(' has been read.
  void open_call();
  // An argument's value follows.
  void open_argument(std::string_view name);
  // A list or a brace literal opens where a value stands.
  void open_list();
  void open_object();
  // A key of the innermost brace literal; its value follows.
  void key(std::string_view text);

  // The relaxed dialect's literals whose kind what follows them decides: a
  // parenthesis (its one element, or a tuple) and a brace (a dict or a set).
  // One opens as a list and stays undecided until decide_list(),
  // decide_object() (a dict: its first key follows, or it closes empty) or
  // unwrap() (a parenthesis with one element and no comma: that element).
  // An element of a brace where a key may stand (begin_key_element) is
  // written as a value until drop_key_element() takes it out for its key()
  // or keep_key_element() keeps it as a set's. What is undecided is held
  // back: see settled().
  void open_undecided();
  void decide_list() noexcept;
  void decide_object() noexcept;
  void unwrap() noexcept;
  void begin_key_element() noexcept;
  void drop_key_element() noexcept;
  void keep_key_element() noexcept;

  // The scalars, where a value stands.
  void boolean(bool truth);
  void null();
  void number(double x);
  // The literal as written beside its double: integers keep their digits.
  void number_literal(std::string_view literal, double x);
  void string(std::string_view text);
  void identifier(std::string_view text);

  void close_list();
  void close_object();
  // The call closes: appends its final text to out.
  void close_call(std::string& out);
  // The call being read is dropped (its list failed).
  void drop_call() noexcept;

  [[nodiscard]] bool in_call() const noexcept { return !frames_.empty(); }
  // The text of the call being read as written so far, repeats included.
  [[nodiscard]] std::string_view text() const noexcept { return text_; }
  // How much of text() no later reading rewrites: all of it but from an
  // undecided literal or a brace element in key position on. Only that much
  // of it may be sent out.
  [[nodiscard]] std::size_t settled() const noexcept {
    return frames_.empty() || frames_.back().hold > text_.size() ? text_.size() : frames_.back().hold;
  }
  // What a value or key that begins here is preceded by: a comma, or nothing.
  [[nodiscard]] std::string_view separator() const noexcept;

  // Where a rewrite of JSON text stands between two pieces of it: inside a
  // string, and right after a backslash there.
  struct SpacingState {
    bool in_string = false;
    bool escaped = false;
  };
  // Appends compact JSON text as Python's json.dumps (with ensure_ascii off)
  // writes the same value: the separators ", " and ": ", a float's digits in
  // the form of Python's repr (1e+16 but 1000000000000000.0, 0.0001 but
  // 1e-05), and \b, \f for those controls. Pieces of one text rewritten in
  // turn with one state give the rewrite of the whole, when no piece ends
  // inside a number or an escape (a number is written whole, an escape too).
  static void append_python_spacing(std::string& out, std::string_view compact, SpacingState& state);
  // A finite double as Python's repr writes it.
  static void append_python_float(std::string& out, double x);

  // text as a JSON string: the quote, the backslash and control characters
  // escaped, everything else (UTF-8 included) as it stands.
  static void append_string(std::string& out, std::string_view text);
  // The same without the quotes around it.
  static void append_escaped(std::string& out, std::string_view text);
  // The JSON text of a scalar written on its own.
  static void append_number(std::string& out, double x);
  static void append_number_literal(std::string& out, std::string_view literal, double x);

 private:
  enum class Kind : std::uint8_t { Call, List, Object };

  // An open call, list or brace literal: how many elements it has so far and
  // where its entries (of a call or a brace) begin in entries_.
  struct Frame {
    Kind kind;
    std::size_t start;  // offset of its opening
    std::size_t count;
    std::size_t entries;
    bool awaiting_value;             // a key or name has been written, its value not yet
    bool undecided = false;          // opened by open_undecided, not decided yet
    std::size_t key_from = kNoHold;  // where its element in key position began
    std::size_t hold = kNoHold;      // where the text it holds back begins
  };
  static constexpr std::size_t kNoHold = static_cast<std::size_t>(-1);

  // A key or argument name and its value, as offsets into text_.
  struct Entry {
    std::size_t key_start;
    std::size_t key_end;
    std::size_t value_start;
    std::size_t value_end;
  };

  // An object (or the call's arguments) closed with a key written twice:
  // its final form keeps each key once.
  struct Repeated {
    std::size_t start;
    std::size_t end;
    std::vector<Entry> entries;
  };

  void rehold(std::size_t index) noexcept;
  void begin_value();
  void end_value() noexcept;
  void open(Kind kind, char opener);
  void close(char closer);
  void render(std::string& out, std::size_t from, std::size_t to, std::size_t& next) const;
  void render_repeated(std::string& out, const Repeated& object, std::size_t& next) const;

  std::string text_;
  std::vector<Frame> frames_;
  std::vector<Entry> entries_;  // of the open calls and braces, innermost last
  std::vector<Repeated> repeated_;
  std::vector<KeyPlace> places_;  // scratch of close()
};

}  // namespace backend
