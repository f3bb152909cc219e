// The marker tokens around a call list, matched byte for byte by both
// engines, and the marker tokens that belong to a call list read bare.
#pragma once

#include <cstddef>
#include <string_view>

namespace backend {

inline constexpr std::string_view kStartMarker = "<|python_start|>";
inline constexpr std::string_view kEndMarker = "<|python_end|>";

// The pair of marker tokens the combinator engine reads around a call list.
// The texts are borrowed: they must outlive every reading that uses them.
struct Markers {
  std::string_view start = kStartMarker;
  std::string_view end = kEndMarker;
};

inline constexpr Markers kPythonMarkers{};

// The grammar's white space: space, tab, line feed, carriage return.
constexpr bool is_grammar_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A call list read at `start` takes in a start marker that only white space
// separates from it: the marked form failed there (white space after the
// marker, or no end marker after the list), and the list was read bare. The
// start of its span, not before `floor` (where the text before it ends).
inline std::size_t marked_span_start(std::string_view text, std::size_t start, std::size_t floor,
                                     const Markers& markers = kPythonMarkers) noexcept {
  const std::string_view marker = markers.start;
  if (text.substr(start).starts_with(marker)) return start;  // read in the marked form
  std::size_t p = start;
  while (p > floor && is_grammar_space(text[p - 1])) --p;
  if (p - floor >= marker.size() && text.substr(p - marker.size(), marker.size()) == marker) {
    return p - marker.size();
  }
  return start;
}

// The end of a call list's span, which takes in an end marker after white
// space only. `from` is where to look on (the list's end, or where an earlier
// look stopped: white space only lies between). Undecided while the text ends
// in white space or in a part of the end marker and more may come.
struct SpanEnd {
  bool decided = true;
  std::size_t end = 0;   // the span's end, once decided
  std::size_t from = 0;  // where to look on, while undecided
};

inline SpanEnd marked_span_end(std::string_view text, std::size_t end, std::size_t from, bool final,
                               const Markers& markers = kPythonMarkers) noexcept {
  const std::string_view marker = markers.end;
  if (text.substr(0, end).ends_with(marker)) return {true, end, end};  // read in the marked form
  std::size_t p = from;
  while (p < text.size() && is_grammar_space(text[p])) ++p;
  const std::string_view rest = text.substr(p);
  if (rest.starts_with(marker)) return {true, p + marker.size(), p};
  if (!final && marker.starts_with(rest)) return {false, end, p};
  return {true, end, p};
}

}  // namespace backend
