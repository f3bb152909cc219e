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
// text could change, a candidate whose reading ran out of text or a start
// marker cut short by the end, and it never moves back. feed() returns
// exactly the calls the step added. The message text taken after every step
// is a beginning of the message text of the whole reply (the text outside
// the call lists that find_call_lists gives), and all of it at the end.
//
// Input: one byte that shapes the chunks, then the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "lib.h"
#include "nom_parser.h"
#include "nom_state.h"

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

// What the state leaves unsettled after a step: nothing, a candidate still
// open, or a start marker cut short by the end of the text.
void check_settled(const nom::NomParserState& state) {
  const std::string& text = state.buffer();
  const std::size_t settled = state.settled();
  QV_CHECK(settled <= text.size());
  const std::string_view rest = std::string_view(text).substr(settled);
  QV_CHECK(rest.empty() || rest.front() == '[' || rest.starts_with(nom::kStartMarker) ||
           (rest.size() < nom::kStartMarker.size() && nom::kStartMarker.starts_with(rest)));
}

// Feeds text in chunks to both states and compares them after every step.
// The reply with the call lists read with a call cut out.
std::string message_text(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  for (const nom::CallList& list : nom::find_call_lists(text)) {
    QV_CHECK(from <= list.start && list.start < list.end && list.end <= text.size() && !list.calls.empty());
    out.append(text.substr(from, list.start - from));
    from = list.end;
  }
  out.append(text.substr(from));
  return out;
}

void stream(nom::NomParserState& state, std::string_view text, Cutter& cutter, bool copies) {
  PlainState plain;
  std::vector<FunctionCall> previous;
  const std::string message = message_text(text);
  std::string taken;
  std::size_t pos = 0;
  for (std::size_t steps = 0; pos < text.size() || steps == 0; ++steps) {
    const std::size_t length = std::min(cutter.next(), text.size() - pos);
    const std::string_view chunk = text.substr(pos, length);
    pos += length;

    const std::size_t settled_before = state.settled();
    std::vector<FunctionCall> result;
    if (copies) {
      result = state.parse_incremental(chunk);
    } else {
      const std::span<const FunctionCall> added = state.feed(chunk);
      result = state.get_parsed_functions();
      QV_CHECK(added.size() <= result.size());
      QV_CHECK(std::equal(added.begin(), added.end(), result.end() - static_cast<std::ptrdiff_t>(added.size())));
      QV_CHECK(result.size() - added.size() == previous.size());
    }
    plain.parse_incremental(chunk);
    check_settled(state);
    QV_CHECK(state.settled() >= settled_before);

    QV_CHECK(state.buffer() == plain.buffer);
    QV_CHECK(result == plain.parsed_functions);
    QV_CHECK(state.parsed_functions() == result);
    QV_CHECK(result.size() >= previous.size());
    for (std::size_t i = 0; i < previous.size(); ++i) QV_CHECK(result[i] == previous[i]);
    if (chunk.empty()) QV_CHECK(result.size() == previous.size());
    previous = std::move(result);

    // The message text taken so far never has to be taken back.
    state.peek_text(taken);
    state.take_text();
    QV_CHECK(std::string_view(message).starts_with(taken));
  }
  state.peek_text(taken, true);
  state.take_text(true);
  QV_CHECK(taken == message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = qv_fuzz::as_text(data + 1, size - 1);
  Cutter cutter(data[0], text);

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
