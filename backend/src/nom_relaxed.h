// What the relaxed dialect reads beside the grammar and that does not depend
// on what the reader builds: the text of a Python number literal in the
// grammar's form, the text json.dumps gives a key that is not a string, and
// where the search goes on after a candidate that failed. Compiled once,
// beside the reader's includers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace backend::nom_parser::grammar {

// The forms of a Python number literal: a decimal integer, a float, an
// integer in base 16, 8 or 2.
enum class NumberForm : std::uint8_t { Decimal, Float, Hex, Octal, Binary };

// The most decimal digits an integer in base 16, 8 or 2 is read to: Python's
// default limit of int-to-str conversion, past which json.dumps refuses the
// integer. It bounds the conversion, which costs the square of the digits.
inline constexpr std::size_t kMaxIntegerDigits = 4300;

// The form of a literal that the relaxed reading matched.
[[nodiscard]] NumberForm number_form(std::string_view literal) noexcept;

// A Python number literal (an optional sign, underscores between digits, a
// base prefix; as the relaxed reading matched it) in the grammar's form
// `-?D+(.D+)?([eE][+-]?D+)?`: integers as decimal digits, floats with a digit
// on both sides of their point. The text is `literal` itself where it is in
// that form already, otherwise written into scratch. False when it cannot be
// read: an integer in another base past kMaxIntegerDigits decimal digits.
[[nodiscard]] bool grammar_number_text(std::string_view literal, NumberForm form, std::string& scratch,
                                       std::string_view& out);

// The text json.dumps gives a dict key that is a number in the grammar's form
// (its double x): an integer's decimal digits (no leading zeros, -0 as 0), a
// float as Python's repr writes it, "Infinity" or "-Infinity".
void append_number_key(std::string& out, std::string_view number, double x);

// Where the search of the relaxed dialect goes on after a candidate that
// failed. A call list ('[') is skipped to right after the bracket that
// balances it: brackets of the three kinds count alike, and those inside
// Python strings (of either quote, triple-quoted ones included) do not count.
// Where the brackets never balance, the search goes one byte on, as the
// grammar's search goes, and the scan that went to the end of the text then
// answers for the lists inside the skipped one: a '[' it saw outside strings
// is skipped to its own balance, one it saw inside a string one byte on. So
// the text is scanned once, however the lists nest.
//
// A marked candidate whose calls without brackets failed is skipped to right
// after the first end marker from its calls on. Each answer may wait for more
// text (kUndecided) while the text may still balance the list or bring the
// marker; `final` says it will not.
class FailureSkip {
 public:
  static constexpr std::size_t kUndecided = std::string_view::npos;

  // After the call list at `at` failed (text[at] is '['). Called again with
  // the text grown, while undecided.
  std::size_t after_list(std::string_view text, std::size_t at, bool final);
  // After the marked candidate at `at` failed in its calls without brackets,
  // which begin at `body`.
  std::size_t after_body(std::string_view text, std::size_t at, std::size_t body, std::string_view end_marker,
                         bool final);

  // Forgets every scan, releasing what it holds.
  void clear() noexcept;

 private:
  enum class Quotes : std::uint8_t { Out, In, InTriple };

  // A '[' seen outside strings, and where it balances (npos: not yet).
  struct Bracket {
    std::size_t at;
    std::size_t balanced;
  };

  void start(std::size_t at);
  bool scan(std::string_view text);
  std::size_t answered(std::size_t at) noexcept;

  // The scan of the list at origin_: how far it got, in what state.
  std::size_t origin_ = std::string_view::npos;
  std::size_t scanned_ = 0;
  std::size_t depth_ = 0;
  std::size_t balanced_ = 0;  // where the origin balances, once scan() says so
  Quotes quotes_ = Quotes::Out;
  char quote_ = '"';
  bool escaped_ = false;
  bool complete_ = false;  // the scan reached the end of the whole text: it answers for the lists after origin_
  // A bracket of brackets_ not balanced yet, and the depth it opened.
  struct Open {
    std::size_t index;
    std::size_t depth;
  };

  std::vector<Bracket> brackets_;
  std::vector<Open> open_;  // innermost last
  std::size_t cursor_ = 0;  // where answered() looks on in brackets_

  // The search for end markers: none in [marker_from_, marker_searched_)
  // before marker_found_ (npos: none found up to marker_searched_).
  std::size_t marker_from_ = 0;
  std::size_t marker_searched_ = 0;
  std::size_t marker_found_ = std::string_view::npos;
};

}  // namespace backend::nom_parser::grammar
