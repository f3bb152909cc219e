// The incremental state of the combinator engine: one streamed reply, fed
// chunk by chunk.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "block_vector.h"
#include "hash_index.h"
#include "lib.h"
#include "nom_parser.h"
#include "syntax.h"
#include "text_buffer.h"

namespace backend::nom_parser {

// Where a call read from a stream lies in its text: from its name to past its
// closing parenthesis.
struct CallSpan {
  std::size_t start = 0;
  std::size_t end = 0;
};

// Thrown by a step after the reply has ended, until reset().
class ReplyEnded : public std::logic_error {
 public:
  ReplyEnded() : std::logic_error("the reply has ended: reset() the parser before feeding another") {}
};

// The state of one streamed reply: the text received so far, every call of
// the call lists read in it, and the message text around them.
//
// The search is that of the whole text, kept suspended between steps, with
// one rule for a text that is not complete yet: a candidate whose reading has
// run out of text (it would go on with more) blocks the search. The
// candidates after it are tried once it has failed on the text received, and
// passed over when it reads. So every call a step reports is a call of the
// finished reply, a call list inside a string of an unfinished one included:
// that string is read as a string. The last step (final) searches the text as
// the whole reply, as the one-shot search does.
//
// The entries: parse_incremental, reset and get_parsed_functions (also as
// the free functions below) are those of IncrementalParser.parse_chunk, reset
// and get_parsed_functions; feed, feed_json, feed_deltas, finish, the message
// text and the calls by place serve what a serving stack needs beside them.
//
// A step costs what its chunk adds: the open candidate's reader holds the
// constructs it is inside and the values built so far, and goes on where it
// stopped; the calls are stored in blocks that never move, and indexed by
// keyed structural hash for the rule of parse_incremental.
class NomParserState {
 public:
  // Reads the stream with the syntax given (its marker texts are copied; they
  // must pass marker_problem, syntax.h).
  explicit NomParserState(const Syntax& syntax = {});
  ~NomParserState();
  NomParserState(NomParserState&&) noexcept;
  NomParserState& operator=(NomParserState&&) noexcept;
  NomParserState(const NomParserState&) = delete;
  NomParserState& operator=(const NomParserState&) = delete;

  // A run of the state's calls, valid until the next step or reset.
  class Calls;

  // Appends chunk and searches; returns a copy of every call reported since
  // creation or the last reset, where a call equal to one reported in an
  // earlier step is not reported again (calls of one step are not compared
  // with one another). Throws ReplyEnded after the end.
  [[nodiscard]] std::vector<FunctionCall> parse_incremental(std::string_view chunk);

  // The step of a stream: appends chunk and returns the calls of the call
  // lists this step read, each list once, by its place in the reply. With
  // `final` the reply is complete: the step searches the text as the whole
  // reply and ends it. After the last step the calls of all steps, in order,
  // are those of the one-shot search of the reply. Throws ReplyEnded after
  // the end. A step that throws leaves the state as it was before it.
  Calls feed(std::string_view chunk, bool final = false);
  // The step of feed_json: feed, with each call's arguments as JSON
  // (json()), as calls_as_json writes them, from the same reading. The first
  // such step has the stream write JSON from then on; a candidate open then
  // is read again from its start.
  Calls feed_json(std::string_view chunk, bool final = false);
  // The JSON arguments of the calls of the last step of feed_json, in order.
  [[nodiscard]] const std::vector<std::string>& json() const noexcept;

  // One piece of a streamed call, for feed_deltas.
  struct Delta {
    std::size_t index = 0;   // the call's number among the calls of the reply, from 0
    bool withdrawn = false;  // the calls from index on are taken back (their list failed)
    bool named = false;      // the first piece of a call: it carries the name
    std::string name;
    std::string arguments;  // the next piece of the call's arguments as JSON
  };
  // The step of feed_deltas: the step of feed, returning each call as it is
  // read: its name in the step that reads the '(' after it, its arguments as
  // JSON in pieces (a string's text as it is decoded, a number or word once
  // it has ended, the closing brace in the step that reads its ')'), before
  // its list ends. A list that fails after some of its calls were sent
  // withdraws them: one delta with `withdrawn`, and later calls take their
  // numbers from there. The pieces of a call, in order, are its arguments
  // in the order of the text (a name or key written twice stands twice).
  // Valid until the next step.
  std::span<const Delta> feed_deltas(std::string_view chunk, bool final, Spacing spacing);

  // The last step with no more text, unless the reply has ended already.
  void finish();
  [[nodiscard]] bool ended() const noexcept { return ended_; }

  // Back to empty, releasing the old contents.
  void reset() noexcept;

  // Every call read so far, by place: the calls of every step.
  [[nodiscard]] Calls calls() const noexcept;
  // Where the call at `index` of calls() lies in buffer().
  [[nodiscard]] CallSpan call_span(std::size_t index) const noexcept;
  // The calls reported by the rule of parse_incremental.
  [[nodiscard]] Calls reported() const noexcept;
  [[nodiscard]] std::vector<FunctionCall> get_parsed_functions() const;

  [[nodiscard]] std::string_view buffer() const noexcept { return buffer_.view(); }
  // What the stream is read with, its markers as the state keeps them.
  [[nodiscard]] const Syntax& syntax() const noexcept;

  // The offset before which more text can change nothing: the start of a
  // candidate still open, or where a marker that may yet belong to a call list
  // begins (a start marker cut short by the end of the text, or followed only
  // by white space; an end marker that may still follow a list read). The
  // whole text once the reply has ended.
  [[nodiscard]] std::size_t settled() const noexcept { return settled_; }

  // The message text: the part of the text not taken before that lies before
  // the settled offset and outside every call list read with a call (the
  // marker tokens that belong to a list included), in order. Appended to out;
  // costs what it appends. Taking it is a second call, so that a caller that
  // fails to pass the text on loses nothing.
  void peek_text(std::string& out) const;
  void take_text() noexcept;

 private:
  class Search;
  class MessageText;
  class Deltas;

  struct Entry {
    FunctionCall call;
    CallSpan span;
  };

  // A step: the search over the text with the chunk, the room for what it
  // read, then its commit. `before_commit` runs once the room is made and may
  // throw; nothing after it does.
  template <class BeforeCommit>
  Calls step(std::string_view chunk, bool final, BeforeCommit&& before_commit);
  void commit(std::size_t size_before, bool final);

  TextBuffer buffer_;
  std::unique_ptr<Search> search_;
  std::unique_ptr<MessageText> text_;
  std::unique_ptr<Deltas> deltas_;     // once feed_deltas is asked for
  BlockVector<Entry> read_;            // every call read, by place
  BlockVector<std::size_t> reported_;  // positions in read_ of the reported calls
  HashIndex reported_index_;           // reported_ by structural hash
  std::size_t settled_ = 0;
  bool ended_ = false;
};

class NomParserState::Calls {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = FunctionCall;
    using difference_type = std::ptrdiff_t;
    using pointer = const FunctionCall*;
    using reference = const FunctionCall&;

    Iterator() noexcept = default;
    const FunctionCall& operator*() const noexcept { return (*calls_)[index_]; }
    Iterator& operator++() noexcept {
      ++index_;
      return *this;
    }
    Iterator operator++(int) noexcept {
      Iterator before = *this;
      ++index_;
      return before;
    }
    bool operator==(const Iterator&) const = default;

   private:
    friend class Calls;
    Iterator(const Calls* calls, std::size_t index) noexcept : calls_(calls), index_(index) {}
    const Calls* calls_ = nullptr;
    std::size_t index_ = 0;
  };

  [[nodiscard]] std::size_t size() const noexcept { return last_ - first_; }
  [[nodiscard]] bool empty() const noexcept { return first_ == last_; }
  // The position of the first call in the sequence it is a run of.
  [[nodiscard]] std::size_t first() const noexcept { return first_; }
  const FunctionCall& operator[](std::size_t i) const noexcept {
    const std::size_t at = positions_ != nullptr ? (*positions_)[first_ + i] : first_ + i;
    return (*entries_)[at].call;
  }
  Iterator begin() const noexcept { return Iterator(this, 0); }
  Iterator end() const noexcept { return Iterator(this, size()); }

  [[nodiscard]] std::vector<FunctionCall> copy() const { return std::vector<FunctionCall>(begin(), end()); }

 private:
  friend class NomParserState;
  Calls(const BlockVector<Entry>* entries, const BlockVector<std::size_t>* positions, std::size_t first,
        std::size_t last) noexcept
      : entries_(entries), positions_(positions), first_(first), last_(last) {}

  const BlockVector<Entry>* entries_;
  const BlockVector<std::size_t>* positions_;  // null: entries_ itself
  std::size_t first_;
  std::size_t last_;
};

[[nodiscard]] inline std::vector<FunctionCall> parse_incremental(NomParserState& state, std::string_view chunk) {
  return state.parse_incremental(chunk);
}
inline void reset(NomParserState& state) noexcept { state.reset(); }
[[nodiscard]] inline std::vector<FunctionCall> get_parsed_functions(const NomParserState& state) {
  return state.get_parsed_functions();
}

}  // namespace backend::nom_parser
