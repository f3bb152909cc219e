// The streaming state: the search of a growing text kept suspended between
// steps, and the reported calls with their index.
#include "nom_state.h"

#include <algorithm>

#include "internal/model_builder.h"
#include "internal/nom_reader.h"
#include "internal/nom_search.h"
#include "structural_hash.h"

namespace backend::nom_parser {

namespace {

// The calls of a candidate, with where each was read.
struct SpannedCalls {
  std::vector<FunctionCall> calls;
  std::vector<NomParserState::CallSpan> spans;
};

// Builds the call model and keeps each call's place.
struct StreamBuilder : CallModelBuilder {
  using Calls = SpannedCalls;

  static void add_call(Calls& calls, std::string_view name, Arguments&& arguments) {
    CallModelBuilder::add_call(calls.calls, name, std::move(arguments));
  }
  static void call_span(Calls& calls, std::size_t start, std::size_t end) { calls.spans.push_back({start, end}); }
  static std::size_t size(const Calls& calls) { return calls.calls.size(); }
  static void truncate(Calls& calls, std::size_t size) {
    CallModelBuilder::truncate(calls.calls, size);
    calls.spans.resize(size);
  }
};

using Reader = grammar::Reader<StreamBuilder>;
using grammar::Rule;
using grammar::Status;

StreamBuilder model_builder;

}  // namespace

// The search kept suspended between steps: the candidates whose reading ran
// out of text, in search order, and where the search goes on looking for
// candidates.
class NomParserState::Search {
 public:
  // Goes on over text (the earlier text with a chunk appended), appending the
  // calls of every list read to found.
  void step(std::string_view text, SpannedCalls& found) {
    // The open candidates first, in search order. One that is read makes the
    // search skip its text, and the later open candidates with it; one that
    // fails leaves the search going on after its first byte, which is where
    // it found the next one.
    for (std::size_t i = 0; i < open_.size();) {
      Open& open = *open_[i];
      const Status status = open.reader.run(text, false);
      if (status == Status::NeedMore) {
        ++i;
        continue;
      }
      if (status == Status::Failed) {
        open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      // The lists read inside it are passed over now.
      while (spans_.size() > spans_taken_ && spans_.back().start >= open.reader.start()) spans_.pop_back();
      take_read(open, found);
      frontier_ = open.reader.end();
      open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(i), open_.end());
      break;
    }
    // Then the candidates after the frontier, new text included.
    std::size_t position = frontier_;
    grammar::CandidateFinder finder;
    while (position < text.size()) {
      const std::size_t candidate = finder.next(text, position);
      if (candidate == grammar::CandidateFinder::kNone) break;
      if (!spare_) spare_ = std::make_unique<Open>();
      spare_->reader.begin(Rule::PythonNom, candidate, &spare_->calls);
      const Status status = spare_->reader.run(text, false);
      if (status == Status::Done) {
        take_read(*spare_, found);
        position = spare_->reader.end();
      } else {
        if (status == Status::NeedMore) open_.push_back(std::move(spare_));
        position = candidate + 1;
      }
    }
    frontier_ = position < text.size() ? grammar::cut_marker_start(text, position) : text.size();
  }

  std::size_t settled() const noexcept { return open_.empty() ? frontier_ : open_.front()->reader.start(); }

  // Appends to out the text of [from, to) outside the lists read with a call.
  void append_text(std::string_view text, std::size_t from, std::size_t to, std::string& out) const {
    for (std::size_t i = spans_taken_; i < spans_.size(); ++i) {
      const Span& span = spans_[i];
      if (span.end <= from) continue;  // taken before
      if (span.start >= to) break;
      if (span.start > from) out.append(text.substr(from, span.start - from));
      from = span.end;
    }
    if (to > from) out.append(text.substr(from, to - from));
  }

  // The text before `to` is taken: the lists in it are passed over.
  void take_text(std::size_t to) noexcept {
    while (spans_taken_ < spans_.size() && spans_[spans_taken_].end <= to) ++spans_taken_;
    if (spans_taken_ == spans_.size()) {
      spans_.clear();
      spans_taken_ = 0;
    }
  }

 private:
  struct Open {
    Open() : reader(model_builder) {}
    Reader reader;
    SpannedCalls calls;
  };

  struct Span {
    std::size_t start;
    std::size_t end;
  };

  // A candidate read: its calls go to found, and its list, when it holds a
  // call, is no message text.
  void take_read(Open& open, SpannedCalls& found) {
    if (!open.calls.calls.empty()) spans_.push_back(Span{open.reader.start(), open.reader.end()});
    for (FunctionCall& call : open.calls.calls) found.calls.push_back(std::move(call));
    found.spans.insert(found.spans.end(), open.calls.spans.begin(), open.calls.spans.end());
    open.calls.calls.clear();
    open.calls.spans.clear();
  }

  std::vector<std::unique_ptr<Open>> open_;
  std::size_t frontier_ = 0;
  std::unique_ptr<Open> spare_;
  // The lists read with a call, in text order; those before spans_taken_ lie
  // in text taken already.
  std::vector<Span> spans_;
  std::size_t spans_taken_ = 0;
};

NomParserState::NomParserState() : search_(std::make_unique<Search>()) {}
NomParserState::~NomParserState() = default;
NomParserState::NomParserState(NomParserState&&) noexcept = default;
NomParserState& NomParserState::operator=(NomParserState&&) noexcept = default;

std::span<const FunctionCall> NomParserState::feed(std::string_view chunk) {
  const std::size_t reported_before = parsed_functions_.size();
  // The same text searched again finds the same calls, all reported by now.
  // Without a search (a step failed), the search starts over on the text.
  if (chunk.empty() && search_) return {};
  if (!search_) search_ = std::make_unique<Search>();
  buffer_.append(chunk);
  SpannedCalls step;
  try {
    search_->step(buffer_, step);
  } catch (...) {
    // A reading may have stopped half-way: start the search over, which the
    // next step does from the start of the text. The calls it finds again
    // before this point are all reported already.
    search_.reset();
    throw;
  }
  std::vector<FunctionCall>& found = step.calls;

  // New: not equal to a call reported before this step. Calls found in this
  // step are not compared with one another.
  std::vector<std::uint64_t> found_hashes;
  found_hashes.reserve(found.size());
  std::vector<bool> is_new(found.size(), false);
  std::size_t new_count = 0;
  for (std::size_t i = 0; i < found.size(); ++i) {
    const std::uint64_t hash = structural_hash(found[i]);
    found_hashes.push_back(hash);
    bool seen = false;
    for (auto [it, end] = reported_.equal_range(hash); it != end && !seen; ++it) {
      seen = it->second < reported_before && parsed_functions_[it->second] == found[i];
    }
    if (!seen) {
      is_new[i] = true;
      ++new_count;
    }
  }
  // Grown geometrically, as push_back does: an exact reserve per step would
  // move every call reported so far each time one is added.
  // Both are reserved first, so that they grow together or not at all.
  if (parsed_functions_.capacity() < reported_before + new_count) {
    const std::size_t capacity = std::max(reported_before + new_count, 2 * parsed_functions_.capacity());
    parsed_functions_.reserve(capacity);
    spans_.reserve(capacity);
  }
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!is_new[i]) continue;
    parsed_functions_.push_back(std::move(found[i]));
    spans_.push_back(step.spans[i]);
    reported_.emplace(found_hashes[i], parsed_functions_.size() - 1);
  }
  return std::span<const FunctionCall>(parsed_functions_).subspan(reported_before);
}

std::vector<FunctionCall> NomParserState::parse_incremental(std::string_view chunk) {
  (void)feed(chunk);
  return parsed_functions_;
}

void NomParserState::peek_text(std::string& out, bool final) const {
  // Without a search (a step failed) nothing is known to be settled until the
  // next step has searched again.
  if (!search_) return;
  const std::size_t limit = final ? buffer_.size() : search_->settled();
  if (limit > taken_) search_->append_text(buffer_, taken_, limit, out);
}

void NomParserState::take_text(bool final) noexcept {
  if (!search_) return;
  const std::size_t limit = final ? buffer_.size() : search_->settled();
  if (limit <= taken_) return;
  search_->take_text(limit);
  taken_ = limit;
}

void NomParserState::reset() noexcept {
  // Swapping with empty containers releases the old contents.
  std::string().swap(buffer_);
  std::vector<FunctionCall>().swap(parsed_functions_);
  std::vector<CallSpan>().swap(spans_);
  reported_.clear();
  taken_ = 0;
  search_.reset();
}

std::size_t NomParserState::settled() const noexcept { return search_ ? search_->settled() : 0; }

}  // namespace backend::nom_parser
