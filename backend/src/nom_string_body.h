// The body of a string of the combinator grammar: the search for its closing
// quote and the decoding of its escapes. It does not depend on what the
// reader builds, so it is compiled once, beside the byte scanner whose block
// code it runs, and the reader's includers never see that code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "nom_failure.h"

namespace backend::nom_parser::grammar {

// One body at a time, read in as many scans as the text takes to arrive. A
// body without an escape is taken where it stands in the text; from its first
// escape on it is decoded into a buffer that the next bodies reuse.
class StringBody {
 public:
  // Why a scan stopped: at the closing quote, at the end of the text (which
  // may yet continue the body), or at a failure (of failure_code()'s kind).
  enum class Outcome : std::uint8_t { Closed, More, Failed };

  // How the backslashes of a body read: the grammar's few escapes; every
  // escape of a Python string (the grammar's punctuation escapes as the
  // grammar reads them); none, as in a raw string, where a backslash only
  // keeps the next character from closing the body.
  enum class Escapes : std::uint8_t { Grammar, Python, Raw };

  // A body begins, right after its opening quote (" or ', or three of them
  // when `triple`: the body then ends at three).
  void begin(char quote, Escapes escapes = Escapes::Grammar, bool triple = false) noexcept {
    quote_ = quote;
    decoding_ = false;
    escapes_ = escapes;
    triple_ = triple;
    // One quote and escapes that decode: the closing quote or the first
    // backslash is what the block scan looks for, whichever the escapes.
    plain_ = escapes != Escapes::Raw && !triple;
  }
  char quote() const noexcept { return quote_; }
  // How many quotes open and close the body.
  std::size_t quotes() const noexcept { return triple_ ? 3 : 1; }

  // Scans on from p, where the last scan stopped (at first, the body's
  // start) in a text that holds the earlier one unchanged, possibly moved and
  // with more appended. `body` is where the body starts in it; `end` ends the
  // text, and the input with `final`. Returns where the scan stopped.
  const char* scan(const char* body, const char* p, const char* end, bool final) {
    if (!decoding_) return plain_ ? find_close(body, p, end, final) : find_close_python(body, p, end, final);
    for (;;) {
      // A byte read is at most a byte written: the decoding reads on as far
      // as the buffer has room for, and the buffer grows from there. An
      // escape or a closing that the room's end cuts is read again after it.
      const std::size_t room = capacity_ - written_;
      const char* const stop = static_cast<std::size_t>(end - p) > room ? p + room : end;
      const bool last = final && stop == end;
      p = escapes_ == Escapes::Grammar ? decode(p, stop, last) : decode_python(p, stop, last);
      if (outcome_ != Outcome::More || stop == end) return p;
      grow(written_, 2 * capacity_);
    }
  }
  // After a scan: why it stopped, and for a failure, what was wanted.
  Outcome outcome() const noexcept { return outcome_; }
  ErrorKind failure_code() const noexcept { return failure_code_; }

  // After a scan that closed at `stop`: the body's decoded text, valid until
  // the next body begins or the text changes.
  std::string_view text(const char* body, const char* stop) const noexcept {
    if (decoding_) return {scratch_.get(), written_};
    return {body, static_cast<std::size_t>(stop - body)};
  }

  // Gives back the buffer's memory.
  void release() noexcept;

 private:
  const char* find_close(const char* body, const char* p, const char* end, bool final);
  const char* find_close_python(const char* body, const char* p, const char* end, bool final);
  const char* decode(const char* p, const char* stop, bool final) noexcept;
  const char* decode_python(const char* p, const char* stop, bool final) noexcept;
  const char* escape_python(const char* p, const char* stop, bool final, char*& out) noexcept;
  const char* ended(const char* p, bool final, ErrorKind code) noexcept;
  const char* start_decoding(const char* body, const char* backslash, const char* end, bool final);
  void grow(std::size_t keep, std::size_t capacity);

  // The decoded bytes, left uninitialised until written: zero-filling them
  // (as std::string does) would cost as much again as the decoding.
  std::unique_ptr<char[]> scratch_;
  std::size_t capacity_ = 0;
  std::size_t written_ = 0;
  const char* decoded_as_ = nullptr;  // what each escaped character stands for, in this quote
  char quote_ = '"';
  Outcome outcome_ = Outcome::Closed;
  ErrorKind failure_code_ = ErrorKind::Char;
  bool decoding_ = false;  // an escape was met: the text is in scratch_
  Escapes escapes_ = Escapes::Grammar;
  bool triple_ = false;
  bool plain_ = true;  // one quote, escapes that decode: the scan of find_close
};

}  // namespace backend::nom_parser::grammar
