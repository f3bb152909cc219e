// The streaming state: the search of a growing text kept suspended between
// steps, the message text around the call lists it reads, and the calls.
#include "nom_state.h"

#include <algorithm>

#include "internal/model_builder.h"
#include "markers.h"
#include "nom_parser.h"
#include "nom_reader.h"
#include "nom_relaxed.h"
#include "structural_hash.h"
#include "syntax.h"

namespace backend::nom_parser {

namespace {

// The first offset at or after `from` where a start marker may begin once
// more text is appended: the tail of the text that is a proper prefix of the
// marker. text.size() when there is none.
inline std::size_t cut_marker_start(std::string_view text, std::size_t from, std::string_view marker) noexcept {
  const std::size_t size = text.size();
  std::size_t p = size > marker.size() - 1 ? size - (marker.size() - 1) : 0;
  if (p < from) p = from;
  for (; p < size; ++p) {
    if (text[p] == marker.front() && marker.starts_with(text.substr(p))) return p;
  }
  return size;
}

// The calls of a candidate, with where each was read.
struct SpannedCalls {
  std::vector<FunctionCall> calls;
  std::vector<CallSpan> spans;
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

// A call list read in a step: its span as the search read it, and its calls
// among the step's.
struct ListRead {
  std::size_t start;
  std::size_t end;
  std::size_t first_call;
};

}  // namespace

// The search kept suspended between steps: at most one candidate is open,
// since the one whose reading ran out of text blocks those after it; in the
// relaxed dialect so does a failed one whose skip waits for more text. What a
// step reads is collected here until the state takes it.
class NomParserState::Search {
 public:
  explicit Search(const Syntax& syntax) : owned_(syntax), syntax_(owned_.syntax()), reader_(model_builder, syntax_) {}

  const Syntax& syntax() const noexcept { return syntax_; }

  // Goes on over text (the text of the earlier steps with more appended);
  // with `final` the text is the whole reply and every reading ends.
  void step(std::string_view text, bool final) {
    lists_.clear();
    found_.calls.clear();
    found_.spans.clear();
    std::size_t position = frontier_;
    if (open_) {
      const Status status = reader_.run(text, final);
      if (status == Status::NeedMore) return;
      open_ = false;
      if (status == Status::Done) {
        position = take_read();
      } else {
        skipping_ = true;
      }
    }
    if (skipping_) {
      position = grammar::after_failure(reader_, syntax_, skip_, text, reader_.start(), final);
      if (position == grammar::FailureSkip::kUndecided) return;
      skipping_ = false;
    }
    grammar::CandidateFinder finder(syntax_.markers.start);
    while (position < text.size()) {
      const std::size_t candidate = finder.next(text, position);
      if (candidate == grammar::CandidateFinder::kNone) break;
      candidate_calls_.calls.clear();
      candidate_calls_.spans.clear();
      reader_.begin(Rule::PythonNom, candidate, &candidate_calls_);
      const Status status = reader_.run(text, final);
      if (status == Status::NeedMore) {
        open_ = true;
        return;
      }
      if (status == Status::Done) {
        position = take_read();
        continue;
      }
      position = grammar::after_failure(reader_, syntax_, skip_, text, candidate, final);
      if (position == grammar::FailureSkip::kUndecided) {
        skipping_ = true;
        return;
      }
    }
    frontier_ =
        final || position >= text.size() ? text.size() : cut_marker_start(text, position, syntax_.markers.start);
  }

  // What the last step read: the lists, and their calls one list after the
  // other.
  const std::vector<ListRead>& lists() const noexcept { return lists_; }
  SpannedCalls& found() noexcept { return found_; }

  // Where the search stands: the start of the open candidate (or of the
  // failed one whose skip waits), or where it looks for the next one. The
  // text before is searched for good.
  std::size_t position() const noexcept { return open_ || skipping_ ? reader_.start() : frontier_; }
  bool open() const noexcept { return open_ || skipping_; }

  // After a step that failed, the search goes on from where it stood before
  // it, with the candidate there (if any) read again from its start.
  void restart_at(std::size_t position) noexcept {
    open_ = false;
    skipping_ = false;
    skip_.clear();
    frontier_ = position;
  }

  // Back to a search of an empty text, releasing what it holds.
  void clear() noexcept {
    reader_.release();
    skip_.clear();
    open_ = false;
    skipping_ = false;
    frontier_ = 0;
    candidate_calls_ = SpannedCalls{};
    lists_ = std::vector<ListRead>{};
    found_ = SpannedCalls{};
  }

 private:
  // The open candidate has read: its list and calls go to the step's.
  // Returns where the search goes on.
  std::size_t take_read() {
    if (!candidate_calls_.calls.empty()) {
      lists_.push_back(ListRead{reader_.start(), reader_.end(), found_.calls.size()});
      for (FunctionCall& call : candidate_calls_.calls) found_.calls.push_back(std::move(call));
      found_.spans.insert(found_.spans.end(), candidate_calls_.spans.begin(), candidate_calls_.spans.end());
    }
    return reader_.end();
  }

  OwnedSyntax owned_;
  Syntax syntax_;
  Reader reader_;
  grammar::FailureSkip skip_;
  SpannedCalls candidate_calls_;
  bool open_ = false;
  bool skipping_ = false;  // the candidate at reader_.start() failed, and where to go on waits for more text
  std::size_t frontier_ = 0;
  std::vector<ListRead> lists_;
  SpannedCalls found_;
};

// The message text: the reply outside the spans of the call lists read with
// a call, given out as it settles. A span takes in the marker tokens that
// belong to its list, which may arrive after it (an end marker) or stand
// before it with only white space between (a start marker): text that may
// still join a span is held back.
class NomParserState::MessageText {
 public:
  // The text has grown from `before` bytes, or ended: the span whose end
  // marker may follow learns whether it does. Costs what the text added.
  void grew(std::string_view text, std::size_t before, bool final, const Markers& markers) noexcept {
    for (std::size_t p = text.size(); p > before; --p) {
      if (!is_grammar_space(text[p - 1])) {
        trailing_space_ = p;
        break;
      }
    }
    if (open_end_) {
      const SpanEnd decided = marked_span_end(text, spans_.back().end, look_from_, final, markers);
      open_end_ = !decided.decided;
      look_from_ = decided.from;
      spans_.back().end = decided.end;
      last_end_ = decided.end;
    }
  }

  void clear() noexcept { *this = MessageText{}; }

  // Room for `count` more spans, so that add_list cannot throw.
  void reserve(std::size_t count) { spans_.reserve_more(count); }

  // A call list read with a call at [start, end).
  void add_list(std::string_view text, std::size_t start, std::size_t end, bool final,
                const Markers& markers) noexcept {
    const std::size_t first = marked_span_start(text, start, last_end_, markers);
    const SpanEnd decided = marked_span_end(text, end, end, final, markers);
    spans_.push_back(Span{first, decided.end});
    open_end_ = !decided.decided;
    look_from_ = decided.from;
    last_end_ = decided.end;
  }

  // The offset before which the text is settled, given that the search may
  // still read a list from `searched` on: a start marker that only white
  // space separates from there, or from the end, may join that list; a list
  // whose end marker may follow holds the text after it.
  std::size_t settled(std::string_view text, std::size_t searched, bool open, const Markers& markers) noexcept {
    std::size_t limit = searched;
    const std::string_view marker = markers.start;
    if (open) {
      if (held_for_ != searched) {
        held_for_ = searched;
        held_ = marked_span_start(text, searched, last_end_, markers);
      }
      limit = held_;
    } else if (trailing_space_ >= last_end_ + marker.size() &&
               text.substr(trailing_space_ - marker.size(), marker.size()) == marker) {
      limit = std::min(limit, trailing_space_ - marker.size());
    }
    if (open_end_) limit = std::min(limit, spans_.back().end);
    return std::max(limit, taken_);
  }

  // Appends to out the text of [taken, to) outside the spans.
  void peek(std::string_view text, std::size_t to, std::string& out) const {
    std::size_t from = taken_;
    for (std::size_t i = first_untaken_; i < spans_.size(); ++i) {
      const Span& span = spans_[i];
      if (span.start >= to) break;
      if (span.start > from) out.append(text.substr(from, span.start - from));
      from = std::max(from, span.end);
    }
    if (to > from) out.append(text.substr(from, to - from));
  }

  // The text before `to` is taken; a span whose end may still grow stays.
  void take(std::size_t to) noexcept {
    if (to <= taken_) return;
    taken_ = to;
    while (first_untaken_ < spans_.size() && spans_[first_untaken_].end <= to &&
           !(open_end_ && first_untaken_ + 1 == spans_.size())) {
      ++first_untaken_;
    }
  }

 private:
  struct Span {
    std::size_t start;
    std::size_t end;
  };

  BlockVector<Span> spans_;  // in text order; those before first_untaken_ lie in taken text
  std::size_t first_untaken_ = 0;
  std::size_t taken_ = 0;
  std::size_t last_end_ = 0;                             // the end of the last span
  bool open_end_ = false;                                // the last span's end marker may follow
  std::size_t look_from_ = 0;                            // where to look for it on
  std::size_t trailing_space_ = 0;                       // the start of the white space that ends the text
  std::size_t held_for_ = static_cast<std::size_t>(-1);  // the open candidate held_ is for
  std::size_t held_ = 0;
};

NomParserState::NomParserState(const Syntax& syntax)
    : search_(std::make_unique<Search>(syntax)), text_(std::make_unique<MessageText>()) {}
NomParserState::~NomParserState() = default;
NomParserState::NomParserState(NomParserState&&) noexcept = default;
NomParserState& NomParserState::operator=(NomParserState&&) noexcept = default;

NomParserState::Calls NomParserState::feed(std::string_view chunk, bool final) {
  if (ended_) throw ReplyEnded();
  const std::size_t read_before = read_.size();
  // The same text searched again reads nothing new.
  if (chunk.empty() && !final) return Calls(&read_, nullptr, read_before, read_before);
  const std::size_t size_before = buffer_.size();
  const std::size_t position_before = search_->position();
  try {
    buffer_.append(chunk);
    search_->step(buffer_.view(), final);
    const std::size_t found = search_->found().calls.size();
    read_.reserve_more(found);
    reported_.reserve_more(found);
    reported_index_.reserve(found);
    text_->reserve(search_->lists().size());
  } catch (...) {
    // Nothing is kept of the step: its text goes, and the search stands
    // where it stood, its open candidate read again from its start.
    buffer_.truncate(size_before);
    search_->restart_at(position_before);
    throw;
  }
  commit(size_before, final);
  return Calls(&read_, nullptr, read_before, read_.size());
}

// Takes in what the step read, into room made before: nothing here throws.
void NomParserState::commit(std::size_t size_before, bool final) {
  const std::string_view text = buffer_.view();
  const Markers& markers = search_->syntax().markers;
  text_->grew(text, size_before, final, markers);
  SpannedCalls& found = search_->found();
  const std::size_t read_before = read_.size();
  for (const ListRead& list : search_->lists()) text_->add_list(text, list.start, list.end, final, markers);
  for (std::size_t i = 0; i < found.calls.size(); ++i) {
    const std::size_t position = read_.size();
    read_.push_back(Entry{std::move(found.calls[i]), found.spans[i]});
    // Reported unless equal to a call reported in an earlier step.
    const FunctionCall& call = read_.back().call;
    const std::uint64_t hash = structural_hash(call);
    const bool seen =
        reported_index_.any(hash, [&](std::size_t at) { return at < read_before && read_[at].call == call; });
    if (!seen) {
      reported_.push_back(std::size_t{position});
      reported_index_.insert(hash, position);
    }
  }
  ended_ = final;
  settled_ = final ? text.size() : text_->settled(text, search_->position(), search_->open(), markers);
}

void NomParserState::finish() {
  if (!ended_) (void)feed({}, true);
}

std::vector<FunctionCall> NomParserState::parse_incremental(std::string_view chunk) {
  (void)feed(chunk);
  return get_parsed_functions();
}

NomParserState::Calls NomParserState::calls() const noexcept { return Calls(&read_, nullptr, 0, read_.size()); }

const Syntax& NomParserState::syntax() const noexcept { return search_->syntax(); }

CallSpan NomParserState::call_span(std::size_t index) const noexcept { return read_[index].span; }

NomParserState::Calls NomParserState::reported() const noexcept {
  return Calls(&read_, &reported_, 0, reported_.size());
}

std::vector<FunctionCall> NomParserState::get_parsed_functions() const { return reported().copy(); }

void NomParserState::peek_text(std::string& out) const { text_->peek(buffer_.view(), settled_, out); }

void NomParserState::take_text() noexcept { text_->take(settled_); }

void NomParserState::reset() noexcept {
  buffer_.clear();
  search_->clear();
  text_->clear();
  read_.clear();
  reported_.clear();
  reported_index_.clear();
  settled_ = 0;
  ended_ = false;
}

}  // namespace backend::nom_parser
