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
// 16 bytes, then ended).
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "nom_parser.h"
#include "nom_state.h"

namespace {

enum class Mode { Nom, Json, Stream };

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
    }
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s nom|json|stream FILE REPETITIONS\n", argv[0]);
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
  } else {
    std::fprintf(stderr, "unknown mode '%s' (nom, json, stream)\n", argv[1]);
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
