// Throughput of the lexer and both engines on the benchmark corpus, in bytes
// per second of input. The texts are written by bench/corpus.py (run.sh does
// it) into the directory given as QV_BENCH_CORPUS. Beside them, the two scans
// that long replies spend their time in: decoding a string body and passing
// over prose, each reported with the byte scanner's path (engine_bench is
// built with the SIMD path of the machine, engine_bench_portable with the
// 64-bit word path).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "byte_scan.h"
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
    while (!lexer.lex().is_end()) ++items;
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

// A string literal of about `size` bytes of code, escapes as a model writes
// them: a line break, quotes and a tab every few dozen bytes.
std::string code_string(std::size_t size) {
  std::string body;
  while (body.size() < size)
    body += R"(    if x[\"key\"] > 0:\n        print(\"\\t\" + str(x))\n    values.append(x)\n)";
  return "\"" + body + "\"";
}

std::string prose(std::size_t size) {
  std::string out;
  const char* const words[] = {"the ", "model ", "reads ", "a ", "request ", "and ", "answers, ", "then ", "waits. "};
  for (std::size_t i = 0; out.size() < size; ++i) out += words[(i * 7) % 9];
  return out;
}

void decode_string(benchmark::State& state, const std::string* text) {
  for (auto _ : state) benchmark::DoNotOptimize(backend::nom_parser::parse_string(*text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text->size()));
}

void lex_string(benchmark::State& state, const std::string* text) {
  for (auto _ : state) {
    backend::logos_parser::Lexer lexer(*text);
    benchmark::DoNotOptimize(lexer.lex());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text->size()));
}

void search_prose(benchmark::State& state, const std::string* text) {
  for (auto _ : state) benchmark::DoNotOptimize(backend::nom_parser::parse_python_with_surrounding_text(*text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text->size()));
}

}  // namespace

int main(int argc, char** argv) {
  static const std::string long_string = code_string(1 << 20);
  static const std::string long_prose = prose(1 << 20);
  const std::string path(backend::byte_scan::kPath);
  benchmark::RegisterBenchmark(("scan-" + path + "/nom decodes a 1 MB string").c_str(), decode_string, &long_string);
  benchmark::RegisterBenchmark(("scan-" + path + "/logos lexes a 1 MB string").c_str(), lex_string, &long_string);
  benchmark::RegisterBenchmark(("scan-" + path + "/nom searches 1 MB of prose").c_str(), search_prose, &long_prose);
  benchmark::RegisterBenchmark(("scan-" + path + "/logos passes 1 MB of prose").c_str(), logos, &long_prose);

  static const std::vector<Text> texts = load_corpus();
  if (texts.empty()) std::fprintf(stderr, "QV_BENCH_CORPUS names no texts (bench/run.sh writes them): scans only\n");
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
