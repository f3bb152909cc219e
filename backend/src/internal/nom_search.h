// The search for call lists in a reply, and the engine entry behind
// parse_tools(source, "nom").
#pragma once

#include <cstddef>
#include <string_view>

#include "internal/builder.h"
#include "internal/byte_scan.h"
#include "internal/markers.h"
#include "internal/nom_failure.h"
#include "internal/nom_reader.h"

namespace backend::nom_parser::grammar {

// The search of text for call lists: every '[' and start marker is a
// candidate, read by the reader begun there; a read list is skipped whole,
// a failed one from its next byte on.
//
// The first offset at or after `from` where a start marker may begin once
// more text is appended: the tail of the text that is a proper prefix of the
// marker. text.size() when there is none.
inline std::size_t cut_marker_start(std::string_view text, std::size_t from) noexcept {
  const std::size_t size = text.size();
  std::size_t p = size > kStartMarker.size() - 1 ? size - (kStartMarker.size() - 1) : 0;
  if (p < from) p = from;
  for (; p < size; ++p) {
    if (text[p] == '<' && kStartMarker.starts_with(text.substr(p))) return p;
  }
  return size;
}

// Finds the candidates of a search: the next '[' or whole start marker at or
// after a position. Each is found once and kept until the search passes it,
// so that no candidate makes the search scan the rest of the text again. The
// text must stay the same for the finder's lifetime.
class CandidateFinder {
 public:
  static constexpr std::size_t kNone = std::string_view::npos;

  std::size_t next(std::string_view text, std::size_t position) noexcept {
    const std::size_t bracket = brackets_.from(text, position);
    if (!marker_known_ || (marker_ != kNone && marker_ < position)) {
      marker_ = text.find(kStartMarker, position);
      marker_known_ = true;
    }
    if (bracket < text.size() && bracket < marker_) return bracket;
    return marker_;
  }

 private:
  byte_scan::NextOf<'['> brackets_;
  std::size_t marker_ = kNone;
  bool marker_known_ = false;
};

// The one-shot search over the whole text, appending the calls of every
// list read to `calls`. After each list read, on_list(start, end, before) is
// told its span [start, end) and how many calls `calls` held before it.
// With `complete` false the text is a reply received so far: a candidate
// whose reading needs more text ends the search, as it blocks a stream's.
template <GrammarBuilder Builder, class OnList>
void search(std::string_view text, Builder& builder, typename Builder::Calls& calls, OnList&& on_list,
            bool complete = true) {
  Reader<Builder> reader(builder);
  CandidateFinder finder;
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t candidate = finder.next(text, position);
    if (candidate == CandidateFinder::kNone) break;
    const std::size_t before = builder.size(calls);
    reader.begin(Rule::PythonNom, candidate, &calls);
    const Status status = reader.run(text, complete);
    if (status == Status::NeedMore) break;
    if (status == Status::Done) {
      position = reader.end();
      on_list(candidate, position, before);
    } else {
      position = candidate + 1;
    }
  }
}

template <GrammarBuilder Builder>
void search(std::string_view text, Builder& builder, typename Builder::Calls& calls) {
  search(text, builder, calls, [](std::size_t, std::size_t, std::size_t) {});
}

// Where the engine's reading failed, as the error text renders it.
struct EntryFailure {
  ErrorKind code = ErrorKind::Char;
  std::size_t at = 0;  // byte offset of the failure's input
};

// What the engine entry gives besides the calls: nothing, or the failure of
// the reading at the start of the text.
struct EntryOutcome {
  bool failed = false;
  EntryFailure failure;
};

// The engine entry: the calls of the search over the whole text; when it
// finds none, the reading of a call list at the first character, which gives
// no call either (an empty list there) or the failure that is the engine's
// error.
template <GrammarBuilder Builder>
[[nodiscard]] EntryOutcome parse(std::string_view text, Builder& builder, typename Builder::Calls& calls) {
  search(text, builder, calls);
  if (builder.size(calls) > 0) return {};
  Reader<Builder> reader(builder);
  reader.begin(Rule::PythonNom, 0, &calls);
  if (reader.run(text, true) == Status::Done) return {};
  return {true, {reader.failure_code(), reader.failure_at()}};
}

}  // namespace backend::nom_parser::grammar
