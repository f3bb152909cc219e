// Parses one text a given number of times in one of the ways the engine is
// used, for counting instructions under valgrind's callgrind
// (bench/instruction_counts.sh runs it): a count is exact where wall clock on
// a shared machine wanders by more than a change of the reader would show.
// Only measured_work is counted; reading the file and starting up are not.
//
//   repeat_parse MODE FILE REPETITIONS
//
// MODE: nom (the engine entry over the call model), json (the calls with
// their arguments as JSON), stream (fed to the streaming state in chunks of
// 16 bytes, then ended); where the tree has the relaxed dialect also search
// (the calls of every list, over the call model) and relaxed-search,
// relaxed-json, relaxed-stream: the same in the relaxed dialect, against
// search, json and stream (bench/dialect_counts.sh).
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "nom_parser.h"
#include "nom_state.h"

#if __has_include("syntax.h")
#include "syntax.h"
#define QV_HAS_DIALECTS 1
#endif

namespace {

enum class Mode { Nom, Json, Stream, Search, RelaxedSearch, RelaxedJson, RelaxedStream };

constexpr std::size_t kChunk = 16;

// What each parse found, summed, so that no parse is optimised away.
[[gnu::noinline]] std::size_t measured_work(std::string_view text, Mode mode, long repetitions) {
  std::size_t found = 0;
  for (long i = 0; i < repetitions; ++i) {
    switch (mode) {
      case Mode::Nom: found += backend::nom_parser::parse_python_with_nom(text).calls.size(); break;
      case Mode::Json: found += backend::nom_parser::calls_as_json(text).size(); break;
      case Mode::Stream: {
        backend::nom_parser::NomParserState state;
        for (std::size_t at = 0; at < text.size(); at += kChunk) found += state.feed(text.substr(at, kChunk)).size();
        found += state.feed({}, true).size();
        break;
      }
#ifdef QV_HAS_DIALECTS
      case Mode::Search:
      case Mode::RelaxedSearch: {
        const backend::Syntax syntax{mode == Mode::Search ? backend::Dialect::Nom : backend::Dialect::Relaxed};
        found += backend::nom_parser::parse_python_with_surrounding_text(text, syntax).size();
        break;
      }
      case Mode::RelaxedJson: {
        const backend::Syntax syntax{backend::Dialect::Relaxed};
        found += backend::nom_parser::calls_as_json(text, backend::nom_parser::Spacing::Compact, syntax).size();
        break;
      }
      case Mode::RelaxedStream: {
        backend::nom_parser::NomParserState state(backend::Syntax{backend::Dialect::Relaxed});
        for (std::size_t at = 0; at < text.size(); at += kChunk) found += state.feed(text.substr(at, kChunk)).size();
        found += state.feed({}, true).size();
        break;
      }
#else
      default: break;
#endif
    }
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s MODE FILE REPETITIONS\n", argv[0]);
    return 2;
  }
  const std::string_view name = argv[1];
  Mode mode;
  if (name == "nom") {
    mode = Mode::Nom;
  } else if (name == "json") {
    mode = Mode::Json;
  } else if (name == "stream") {
    mode = Mode::Stream;
#ifdef QV_HAS_DIALECTS
  } else if (name == "search") {
    mode = Mode::Search;
  } else if (name == "relaxed-search") {
    mode = Mode::RelaxedSearch;
  } else if (name == "relaxed-json") {
    mode = Mode::RelaxedJson;
  } else if (name == "relaxed-stream") {
    mode = Mode::RelaxedStream;
#endif
  } else {
    std::fprintf(stderr,
                 "unknown mode '%s' (nom, json, stream, search, relaxed-search, relaxed-json, relaxed-stream)\n",
                 argv[1]);
    return 2;
  }
  std::ifstream file(argv[2], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 2;
  }
  std::stringstream content;
  content << file.rdbuf();
  const std::string text = content.str();
  const long repetitions = std::strtol(argv[3], nullptr, 10);
  std::printf("%zu\n", measured_work(text, mode, repetitions));
  return 0;
}
