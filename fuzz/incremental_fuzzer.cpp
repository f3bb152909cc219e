// The streaming state fed a text in chunks that the input itself chooses.
//
// The state keeps an open reading, an index and a settled offset beside its
// text and calls, so every step is compared with the plain algorithm, which
// has only those: append the chunk, search the whole buffer as a reply
// received so far (a candidate that needs more text ends the search; the
// last step searches it whole), report the calls beyond those of earlier
// steps, and add to the reported list each that equals none reported before
// the step. The plain algorithm also checks that a search of the longer
// text begins with the calls reported before: no call is ever taken back.
// On top of that an empty chunk changes nothing, and after a reset the state
// behaves as a new one.
//
// The settled offset never moves back. The message text taken after every
// step is a beginning of the message text of the whole reply (the text
// outside the spans that find_call_lists gives), and all of it at the end.
// After the last step the calls of all steps are those of the one-shot search.
//
// Input: one byte that shapes the chunks, then the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "json_reader.h"
#include "lib.h"
#include "nom_parser.h"
#include "nom_state.h"

using backend::FunctionCall;
namespace nom = backend::nom_parser;

namespace {

// The text and calls, and the algorithm the state's results are defined by.
struct PlainState {
  std::string buffer;
  std::vector<FunctionCall> read;
  std::vector<FunctionCall> parsed_functions;

  std::vector<FunctionCall> feed(std::string_view chunk, bool final) {
    buffer.append(chunk);
    std::vector<FunctionCall> so_far;
    for (nom::CallList& list : final ? nom::find_call_lists(buffer) : nom::find_call_lists_so_far(buffer)) {
      for (FunctionCall& call : list.calls) so_far.push_back(std::move(call));
    }
    QV_CHECK(so_far.size() >= read.size() && std::equal(read.begin(), read.end(), so_far.begin()));
    std::vector<FunctionCall> added(so_far.begin() + static_cast<std::ptrdiff_t>(read.size()), so_far.end());
    read = std::move(so_far);
    const std::size_t reported_before = parsed_functions.size();
    for (const FunctionCall& call : added) {
      bool seen = false;
      for (std::size_t i = 0; i < reported_before && !seen; ++i) seen = parsed_functions[i] == call;
      if (!seen) parsed_functions.push_back(call);
    }
    return added;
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
  std::vector<FunctionCall> fed;
  const std::string message = message_text(text);
  std::string taken;
  std::size_t pos = 0;
  for (std::size_t steps = 0;; ++steps) {
    const bool final = pos == text.size() && steps > 0;
    const std::size_t length = final ? 0 : std::min(cutter.next(), text.size() - pos);
    const std::string_view chunk = text.substr(pos, length);
    pos += length;

    const std::size_t settled_before = state.settled();
    std::vector<FunctionCall> result;
    std::vector<FunctionCall> added;
    if (copies && !final) {
      // The calls the step read are the tail of calls().
      result = state.parse_incremental(chunk);
      const nom::NomParserState::Calls all = state.calls();
      QV_CHECK(all.size() >= fed.size());
      for (std::size_t i = fed.size(); i < all.size(); ++i) added.push_back(all[i]);
    } else {
      added = state.feed(chunk, final).copy();
      result = state.get_parsed_functions();
    }
    const std::vector<FunctionCall> plain_added = plain.feed(chunk, final);
    QV_CHECK(state.settled() >= settled_before && state.settled() <= state.buffer().size());

    QV_CHECK(state.buffer() == plain.buffer);
    QV_CHECK(added == plain_added);
    QV_CHECK(result == plain.parsed_functions);
    QV_CHECK(result.size() >= previous.size());
    for (std::size_t i = 0; i < previous.size(); ++i) QV_CHECK(result[i] == previous[i]);
    if (chunk.empty() && !final) QV_CHECK(added.empty());
    fed.insert(fed.end(), added.begin(), added.end());
    previous = std::move(result);

    // The message text taken so far never has to be taken back.
    state.peek_text(taken);
    state.take_text();
    QV_CHECK(std::string_view(message).starts_with(taken));
    if (final) break;
  }
  QV_CHECK(state.ended() && state.settled() == text.size());
  QV_CHECK(taken == message);
  QV_CHECK(fed == nom::parse_python_with_surrounding_text(text));
}

// A JSON value with each object's repeated keys collapsed as calls_as_json
// keeps them: the first place, the last value.
qv_fuzz::Json collapsed(qv_fuzz::Json value) {
  for (qv_fuzz::Json& item : value.items) item = collapsed(std::move(item));
  if (value.kind != qv_fuzz::Json::Kind::Object) return value;
  qv_fuzz::Json out;
  out.kind = value.kind;
  for (std::size_t i = 0; i < value.keys.size(); ++i) {
    const auto earlier = std::find(out.keys.begin(), out.keys.end(), value.keys[i]);
    if (earlier != out.keys.end()) {
      out.items[static_cast<std::size_t>(earlier - out.keys.begin())] = std::move(value.items[i]);
    } else {
      out.keys.push_back(value.keys[i]);
      out.items.push_back(std::move(value.items[i]));
    }
  }
  return out;
}

bool same(const qv_fuzz::Json& a, const qv_fuzz::Json& b) {
  if (a.kind != b.kind || a.text != b.text || a.keys != b.keys || a.items.size() != b.items.size()) return false;
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    if (!same(a.items[i], b.items[i])) return false;
  }
  return true;
}

// The text fed in chunks through feed_deltas: each delta is the next piece of
// the next call or of one begun, a withdrawal takes back only calls sent, and
// in the end the pieces of each call read back to its arguments in
// calls_as_json (the same text where no key repeats).
void stream_deltas(nom::NomParserState& state, std::string_view text, Cutter& cutter) {
  std::vector<std::pair<std::string, std::string>> calls;  // by index: name, arguments so far
  std::size_t pos = 0;
  for (std::size_t steps = 0;; ++steps) {
    const bool final = pos == text.size() && steps > 0;
    const std::size_t length = final ? 0 : std::min(cutter.next(), text.size() - pos);
    const std::string_view chunk = text.substr(pos, length);
    pos += length;
    for (const nom::NomParserState::Delta& delta : state.feed_deltas(chunk, final, nom::Spacing::Compact)) {
      if (delta.withdrawn) {
        QV_CHECK(delta.index < calls.size());
        calls.resize(delta.index);
      } else if (delta.named) {
        QV_CHECK(delta.index == calls.size());
        calls.emplace_back(delta.name, delta.arguments);
      } else {
        QV_CHECK(delta.index + 1 == calls.size());
        calls.back().second += delta.arguments;
      }
    }
    if (final) break;
  }
  const std::vector<backend::JsonCall> expected = nom::calls_as_json(text);
  QV_CHECK(calls.size() == expected.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    QV_CHECK(calls[i].first == expected[i].name);
    if (calls[i].second == expected[i].arguments) continue;
    const std::optional<qv_fuzz::Json> pieces = qv_fuzz::JsonReader::read(calls[i].second);
    const std::optional<qv_fuzz::Json> whole = qv_fuzz::JsonReader::read(expected[i].arguments);
    QV_CHECK(pieces && whole && same(collapsed(*pieces), *whole));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = qv_fuzz::as_text(data + 1, size - 1);
  Cutter cutter(data[0], text);

  nom::NomParserState state;
  stream(state, text, cutter, true);

  state.reset();
  QV_CHECK(state.buffer().empty() && state.calls().empty() && state.reported().empty() && !state.ended());
  // The same text again, cut differently, through the other entry.
  stream(state, text, cutter, false);

  // Once more, cut differently, as the pieces of each call.
  state.reset();
  stream_deltas(state, text, cutter);

  // One chunk that ends the reply: exactly one search of the whole text.
  state.reset();
  QV_CHECK(state.feed(text, true).copy() == nom::parse_python_with_surrounding_text(text));
  return 0;
}
