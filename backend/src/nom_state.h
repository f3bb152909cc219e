// The incremental state of the combinator engine: one streamed reply, fed
// chunk by chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib.h"

namespace backend::nom_parser {

// The state of one streamed reply: the text received so far and every call
// reported so far. Each step reports the calls that a search of the whole text
// finds and that are not equal to one reported before the step; calls found in
// the same step are not compared with one another, and nothing reported is
// ever removed.
//
// Results are exactly those of searching the whole buffer on every step, but a
// step costs what its chunk adds: the search is kept suspended between steps.
// A candidate whose reading ran out of text stays open, its reader holding the
// constructs it is inside and the values built so far, and the next step goes
// on with it where it stopped; the search goes on from where it stopped
// looking for candidates. Reported calls are indexed by structural hash, so a
// step compares only the calls it found. All of this is derived from the two
// fields and could be rebuilt from them.
class NomParserState {
 public:
  NomParserState();
  ~NomParserState();
  NomParserState(NomParserState&&) noexcept;
  NomParserState& operator=(NomParserState&&) noexcept;
  NomParserState(const NomParserState&) = delete;
  NomParserState& operator=(const NomParserState&) = delete;

  // Appends chunk, searches, and returns a copy of every call reported since
  // creation or the last reset. Never fails on any text.
  [[nodiscard]] std::vector<FunctionCall> parse_incremental(std::string_view chunk);
  // The same step without the copy. Returns the calls this step reported,
  // the tail of parsed_functions(), valid until the next step or reset.
  [[nodiscard]] std::span<const FunctionCall> feed(std::string_view chunk);
  // Back to empty, releasing the old contents.
  void reset() noexcept;

  [[nodiscard]] std::vector<FunctionCall> get_parsed_functions() const { return parsed_functions_; }
  const std::vector<FunctionCall>& parsed_functions() const noexcept { return parsed_functions_; }
  [[nodiscard]] const std::string& buffer() const noexcept { return buffer_; }
  // Where the reported call at `index` of parsed_functions() was read in
  // buffer(): from its name to past its closing parenthesis.
  struct CallSpan {
    std::size_t start = 0;
    std::size_t end = 0;
  };
  [[nodiscard]] CallSpan call_span(std::size_t index) const noexcept { return spans_[index]; }

  // The offset before which more text can change nothing: the start of the
  // first candidate still open, or, with none open, where a start marker cut
  // short by the end of the text begins (the end when there is none).
  [[nodiscard]] std::size_t settled() const noexcept;

  // The message text: the part of the text not taken before that lies before
  // the settled offset and outside every call list read with a call, in
  // order. With `final` the reply is over: everything not taken before that
  // lies outside those lists, an unfinished candidate included. Appended to
  // out; costs what it appends. Taking it is a second call, so that a caller
  // that fails to pass the text on loses nothing.
  void peek_text(std::string& out, bool final = false) const;
  void take_text(bool final = false) noexcept;

 private:
  class Search;

  std::string buffer_;
  std::vector<FunctionCall> parsed_functions_;
  std::vector<CallSpan> spans_;  // of parsed_functions_, one each
  std::unordered_multimap<std::uint64_t, std::size_t> reported_;
  std::size_t taken_ = 0;  // the message text before this has been taken
  std::unique_ptr<Search> search_;
};

[[nodiscard]] inline std::vector<FunctionCall> parse_incremental(NomParserState& state, std::string_view chunk) {
  return state.parse_incremental(chunk);
}
inline void reset(NomParserState& state) noexcept { state.reset(); }
[[nodiscard]] inline std::vector<FunctionCall> get_parsed_functions(const NomParserState& state) {
  return state.get_parsed_functions();
}

}  // namespace backend::nom_parser
