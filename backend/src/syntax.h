// What the combinator engine reads: its dialect and the marker tokens around
// a call list.
//
// The grammar dialect ("nom") reads the strict call grammar. The relaxed
// dialect reads on top of it the forms of Python's literal syntax that models
// write and serving stacks read (every escape of a Python string, triple-
// quoted and raw strings, dotted and hyphenated function names, tuples and
// sets, Python's number forms, keys that are numbers, True, False or None,
// trailing commas, ** of a dict literal), calls without brackets between the
// markers, and skips a candidate that fails to where its brackets balance. On
// a reply in the grammar both give the same.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "markers.h"

namespace backend {

enum class Dialect : std::uint8_t { Nom, Relaxed };

// The texts of the markers are borrowed, as Markers' are.
struct Syntax {
  Dialect dialect = Dialect::Nom;
  Markers markers{};
};

// Why a pair of markers cannot be read, or null when it can.
//
// - An empty marker would stand everywhere.
// - A start marker that begins with '[' would make the marked form and the
//   bare form start alike: the reader tells them apart by the first
//   character, and the search takes each '[' for a bare list.
// - White space at either end of a marker would blur where a span's marker
//   begins or ends: spans take in markers across white space, and the marked
//   forms read white space beside the markers where a reply may hold it, so a
//   marker needs none of its own.
inline const char* marker_problem(const Markers& markers) noexcept {
  if (markers.start.empty() || markers.end.empty()) return "markers must hold two texts that are not empty";
  if (markers.start.front() == '[') return "the start marker must not begin with '['";
  for (const std::string_view marker : {markers.start, markers.end}) {
    if (is_grammar_space(marker.front()) || is_grammar_space(marker.back())) {
      return "markers must not begin or end with white space";
    }
  }
  return nullptr;
}

// A syntax that owns its marker texts, for a reading that outlives the texts
// it was given. Not movable: the views of syntax() point into it.
class OwnedSyntax {
 public:
  explicit OwnedSyntax(const Syntax& syntax)
      : start_(syntax.markers.start), end_(syntax.markers.end), dialect_(syntax.dialect) {}
  OwnedSyntax(const OwnedSyntax&) = delete;
  OwnedSyntax& operator=(const OwnedSyntax&) = delete;

  [[nodiscard]] Syntax syntax() const noexcept { return Syntax{dialect_, Markers{start_, end_}}; }

 private:
  std::string start_;
  std::string end_;
  Dialect dialect_;
};

}  // namespace backend
