#include "nom_parser.h"

#include <algorithm>
#include <cstring>

#include "nom_reader.h"

namespace backend::nom_parser {

namespace {

// Builds the call model.
struct ModelBuilder {
  using Value = backend::Value;
  using List = Value::List;
  using Arguments = std::vector<Kwargs::Entry>;
  using Calls = std::vector<FunctionCall>;

  // Room for this many is made at the first argument or element: most calls
  // and lists are short (a brace literal takes two elements per entry), and
  // an argument list's storage passes to the call's map as it is.
  static constexpr std::size_t kInitialArguments = 4;
  static constexpr std::size_t kInitialItems = 8;

  static Value boolean(bool b) { return Value::boolean(b); }
  static Value number(double x) { return Value::number(x); }
  static Value string(std::string_view text) { return Value::string(std::string(text)); }
  static Value identifier(std::string_view text) { return Value::identifier(std::string(text)); }
  static Value empty() { return Value::empty(); }
  static Value list(List&& items) { return Value::list(std::move(items)); }

  static void push(List& items, Value&& item) {
    if (items.capacity() == 0) items.reserve(kInitialItems);
    items.push_back(std::move(item));
  }

  static void add_argument(Arguments& arguments, std::string_view name, Value&& item) {
    if (arguments.capacity() == 0) arguments.reserve(kInitialArguments);
    arguments.emplace_back(std::string(name), std::move(item));
  }
  static void add_call(Calls& calls, std::string_view name, Arguments&& arguments) {
    FunctionCall& call = calls.emplace_back();
    call.name.assign(name);
    call.kwargs = Kwargs::from_entries(std::move(arguments));
  }
  static std::size_t size(const Calls& calls) { return calls.size(); }
  static void truncate(Calls& calls, std::size_t size) {
    calls.erase(calls.begin() + static_cast<std::ptrdiff_t>(size), calls.end());
  }
};

using Reader = grammar::Reader<ModelBuilder>;
using grammar::Rule;
using grammar::Status;

ModelBuilder model_builder;

// Reads one rule at the start of a whole text and packs its outcome; `take`
// moves what the rule built out of the reader.
template <class T, class Take>
Result<T> read(std::string_view text, Rule rule, int depth, Take&& take) {
  Reader reader(model_builder);
  std::vector<FunctionCall> calls;
  reader.begin(rule, 0, &calls, depth);
  if (reader.run(text, true) != Status::Done) {
    return Result<T>::fail(text.substr(reader.failure_at()), reader.failure_code());
  }
  return Result<T>::success(text.substr(reader.end()), take(reader, calls));
}

}  // namespace

std::string_view error_kind_name(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::Char: return "Char";
    case ErrorKind::Tag: return "Tag";
    case ErrorKind::OneOf: return "OneOf";
    case ErrorKind::Digit: return "Digit";
    case ErrorKind::Escaped: return "Escaped";
  }
  return "?";
}

std::string_view skip_whitespace(std::string_view input) noexcept {
  std::size_t p = 0;
  while (p < input.size() && grammar::has_class(input[p], grammar::kWhitespace)) ++p;
  return input.substr(p);
}

Result<std::string> parse_identifier(std::string_view input) {
  return read<std::string>(input, Rule::Identifier, 0, [](Reader& r, auto&) { return r.value().as_text(); });
}

Result<bool> parse_bool(std::string_view input) {
  return read<bool>(input, Rule::Bool, 0, [](Reader& r, auto&) { return r.value().as_bool(); });
}

Result<bool> parse_none(std::string_view input) {
  return read<bool>(input, Rule::None, 0, [](Reader&, auto&) { return true; });
}

Result<std::string> parse_string(std::string_view input) {
  return read<std::string>(input, Rule::String, 0, [](Reader& r, auto&) { return r.value().as_text(); });
}

Result<double> parse_number(std::string_view input) {
  return read<double>(input, Rule::Number, 0, [](Reader& r, auto&) { return r.value().as_number(); });
}

Result<Value::List> parse_list(std::string_view input, int depth) {
  return read<Value::List>(input, Rule::List, depth, [](Reader& r, auto&) { return std::move(r.value().as_list()); });
}

Result<Value::List> parse_dict(std::string_view input, int depth) {
  return read<Value::List>(input, Rule::Dict, depth, [](Reader& r, auto&) { return std::move(r.value().as_list()); });
}

Result<Value> parse_value(std::string_view input, int depth) {
  return read<Value>(input, Rule::Value, depth, [](Reader& r, auto&) { return std::move(r.value()); });
}

Result<std::pair<std::string, Value>> parse_kwarg(std::string_view input) {
  return read<std::pair<std::string, Value>>(input, Rule::Kwarg, 0,
                                             [](Reader& r, auto&) { return std::move(r.arguments().front()); });
}

Result<FunctionCall> parse_function_call(std::string_view input) {
  return read<FunctionCall>(input, Rule::FunctionCall, 0,
                            [](Reader&, std::vector<FunctionCall>& calls) { return std::move(calls.front()); });
}

Result<std::vector<FunctionCall>> parse_call_list(std::string_view input) {
  return read<std::vector<FunctionCall>>(input, Rule::CallList, 0,
                                         [](Reader&, std::vector<FunctionCall>& calls) { return std::move(calls); });
}

std::string unescape_string(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  std::size_t pos = 0;
  while (pos < body.size()) {
    const void* found = std::memchr(body.data() + pos, '\\', body.size() - pos);
    const std::size_t slash =
        found ? static_cast<std::size_t>(static_cast<const char*>(found) - body.data()) : body.size();
    out.append(body.substr(pos, slash - pos));
    if (slash == body.size()) break;
    if (slash + 1 == body.size()) {
      out.push_back('\\');
      break;
    }
    // The escaped character is consumed with its backslash. Before a
    // multi-byte character only the backslash goes; the following append
    // copies the character's other bytes.
    switch (const char escaped = body[slash + 1]) {
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      default: out.push_back(escaped); break;
    }
    pos = slash + 2;
  }
  return out;
}

// --- Locating call lists -------------------------------------------------------

Result<std::vector<FunctionCall>> parse_python_nom(std::string_view text) {
  return read<std::vector<FunctionCall>>(text, Rule::PythonNom, 0,
                                         [](Reader&, std::vector<FunctionCall>& calls) { return std::move(calls); });
}

std::vector<FunctionCall> parse_python_with_surrounding_text(std::string_view text) {
  std::vector<FunctionCall> calls;
  grammar::search(text, model_builder, calls);
  return calls;
}

std::vector<CallList> find_call_lists(std::string_view text) {
  std::vector<CallList> lists;
  std::vector<FunctionCall> calls;
  grammar::search(text, model_builder, calls, [&](std::size_t start, std::size_t end, std::size_t) {
    // calls holds only the calls of this list: the earlier ones moved out.
    if (calls.empty()) return;
    lists.push_back(CallList{start, end, std::move(calls)});
    calls.clear();
  });
  return lists;
}

std::string error_text(const Failure& failure) {
  std::string out = "Parse error: Error(Error { input: ";
  append_quoted(out, failure.input);
  out += ", code: ";
  out += error_kind_name(failure.code);
  out += " })";
  return out;
}

NomOutcome parse_python_with_nom(std::string_view text) {
  NomOutcome outcome;
  outcome.calls = parse_python_with_surrounding_text(text);
  if (!outcome.calls.empty()) return outcome;
  auto at_start = parse_python_nom(text);
  if (at_start) {
    outcome.calls = std::move(at_start.value);
  } else {
    outcome.error = error_text(at_start.failure);
    outcome.has_error = true;
  }
  return outcome;
}

// --- Incremental state ---------------------------------------------------------

// The search kept suspended between steps: the candidates whose reading ran
// out of text, in search order, and where the search goes on looking for
// candidates.
class NomParserState::Search {
 public:
  // Goes on over text (the earlier text with a chunk appended), appending the
  // calls of every list read to found.
  void step(std::string_view text, std::vector<FunctionCall>& found) {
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
      add_span(open);
      take_calls(open, found);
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
        add_span(*spare_);
        take_calls(*spare_, found);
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
    std::vector<FunctionCall> calls;
  };

  struct Span {
    std::size_t start;
    std::size_t end;
  };

  // A list read with a call is not message text.
  void add_span(const Open& open) {
    if (!open.calls.empty()) spans_.push_back(Span{open.reader.start(), open.reader.end()});
  }

  static void take_calls(Open& open, std::vector<FunctionCall>& found) {
    for (FunctionCall& call : open.calls) found.push_back(std::move(call));
    open.calls.clear();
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
  std::vector<FunctionCall> found;
  try {
    search_->step(buffer_, found);
  } catch (...) {
    // A reading may have stopped half-way: start the search over, which the
    // next step does from the start of the text. The calls it finds again
    // before this point are all reported already.
    search_.reset();
    throw;
  }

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
  if (parsed_functions_.capacity() < reported_before + new_count) {
    parsed_functions_.reserve(std::max(reported_before + new_count, 2 * parsed_functions_.capacity()));
  }
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!is_new[i]) continue;
    reported_.emplace(found_hashes[i], parsed_functions_.size());
    parsed_functions_.push_back(std::move(found[i]));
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
  reported_.clear();
  taken_ = 0;
  search_.reset();
}

std::size_t NomParserState::settled() const noexcept { return search_ ? search_->settled() : 0; }

}  // namespace backend::nom_parser
