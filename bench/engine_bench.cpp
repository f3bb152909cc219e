// Throughput of the lexer and both engines on the benchmark corpus, in bytes
// per second of input. The texts are written by bench/corpus.py (run.sh does
// it) into the directory given as QV_BENCH_CORPUS.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "logos_lexer.h"
#include "logos_parser.h"
#include "nom_parser.h"

namespace {

struct Text {
  std::string name;
  std::string content;
};

std::vector<Text> load_corpus() {
  std::vector<Text> texts;
  const char* dir = std::getenv("QV_BENCH_CORPUS");
  if (dir == nullptr) return texts;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream file(entry.path(), std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    texts.push_back({entry.path().stem().string(), content.str()});
  }
  return texts;
}

void lex_all(benchmark::State& state, const std::string* text) {
  for (auto _ : state) {
    backend::logos_parser::Lexer lexer(*text);
    std::size_t items = 0;
    while (!lexer.next().is_end()) ++items;
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text->size()));
}

void nom(benchmark::State& state, const std::string* text) {
  for (auto _ : state) benchmark::DoNotOptimize(backend::nom_parser::parse_python_with_nom(*text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text->size()));
}

void logos(benchmark::State& state, const std::string* text) {
  for (auto _ : state) benchmark::DoNotOptimize(backend::logos_parser::parse_python(*text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text->size()));
}

}  // namespace

int main(int argc, char** argv) {
  static const std::vector<Text> texts = load_corpus();
  if (texts.empty()) {
    std::fprintf(stderr, "set QV_BENCH_CORPUS to a directory of texts (bench/run.sh writes one)\n");
    return 2;
  }
  for (const Text& text : texts) {
    benchmark::RegisterBenchmark(("lexer/" + text.name).c_str(), lex_all, &text.content);
    benchmark::RegisterBenchmark(("nom/" + text.name).c_str(), nom, &text.content);
    benchmark::RegisterBenchmark(("logos/" + text.name).c_str(), logos, &text.content);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
