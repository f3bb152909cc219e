// The streaming state: the search of a growing text kept suspended between
// steps, the message text around the call lists it reads, and the calls.
#include "nom_state.h"

#include <algorithm>
#include <optional>
#include <span>

#include "internal/model_builder.h"
#include "json_writer.h"
#include "markers.h"
#include "nom_parser.h"
#include "nom_reader.h"
#include "structural_hash.h"

namespace backend::nom_parser {

namespace {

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

// The calls of a candidate, with where each was read and, while the stream
// is asked for JSON, their arguments as JSON: in their final form (json) and
// as written in the order of the text (ordered, for deltas).
struct SpannedCalls {
  std::vector<FunctionCall> calls;
  std::vector<CallSpan> spans;
  std::vector<std::string> json;
  std::vector<std::string> ordered;

  // Most steps of a stream find no call: then there is nothing to destroy.
  void clear() noexcept {
    if (calls.empty() && spans.empty() && json.empty() && ordered.empty()) return;
    clear_all();
  }

 private:
  [[gnu::noinline]] void clear_all() noexcept {
    calls.clear();
    spans.clear();
    json.clear();
    ordered.clear();
  }
};

// Builds the call model and keeps each call's place; while `writer` is set,
// it also writes each call's arguments as JSON in the order of the text.
struct StreamBuilder {
  using Model = CallModelBuilder;
  using Value = Model::Value;
  using List = Model::List;
  using Arguments = Model::Arguments;
  using Calls = SpannedCalls;

  JsonWriter* writer = nullptr;
  bool ordered = false;   // keep the ordered texts too
  std::string open_name;  // of the call whose arguments are being written

  Value boolean(bool b) {
    if (writer) writer->boolean(b);
    return Model::boolean(b);
  }
  Value number(double x) {
    if (writer) writer->number(x);
    return Model::number(x);
  }
  Value number_literal(std::string_view literal, double x) {
    if (writer) writer->number_literal(literal, x);
    return Model::number(x);
  }
  Value string(std::string_view text) {
    if (writer) writer->string(text);
    return Model::string(text);
  }
  Value key(std::string_view text) {
    if (writer) writer->key(text);
    return Model::string(text);
  }
  Value identifier(std::string_view text) {
    if (writer) writer->identifier(text);
    return Model::identifier(text);
  }
  Value empty() {
    if (writer) writer->null();
    return Model::empty();
  }
  Value list(List&& items) {
    if (writer) writer->close_list();
    return Model::list(std::move(items));
  }
  Value dict(List&& items) {
    if (writer) writer->close_object();
    return Model::list(std::move(items));
  }
  static void push(List& items, Value&& item) { Model::push(items, std::move(item)); }
  static void add_argument(Arguments& arguments, std::string_view name, Value&& value) {
    Model::add_argument(arguments, name, std::move(value));
  }

  void open_call(Calls&, std::string_view name) {
    if (!writer) return;
    writer->open_call();
    open_name.assign(name);
  }
  void open_argument(Arguments&, std::string_view name) {
    if (writer) writer->open_argument(name);
  }
  void open_list(List&, bool dict) {
    if (!writer) return;
    if (dict) {
      writer->open_object();
    } else {
      writer->open_list();
    }
  }

  void add_call(Calls& calls, std::string_view name, Arguments&& arguments) {
    Model::add_call(calls.calls, name, std::move(arguments));
    if (!writer) return;
    writer->close_call(calls.json.emplace_back());
    if (ordered) calls.ordered.emplace_back(writer->text());
  }
  static void call_span(Calls& calls, std::size_t start, std::size_t end) { calls.spans.push_back({start, end}); }
  static std::size_t size(const Calls& calls) { return calls.calls.size(); }
  void truncate(Calls& calls, std::size_t size) {
    Model::truncate(calls.calls, size);
    calls.spans.resize(size);
    if (calls.json.size() > size) calls.json.resize(size);
    if (calls.ordered.size() > size) calls.ordered.resize(size);
    if (writer) writer->drop_call();
  }
};

static_assert(NumberLiteralHook<StreamBuilder> && DictHook<StreamBuilder> && CallSpanHook<StreamBuilder> &&
              OpeningHooks<StreamBuilder>);

using Reader = grammar::Reader<StreamBuilder>;
using grammar::Rule;
using grammar::Status;

// A call list read in a step: its span as the search read it, and its calls
// among the step's.
struct ListRead {
  std::size_t start;
  std::size_t end;
  std::size_t first_call;
};

// The longest beginning of text that cuts no UTF-8 sequence short.
std::string_view whole_characters(std::string_view text) noexcept {
  std::size_t end = text.size();
  std::size_t lead = end;
  while (lead > 0 && end - lead < 4 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) --lead;
  if (lead == 0) return text;
  const auto byte = static_cast<unsigned char>(text[lead - 1]);
  const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
  if (end - (lead - 1) < length) end = lead - 1;
  return text.substr(0, end);
}

}  // namespace

// The search kept suspended between steps: at most one candidate is open,
// since the one whose reading ran out of text blocks those after it. What a
// step reads is collected here until the state takes it.
class NomParserState::Search {
 public:
  // What became of the candidate that was open before the step.
  enum class Before : std::uint8_t { None, Read, Failed, Open };

  Search() : reader_(builder_) {}

  // Goes on over text (the text of the earlier steps with more appended);
  // with `final` the text is the whole reply and every reading ends.
  void step(std::string_view text, bool final) {
    lists_.clear();
    found_.clear();
    before_ = Before::None;
    before_start_ = open_ ? reader_.start() : 0;
    before_list_ = open_ ? reader_.list_start() : 0;
    std::size_t position = frontier_;
    if (open_) {
      const Status status = reader_.run(text, final);
      if (status == Status::NeedMore) {
        before_ = Before::Open;
        return;
      }
      open_ = false;
      before_ = status == Status::Done ? Before::Read : Before::Failed;
      position = status == Status::Done ? take_read() : reader_.start() + 1;
    }
    grammar::CandidateFinder finder;
    while (position < text.size()) {
      const std::size_t candidate = finder.next(text, position);
      if (candidate == grammar::CandidateFinder::kNone) break;
      candidate_calls_.clear();
      reader_.begin(Rule::PythonNom, candidate, &candidate_calls_);
      const Status status = reader_.run(text, final);
      if (status == Status::NeedMore) {
        open_ = true;
        return;
      }
      position = status == Status::Done ? take_read() : candidate + 1;
    }
    frontier_ = final || position >= text.size() ? text.size() : cut_marker_start(text, position);
  }

  // What the last step read: the lists, and their calls one list after the
  // other.
  const std::vector<ListRead>& lists() const noexcept { return lists_; }
  SpannedCalls& found() noexcept { return found_; }
  const SpannedCalls& found() const noexcept { return found_; }
  // What became of the candidate open before the last step, and where it
  // began.
  Before before() const noexcept { return before_; }
  std::size_t before_start() const noexcept { return before_start_; }
  // Whether the first list the last step read is the one the candidate open
  // before it was reading: that candidate itself, or, when it was a marked
  // list that failed for want of its end marker, the same list read bare
  // right after the marker, with the same calls.
  bool continues_before() const noexcept {
    if (lists_.empty()) return false;
    if (before_ == Before::Read) return lists_.front().start == before_start_;
    return before_ == Before::Failed && before_list_ != before_start_ && lists_.front().start == before_list_;
  }

  // Where the search stands: the start of the open candidate, or where it
  // looks for the next one. The text before is searched for good.
  std::size_t position() const noexcept { return open_ ? reader_.start() : frontier_; }
  bool open() const noexcept { return open_; }

  // The open candidate: the calls it has read, and the call whose arguments
  // are being read (its name and its JSON so far, a string cut short
  // included) when there is one.
  const SpannedCalls& open_calls() const noexcept { return candidate_calls_; }
  bool in_call() const noexcept { return writer_.in_call(); }
  std::string_view open_name() const noexcept { return builder_.open_name; }
  // Of the call being read: its arguments' JSON as written, and the string
  // being read at the end of the text (decoded so far, cut to whole
  // characters) with what comes before it.
  std::string_view open_text() const noexcept { return writer_.text(); }
  std::optional<std::string_view> open_string() const noexcept {
    const std::optional<std::string_view> partial = reader_.open_string();
    if (!partial) return std::nullopt;
    return whole_characters(*partial);
  }
  std::string_view open_separator() const noexcept { return writer_.separator(); }

  // Writes JSON from now on (and keeps the ordered texts too, with
  // `ordered`). An open candidate is read again from its start, so that its
  // calls have it too.
  void write_json(bool ordered) {
    if (builder_.writer == nullptr) {
      builder_.writer = &writer_;
      if (open_) restart_at(reader_.start());
    }
    if (ordered && !builder_.ordered) {
      builder_.ordered = true;
      if (open_) restart_at(reader_.start());
    }
  }

  // After a step that failed, the search goes on from where it stood before
  // it, with the candidate there (if any) read again from its start.
  void restart_at(std::size_t position) noexcept {
    open_ = false;
    frontier_ = position;
    writer_.drop_call();
  }

  // Back to a search of an empty text, releasing what it holds.
  void clear() noexcept {
    reader_.release();
    open_ = false;
    frontier_ = 0;
    candidate_calls_ = SpannedCalls{};
    lists_ = std::vector<ListRead>{};
    found_ = SpannedCalls{};
    writer_ = JsonWriter{};
    builder_.writer = nullptr;
    builder_.ordered = false;
  }

 private:
  // The open candidate has read: its list and calls go to the step's.
  // Returns where the search goes on.
  std::size_t take_read() {
    if (!candidate_calls_.calls.empty()) {
      lists_.push_back(ListRead{reader_.start(), reader_.end(), found_.calls.size()});
      for (FunctionCall& call : candidate_calls_.calls) found_.calls.push_back(std::move(call));
      found_.spans.insert(found_.spans.end(), candidate_calls_.spans.begin(), candidate_calls_.spans.end());
      for (std::string& json : candidate_calls_.json) found_.json.push_back(std::move(json));
      for (std::string& ordered : candidate_calls_.ordered) found_.ordered.push_back(std::move(ordered));
    }
    return reader_.end();
  }

  JsonWriter writer_;
  StreamBuilder builder_;
  Reader reader_;
  SpannedCalls candidate_calls_;
  bool open_ = false;
  std::size_t frontier_ = 0;
  Before before_ = Before::None;
  std::size_t before_start_ = 0;
  std::size_t before_list_ = 0;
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
  void grew(std::string_view text, std::size_t before, bool final) noexcept {
    for (std::size_t p = text.size(); p > before; --p) {
      if (!is_grammar_space(text[p - 1])) {
        trailing_space_ = p;
        break;
      }
    }
    if (open_end_) {
      const SpanEnd decided = marked_span_end(text, spans_.back().end, look_from_, final);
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
  void add_list(std::string_view text, std::size_t start, std::size_t end, bool final) noexcept {
    const std::size_t first = marked_span_start(text, start, last_end_);
    const SpanEnd decided = marked_span_end(text, end, end, final);
    spans_.push_back(Span{first, decided.end});
    open_end_ = !decided.decided;
    look_from_ = decided.from;
    last_end_ = decided.end;
  }

  // The offset before which the text is settled, given that the search may
  // still read a list from `searched` on: a start marker that only white
  // space separates from there, or from the end, may join that list; a list
  // whose end marker may follow holds the text after it.
  std::size_t settled(std::string_view text, std::size_t searched, bool open) noexcept {
    std::size_t limit = searched;
    if (open) {
      if (held_for_ != searched) {
        held_for_ = searched;
        held_ = marked_span_start(text, searched, last_end_);
      }
      limit = held_;
    } else if (trailing_space_ >= last_end_ + kStartMarker.size() &&
               text.substr(trailing_space_ - kStartMarker.size(), kStartMarker.size()) == kStartMarker) {
      limit = std::min(limit, trailing_space_ - kStartMarker.size());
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

// The pieces of feed_deltas: what has been sent of the open candidate's calls
// (the calls begun, and how much of the last one's arguments), and the pieces
// of the last step. A step's pieces are worked out before it is taken, so
// that a step that fails sends nothing and forgets nothing.
class NomParserState::Deltas {
 public:
  using Spacing = nom_parser::Spacing;

  // The pieces of the step the search has just made, from `read_before`
  // calls before it. May throw std::bad_alloc; changes nothing taken.
  void prepare(const Search& search, std::size_t read_before, Spacing spacing) {
    next_pieces_.used = 0;
    spacing_ = spacing;
    const Sent before = sent_;
    const Search::Before was = search.before();
    const bool continued = search.continues_before();
    if (was == Search::Before::Failed && before.begun > 0 && !continued) {
      next_pieces_.add(before.first_index, true, false);
    }
    // The lists read: the first may be the candidate that was open, whose
    // first calls were sent, the last of them maybe in part.
    const SpannedCalls& found = search.found();
    const std::vector<ListRead>& lists = search.lists();
    for (std::size_t l = 0; l < lists.size(); ++l) {
      const std::size_t first = lists[l].first_call;
      const std::size_t last = l + 1 < lists.size() ? lists[l + 1].first_call : found.calls.size();
      Sent state = l == 0 && continued ? before : Sent{};
      for (std::size_t k = first; k < last; ++k) {
        send(state, k - first, read_before + k, found.calls[k].name, found.ordered[k]);
      }
    }
    // The candidate open now: its calls read so far, and the one being read.
    next_ = Sent{};
    if (!search.open()) return;
    if (was == Search::Before::Open) {
      next_ = before;
    } else {
      next_.first_index = read_before + found.calls.size();
    }
    const SpannedCalls& open = search.open_calls();
    for (std::size_t j = 0; j < open.calls.size(); ++j) {
      send(next_, j, next_.first_index + j, open.calls[j].name, open.ordered[j]);
    }
    if (search.in_call()) send_open(search, open.calls.size());
  }

  // The step prepared last is taken.
  void commit() noexcept {
    sent_ = next_;
    std::swap(pieces_, next_pieces_);
  }
  // A step that reads nothing (an empty chunk): no pieces, and what was
  // sent stays as it was.
  void nothing() noexcept {
    next_pieces_.used = 0;
    next_ = sent_;
  }
  std::span<const Delta> pieces() const noexcept { return {pieces_.slots.data(), pieces_.used}; }

 private:
  // What has been sent of one candidate's calls.
  struct Sent {
    std::size_t first_index = 0;  // the number of its first call
    std::size_t begun = 0;        // its calls whose name was sent
    std::size_t bytes = 0;        // of the last of them, the bytes of its arguments sent
    std::size_t decoded = 0;      // of a string of it still open, the decoded bytes sent
    JsonWriter::SpacingState spacing;
  };

  // Sends what is new of the call being read, call j of the open candidate:
  // of its JSON as written, then of a string still open at the end. Costs
  // what is new: a string still open is sent on from where it was, not
  // written again.
  void send_open(const Search& search, std::size_t j) {
    const std::size_t index = next_.first_index + j;
    const std::string_view written = search.open_text();
    if (j + 1 != next_.begun || written.size() > next_.bytes) {
      // A new call, or more written past what was sent (a string that was
      // open has been written whole since).
      send(next_, j, index, search.open_name(), written);
      next_.decoded = 0;
    }
    const std::optional<std::string_view> partial = search.open_string();
    if (!partial || partial->size() <= next_.decoded) return;
    const std::string_view more = partial->substr(next_.decoded);
    const bool begins = next_.bytes == written.size();  // nothing of the string was sent yet
    next_.decoded = partial->size();
    Delta& piece = piece_of(next_, j, index, {});
    // Written compact (the bytes counted are those of the compact text), then
    // spaced where asked.
    const bool spaced = spacing_ == Spacing::Python;
    std::string& out = spaced ? scratch_ : piece.arguments;
    if (spaced) scratch_.clear();
    const std::size_t before = out.size();
    if (begins) {
      out += search.open_separator();
      out += '"';
    }
    JsonWriter::append_escaped(out, more);
    next_.bytes += out.size() - before;
    if (spaced) JsonWriter::append_python_spacing(piece.arguments, scratch_, next_.spacing);
  }

  // The piece that what is new of call j goes to: the piece of this step
  // for the call when there is one (one piece per call and step), else a
  // new one, which for a call not begun yet carries its name.
  Delta& piece_of(Sent& sent, std::size_t j, std::size_t index, std::string_view name) {
    if (j + 1 > sent.begun) {
      sent.begun = j + 1;
      sent.bytes = 0;
      sent.decoded = 0;
      sent.spacing = JsonWriter::SpacingState{};
      Delta& piece = next_pieces_.add(index, false, true);
      piece.name.assign(name);
      return piece;
    }
    if (next_pieces_.used != 0) {
      Delta& last = next_pieces_.slots[next_pieces_.used - 1];
      if (last.index == index && !last.withdrawn) return last;
    }
    return next_pieces_.add(index, false, false);
  }

  // Sends what is new of call j of a candidate (`text`: its arguments so
  // far, as written in the order of the text).
  void send(Sent& sent, std::size_t j, std::size_t index, std::string_view name, std::string_view text) {
    if (j + 1 < sent.begun) return;  // sent whole before
    if (j + 1 == sent.begun) {
      if (text.size() <= sent.bytes) return;
      text.remove_prefix(sent.bytes);
    }
    Delta& piece = piece_of(sent, j, index, name);
    if (spacing_ == Spacing::Python) {
      JsonWriter::append_python_spacing(piece.arguments, text, sent.spacing);
    } else {
      piece.arguments.append(text);
    }
    sent.bytes += text.size();
  }

  // The pieces of a step, in slots kept from step to step so that their
  // texts keep their room.
  struct Pieces {
    std::vector<Delta> slots;
    std::size_t used = 0;

    Delta& add(std::size_t index, bool withdrawn, bool named) {
      if (used == slots.size()) slots.emplace_back();
      Delta& piece = slots[used++];
      piece.index = index;
      piece.withdrawn = withdrawn;
      piece.named = named;
      piece.name.clear();
      piece.arguments.clear();
      return piece;
    }
  };

  Sent sent_;
  Sent next_;
  Spacing spacing_ = Spacing::Compact;
  Pieces pieces_;
  Pieces next_pieces_;
  std::string scratch_;
};

NomParserState::NomParserState() : search_(std::make_unique<Search>()), text_(std::make_unique<MessageText>()) {}
NomParserState::~NomParserState() = default;
NomParserState::NomParserState(NomParserState&&) noexcept = default;
NomParserState& NomParserState::operator=(NomParserState&&) noexcept = default;

template <class BeforeCommit>
NomParserState::Calls NomParserState::step(std::string_view chunk, bool final, BeforeCommit&& before_commit) {
  if (ended_) throw ReplyEnded();
  const std::size_t read_before = read_.size();
  // The same text searched again reads nothing new.
  if (chunk.empty() && !final) {
    search_->found().clear();
    if (deltas_) deltas_->nothing();
    return Calls(&read_, nullptr, read_before, read_before);
  }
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
    before_commit(read_before);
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

NomParserState::Calls NomParserState::feed(std::string_view chunk, bool final) {
  return step(chunk, final, [](std::size_t) {});
}

NomParserState::Calls NomParserState::feed_json(std::string_view chunk, bool final) {
  if (!ended_) search_->write_json(false);
  return step(chunk, final, [](std::size_t) {});
}

const std::vector<std::string>& NomParserState::json() const noexcept { return search_->found().json; }

std::span<const NomParserState::Delta> NomParserState::feed_deltas(std::string_view chunk, bool final,
                                                                   Spacing spacing) {
  if (!ended_) {
    if (!deltas_) deltas_ = std::make_unique<Deltas>();
    search_->write_json(true);
  }
  (void)step(chunk, final, [&](std::size_t read_before) { deltas_->prepare(*search_, read_before, spacing); });
  deltas_->commit();
  return deltas_->pieces();
}

// Takes in what the step read, into room made before: nothing here throws.
void NomParserState::commit(std::size_t size_before, bool final) {
  const std::string_view text = buffer_.view();
  text_->grew(text, size_before, final);
  SpannedCalls& found = search_->found();
  const std::size_t read_before = read_.size();
  for (const ListRead& list : search_->lists()) text_->add_list(text, list.start, list.end, final);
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
  settled_ = final ? text.size() : text_->settled(text, search_->position(), search_->open());
}

void NomParserState::finish() {
  if (!ended_) (void)feed({}, true);
}

std::vector<FunctionCall> NomParserState::parse_incremental(std::string_view chunk) {
  (void)feed(chunk);
  return get_parsed_functions();
}

NomParserState::Calls NomParserState::calls() const noexcept { return Calls(&read_, nullptr, 0, read_.size()); }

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
  deltas_.reset();
  read_.clear();
  reported_.clear();
  reported_index_.clear();
  settled_ = 0;
  ended_ = false;
}

}  // namespace backend::nom_parser
