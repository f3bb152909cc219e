// The streaming state fed a text in chunks that the input itself chooses.
//
// The state keeps an index and a settled offset beside its two fields, so
// every step is compared with the plain algorithm, which has only the two
// fields: append the chunk, search the whole buffer, append each call found
// that is not equal to one reported before the step. On top of that the
// reported list only grows, an empty chunk changes nothing, and after a reset
// the state behaves as a new one.
//
// The settled offset also makes progress: it leaves unsettled only what more
// text could change, a candidate whose reading reached the end or a start
// marker cut short by the end. Without that every step would search all the
// text since the last candidate again, and a long stream would take time
// growing with the square of its length.
//
// Input: one byte that shapes the chunks, then the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "lib.h"
#include "nom_parser.h"

using backend::FunctionCall;
namespace nom = backend::nom_parser;

namespace {

// The two fields and the algorithm the state's results are defined by.
struct PlainState {
  std::string buffer;
  std::vector<FunctionCall> parsed_functions;

  void parse_incremental(std::string_view chunk) {
    buffer.append(chunk);
    const std::size_t reported_before = parsed_functions.size();
    for (FunctionCall& call : nom::parse_python_with_surrounding_text(buffer)) {
      bool seen = false;
      for (std::size_t i = 0; i < reported_before && !seen; ++i) seen = parsed_functions[i] == call;
      if (!seen) parsed_functions.push_back(std::move(call));
    }
  }
};

// Chunk lengths from 0 to `longest`, drawn from a generator seeded by the
// input, so the same input always gives the same cuts, a character's bytes
// included (the state takes bytes; cuts inside a character must not matter).
class Cutter {
 public:
  Cutter(std::uint8_t shape, std::string_view text) noexcept
      : state_(0x9E3779B97F4A7C15ULL ^ (shape * 0x100000001B3ULL) ^ text.size()),
        longest_(shape & 0x80 ? 1u + (shape & 0x3Fu) : 1u + (shape & 0x07u)) {}

  std::size_t next() noexcept {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<std::size_t>(state_ % (longest_ + 1));
  }

 private:
  std::uint64_t state_;
  std::uint64_t longest_;
};

// Feeds text in chunks to both states and compares them after every step.
void stream(nom::NomParserState& state, std::string_view text, Cutter& cutter, bool copies) {
  PlainState plain;
  std::vector<FunctionCall> previous;
  std::size_t pos = 0;
  for (std::size_t steps = 0; pos < text.size() || steps == 0; ++steps) {
    const std::size_t length = std::min(cutter.next(), text.size() - pos);
    const std::string_view chunk = text.substr(pos, length);
    pos += length;

    std::vector<FunctionCall> result;
    if (copies) {
      result = state.parse_incremental(chunk);
    } else {
      state.feed(chunk);
      result = state.get_parsed_functions();
    }
    plain.parse_incremental(chunk);

    QV_CHECK(state.buffer() == plain.buffer);
    QV_CHECK(result == plain.parsed_functions);
    QV_CHECK(state.parsed_functions() == result);
    QV_CHECK(result.size() >= previous.size());
    for (std::size_t i = 0; i < previous.size(); ++i) QV_CHECK(result[i] == previous[i]);
    if (chunk.empty()) QV_CHECK(result.size() == previous.size());
    previous = std::move(result);
  }
}

// What search_call_lists leaves unsettled in text: nothing, a candidate, or
// fewer bytes than a start marker.
void check_progress(std::string_view text) {
  std::vector<FunctionCall> calls;
  const std::size_t settled = nom::search_call_lists(text, 0, calls);
  QV_CHECK(settled <= text.size());
  const std::string_view rest = text.substr(settled);
  QV_CHECK(rest.size() < nom::kStartMarker.size() || rest.front() == '[' || rest.starts_with(nom::kStartMarker));
  QV_CHECK(calls == nom::parse_python_with_surrounding_text(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = qv_fuzz::as_text(data + 1, size - 1);
  Cutter cutter(data[0], text);
  check_progress(text);

  nom::NomParserState state;
  stream(state, text, cutter, true);

  state.reset();
  QV_CHECK(state.buffer().empty() && state.parsed_functions().empty());
  // The same text again, cut differently, through the other entry.
  stream(state, text, cutter, false);

  // One chunk: exactly one search of the whole text.
  state.reset();
  const std::vector<FunctionCall> whole = state.parse_incremental(text);
  QV_CHECK(whole == nom::parse_python_with_surrounding_text(text));
  return 0;
}
