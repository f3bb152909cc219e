// The shared case corpus (tests/corpus/*.txt; its README describes the
// format) against the call model: both engines, the call-list search with the
// spans of its lists, the streaming state fed whole and byte by byte, and the
// calls with JSON arguments; the same in the relaxed dialect, streamed also
// in two chunks cut at every byte. The Python suite reads the same files in
// python-bindings/tests/test_corpus.py.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "debug_text.h"
#include "json_call.h"
#include "lib.h"
#include "log.h"
#include "logos_parser.h"
#include "nom_parser.h"
#include "nom_state.h"

#ifndef QV_CORPUS_DIR
#error "QV_CORPUS_DIR names the corpus directory"
#endif

namespace backend {
namespace {

using Texts = std::vector<std::string>;

struct Case {
  std::string name;
  std::string where;  // file:line of its "case:" line
  std::string input;
  std::optional<Texts> nom;  // empty when nom fails
  std::string nom_error;
  Texts logos;
  std::optional<Texts> chunked;  // empty: the default rule
  std::optional<Texts> lists;    // the texts of the call lists; empty: not checked
  // The calls of calls_as_json; empty: only their names are checked.
  std::optional<std::vector<JsonCall>> json;
  // The relaxed dialect's, where it reads otherwise than nom; empty: as nom.
  std::optional<Texts> relaxed;
  std::optional<Texts> relaxed_lists;
  std::optional<std::vector<JsonCall>> relaxed_json;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name << " (" << c.where << ")"; }

// --- Reading the files ------------------------------------------------------

struct Corpus {
  std::vector<Case> cases;
  std::vector<std::string> errors;
};

int hex_value(std::string_view digits) {
  if (digits.empty() || digits.size() > 6) return -1;
  int value = 0;
  for (const char c : digits) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return -1;
    }
    value = value * 16 + digit;
  }
  return value;
}

void append_utf8(std::string& out, int code_point) {
  const auto byte = [&](int b) { out.push_back(static_cast<char>(b)); };
  if (code_point < 0x80) {
    byte(code_point);
  } else if (code_point < 0x800) {
    byte(0xC0 | (code_point >> 6));
    byte(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    byte(0xE0 | (code_point >> 12));
    byte(0x80 | ((code_point >> 6) & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  } else {
    byte(0xF0 | (code_point >> 18));
    byte(0x80 | ((code_point >> 12) & 0x3F));
    byte(0x80 | ((code_point >> 6) & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  }
}

// The bytes a written input stands for: \u{hex} is a character, \x{hex} a
// byte, anything else itself. Returns false on an escape that is neither.
bool decode(std::string_view written, std::string& out) {
  std::size_t at = 0;
  while (at < written.size()) {
    const bool escape = written[at] == '\\' && at + 2 < written.size() &&
                        (written[at + 1] == 'u' || written[at + 1] == 'x') && written[at + 2] == '{';
    if (!escape) {
      out.push_back(written[at++]);
      continue;
    }
    const std::size_t close = written.find('}', at + 3);
    if (close == std::string_view::npos) return false;
    const int value = hex_value(written.substr(at + 3, close - at - 3));
    if (written[at + 1] == 'x') {
      if (value < 0 || value > 0xFF) return false;
      out.push_back(static_cast<char>(value));
    } else {
      if (value < 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
      append_utf8(out, value);
    }
    at = close + 1;
  }
  return true;
}

class Reader {
 public:
  explicit Reader(Corpus& corpus) : corpus_(corpus) {}

  void read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    const std::string text = content.str();
    const std::string file_name = path.filename().string();
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if ((byte < 0x20 && byte != '\n') || byte == 0x7F) {
        error(file_name + ": a raw control character (write it as \\u{hex})");
        return;
      }
    }
    std::size_t line_number = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      read_line(std::string_view(text).substr(start, end - start), file_name + ":" + std::to_string(++line_number));
      start = end + 1;
    }
    finish();
  }

 private:
  void error(std::string message) { corpus_.errors.push_back(std::move(message)); }

  void read_line(std::string_view line, const std::string& here) {
    if (!line.empty() && line.back() == ' ') return error(here + ": white space at the end of the line");
    if (line.empty() || line.front() == '#') return;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || (colon + 1 < line.size() && line[colon + 1] != ' ')) {
      return error(here + ": not a field line");
    }
    const std::string key(line.substr(0, colon));
    const std::string value(colon + 2 <= line.size() ? line.substr(colon + 2) : std::string_view());
    static const char* const kKeys[] = {"input", "nom",  "nom error", "logos",        "both",        "chunked",
                                        "list",  "json", "relaxed",   "relaxed list", "relaxed json"};
    if (key == "case") {
      finish();
      const bool good_name = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
      });
      if (!good_name) error(here + ": case names are [a-z0-9_]+");
      name_ = value;
      where_ = here;
      open_ = true;
    } else if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys)) {
      error(here + ": unknown key " + key);
    } else if (!open_) {
      error(here + ": a field before the first 'case:' line");
    } else {
      fields_[key].push_back(value);
    }
  }

  std::optional<Texts> take(const std::string& key) {
    const auto found = fields_.find(key);
    if (found == fields_.end()) return std::nullopt;
    Texts values = std::move(found->second);
    fields_.erase(found);
    return values;
  }

  std::optional<Texts> list_texts(std::optional<Texts> written) {
    if (!written) return written;
    Texts out;
    for (const std::string& text : *written) {
      if (!decode(text, out.emplace_back())) error(where_ + ": a list text with a bad escape");
    }
    return out;
  }

  std::optional<std::vector<JsonCall>> json_calls(std::optional<Texts> written) {
    if (!written) return std::nullopt;
    std::vector<JsonCall> out;
    for (const std::string& text : *written) {
      std::string line;
      const bool decoded = decode(text, line);
      const std::size_t space = line.find(' ');
      if (!decoded || space == std::string::npos || space == 0) {
        error(where_ + ": a json line is a name, a space and the arguments, written as input is");
        continue;
      }
      out.push_back(JsonCall{line.substr(0, space), line.substr(space + 1)});
    }
    return out;
  }

  // Calls as written: "[]" alone stands for none.
  std::optional<Texts> calls(std::optional<Texts> lines) {
    if (!lines) return lines;
    if (*lines == Texts{"[]"}) return Texts{};
    if (std::find(lines->begin(), lines->end(), "[]") != lines->end()) {
      error(where_ + ": [] stands alone for an engine with no call");
    }
    return lines;
  }

  void finish() {
    if (!open_) return;
    open_ = false;
    Case c;
    c.name = name_;
    c.where = where_;
    const std::optional<Texts> input = take("input");
    if (!input || input->size() != 1) {
      error(where_ + ": wants one 'input' line");
    } else if (!decode((*input)[0], c.input)) {
      error(where_ + ": an escape that is neither \\u{character} nor \\x{byte}");
    }
    std::optional<Texts> nom = take("nom");
    std::optional<Texts> logos = take("logos");
    const std::optional<Texts> error_text = take("nom error");
    if (const std::optional<Texts> both = take("both")) {
      if (nom || logos || error_text) error(where_ + ": 'both' with 'nom' or 'logos' lines");
      nom = logos = both;
    }
    if (error_text) {
      if (nom || error_text->size() != 1) error(where_ + ": wants either 'nom' lines or one 'nom error' line");
      c.nom_error = error_text->front();
    } else if (!nom) {
      error(where_ + ": wants either 'nom' lines or one 'nom error' line");
    }
    if (!logos) error(where_ + ": no 'logos' line");
    c.nom = calls(std::move(nom));
    c.logos = calls(std::move(logos)).value_or(Texts{});
    c.chunked = calls(take("chunked"));
    c.lists = list_texts(take("list"));
    c.json = json_calls(calls(take("json")));
    c.relaxed = calls(take("relaxed"));
    c.relaxed_lists = list_texts(take("relaxed list"));
    c.relaxed_json = json_calls(calls(take("relaxed json")));
    if (!c.relaxed && (c.relaxed_lists || c.relaxed_json)) {
      error(where_ + ": 'relaxed list' and 'relaxed json' go with 'relaxed' lines");
    }
    fields_.clear();
    corpus_.cases.push_back(std::move(c));
  }

  Corpus& corpus_;
  bool open_ = false;
  std::string name_;
  std::string where_;
  std::map<std::string, Texts> fields_;
};

// Lists the directory with readdir, built with 64-bit file offsets (see
// CMakeLists.txt), rather than with std::filesystem: a 32-bit program that
// reads a directory whose offsets need 64 bits (ext4's hashed ones, as seen
// through qemu-arm on a 64-bit machine) through the 32-bit readdir gets
// EOVERFLOW, and libc++'s directory_iterator is built with that one.
Corpus read_corpus() {
  Corpus corpus;
  std::vector<std::filesystem::path> files;
  if (DIR* dir = opendir(QV_CORPUS_DIR)) {
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
      const std::filesystem::path path = std::filesystem::path(QV_CORPUS_DIR) / entry->d_name;
      if (path.extension() == ".txt") files.push_back(path);
      errno = 0;
    }
    if (errno != 0) corpus.errors.push_back(std::string("cannot list ") + QV_CORPUS_DIR + ": " + std::strerror(errno));
    closedir(dir);
  } else {
    corpus.errors.push_back(std::string("cannot open ") + QV_CORPUS_DIR + ": " + std::strerror(errno));
  }
  std::sort(files.begin(), files.end());
  Reader reader(corpus);
  for (const auto& file : files) reader.read_file(file);
  std::map<std::string, std::string> seen;
  for (const Case& c : corpus.cases) {
    const auto [at, added] = seen.emplace(c.name, c.where);
    if (!added) corpus.errors.push_back(c.where + ": the name " + c.name + " is taken at " + at->second);
  }
  return corpus;
}

const Corpus& corpus() {
  static const Corpus read = read_corpus();
  return read;
}

// --- The printer ---------------------------------------------------------------

void append_sorted(std::string& out, const FunctionCall& call);

void append_value(std::string& out, const Value& value) {
  if (value.kind() == ValueKind::List) {
    out += "List([";
    const char* separator = "";
    for (const Value& item : value.as_list()) {
      out += separator;
      append_value(out, item);
      separator = ", ";
    }
    out += "])";
  } else if (value.kind() == ValueKind::FunctionCall) {
    out += "FunctionCall(";
    append_sorted(out, value.as_call());
    out += ")";
  } else {
    append_debug_text(out, value);
  }
}

// The debug text of a call with its arguments sorted by name.
void append_sorted(std::string& out, const FunctionCall& call) {
  std::vector<const Kwargs::Entry*> entries;
  for (const Kwargs::Entry& entry : call.kwargs) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  out += "FunctionCall { name: ";
  append_quoted(out, call.name);
  out += ", kwargs: {";
  const char* separator = "";
  for (const Kwargs::Entry* entry : entries) {
    out += separator;
    append_quoted(out, entry->first);
    out += ": ";
    append_value(out, entry->second);
    separator = ", ";
  }
  out += "} }";
}

template <class Calls>
Texts texts(const Calls& calls) {
  Texts out;
  for (const FunctionCall& call : calls) append_sorted(out.emplace_back(), call);
  return out;
}

// What the search finds: the nom calls, or none when nom fails.
Texts searched(const Case& c) { return c.nom.value_or(Texts{}); }

// --- The checks ------------------------------------------------------------------

TEST(Corpus, IsReadable) {
  for (const std::string& error : corpus().errors) ADD_FAILURE() << error;
  EXPECT_FALSE(corpus().cases.empty()) << "no cases in " << QV_CORPUS_DIR;
}

class CorpusCase : public testing::TestWithParam<Case> {};

TEST_P(CorpusCase, Nom) {
  const Case& c = GetParam();
  const nom_parser::NomOutcome outcome = nom_parser::parse_python_with_nom(c.input);
  EXPECT_EQ(outcome.has_error ? outcome.error : "", c.nom_error);
  EXPECT_EQ(texts(outcome.calls), searched(c));
}

TEST_P(CorpusCase, Logos) {
  const Case& c = GetParam();
  EXPECT_EQ(texts(logos_parser::parse_python(c.input)), c.logos);
  // With every event built, the results are the same.
  log::CaptureSink sink;
  const log::ScopedSink installed(sink, log::Level::Debug);
  EXPECT_EQ(texts(logos_parser::parse_python(c.input)), c.logos);
}

TEST_P(CorpusCase, Search) {
  const Case& c = GetParam();
  const std::vector<FunctionCall> found = nom_parser::parse_python_with_surrounding_text(c.input);
  EXPECT_EQ(texts(found), searched(c));

  std::vector<FunctionCall> listed;
  Texts spans;
  for (const nom_parser::CallList& list : nom_parser::find_call_lists(c.input)) {
    ASSERT_LT(list.start, list.end);
    ASSERT_LE(list.end, c.input.size());
    spans.push_back(c.input.substr(list.start, list.end - list.start));
    // Read alone, a list's text gives its own calls.
    EXPECT_EQ(texts(nom_parser::parse_python_with_nom(spans.back()).calls), texts(list.calls)) << spans.back();
    listed.insert(listed.end(), list.calls.begin(), list.calls.end());
  }
  EXPECT_TRUE(listed == found) << "the lists' calls differ from the search's";
  if (c.lists) {
    EXPECT_EQ(spans, *c.lists);
  }
}

TEST_P(CorpusCase, StreamedWhole) {
  const Case& c = GetParam();
  // One step that ends the reply: one search of the whole text.
  nom_parser::NomParserState state;
  EXPECT_EQ(texts(state.feed(c.input, true).copy()), searched(c));
  EXPECT_EQ(texts(state.get_parsed_functions()), searched(c));

  // One step of a reply that may go on: a candidate that needs more text
  // ends the search.
  std::vector<FunctionCall> so_far;
  for (nom_parser::CallList& list : nom_parser::find_call_lists_so_far(c.input)) {
    so_far.insert(so_far.end(), list.calls.begin(), list.calls.end());
  }
  nom_parser::NomParserState open;
  EXPECT_TRUE(open.parse_incremental(c.input) == so_far);
}

TEST_P(CorpusCase, StreamedByteByByte) {
  const Case& c = GetParam();
  nom_parser::NomParserState state;
  std::vector<FunctionCall> previous;
  std::vector<FunctionCall> fed;
  for (std::size_t at = 0; at <= c.input.size(); ++at) {
    const bool final = at == c.input.size();  // then one more step, empty, ends the reply
    const nom_parser::NomParserState::Calls added =
        state.feed(std::string_view(c.input).substr(at, final ? 0 : 1), final);
    fed.insert(fed.end(), added.begin(), added.end());
    const std::vector<FunctionCall> reported = state.get_parsed_functions();
    ASSERT_GE(reported.size(), previous.size());
    ASSERT_TRUE(std::equal(previous.begin(), previous.end(), reported.begin())) << "a reported call changed";
    previous = reported;
  }
  // Each list once by its place: the calls of the search of the whole reply.
  EXPECT_EQ(texts(fed), searched(c));
  Texts expected;
  if (c.chunked) {
    expected = *c.chunked;
  } else {
    // Every call of the search, less those equal to an earlier one.
    const std::vector<FunctionCall> found = nom_parser::parse_python_with_surrounding_text(c.input);
    std::vector<FunctionCall> distinct;
    for (const FunctionCall& call : found) {
      if (std::find(distinct.begin(), distinct.end(), call) == distinct.end()) distinct.push_back(call);
    }
    expected = texts(distinct);
  }
  EXPECT_EQ(texts(state.get_parsed_functions()), expected);
}

// The calls with JSON arguments are the nom calls, or none when nom fails.
TEST_P(CorpusCase, Json) {
  const Case& c = GetParam();
  const std::vector<JsonCall> json = nom_parser::calls_as_json(c.input);
  std::vector<std::string> names, expected_names;
  for (const JsonCall& call : json) names.push_back(call.name);
  for (const FunctionCall& call : nom_parser::parse_python_with_nom(c.input).calls) expected_names.push_back(call.name);
  EXPECT_EQ(names, expected_names);
  if (c.json) {
    const auto lines = [](const std::vector<JsonCall>& calls) {
      Texts out;
      for (const JsonCall& call : calls) out.push_back(call.name + " " + call.arguments);
      return out;
    };
    EXPECT_EQ(lines(json), lines(*c.json));
  }
}

// --- The relaxed dialect ------------------------------------------------------------

const Syntax kRelaxed{Dialect::Relaxed, kPythonMarkers};

Texts json_lines(const std::vector<JsonCall>& calls) {
  Texts out;
  for (const JsonCall& call : calls) out.push_back(call.name + " " + call.arguments);
  return out;
}

Texts span_texts(const std::string& input, const std::vector<nom_parser::CallList>& lists) {
  Texts out;
  for (const nom_parser::CallList& list : lists) out.push_back(input.substr(list.start, list.end - list.start));
  return out;
}

// What the relaxed search finds: the case's relaxed calls, or nom's.
Texts relaxed_searched(const Case& c) { return c.relaxed ? *c.relaxed : searched(c); }

TEST_P(CorpusCase, RelaxedSearch) {
  const Case& c = GetParam();
  const std::vector<nom_parser::CallList> lists = nom_parser::find_call_lists(c.input, kRelaxed);
  std::vector<FunctionCall> listed;
  for (const nom_parser::CallList& list : lists) listed.insert(listed.end(), list.calls.begin(), list.calls.end());
  EXPECT_EQ(texts(listed), relaxed_searched(c));
  EXPECT_TRUE(listed == nom_parser::parse_python_with_surrounding_text(c.input, kRelaxed));
  const std::vector<JsonCall> json = nom_parser::calls_as_json(c.input, nom_parser::Spacing::Compact, kRelaxed);
  if (!c.relaxed) {
    // Where the relaxed dialect reads as nom, every result is nom's.
    EXPECT_EQ(span_texts(c.input, lists), span_texts(c.input, nom_parser::find_call_lists(c.input)));
    EXPECT_EQ(json_lines(json), json_lines(nom_parser::calls_as_json(c.input)));
    return;
  }
  std::vector<std::string> names, expected_names;
  for (const JsonCall& call : json) names.push_back(call.name);
  for (const FunctionCall& call : listed) expected_names.push_back(call.name);
  EXPECT_EQ(names, expected_names);
  if (c.relaxed_lists) {
    EXPECT_EQ(span_texts(c.input, lists), *c.relaxed_lists);
  }
  if (c.relaxed_json) {
    EXPECT_EQ(json_lines(json), json_lines(*c.relaxed_json));
  }
}

// Streamed byte by byte and in two chunks cut at every byte, each list once
// through feed_json: the calls of the search, with the JSON that
// calls_as_json gives.
TEST_P(CorpusCase, RelaxedStreamed) {
  const Case& c = GetParam();
  const Texts expected = relaxed_searched(c);
  const std::vector<JsonCall> json = nom_parser::calls_as_json(c.input, nom_parser::Spacing::Compact, kRelaxed);
  const auto stream = [&](const std::vector<std::size_t>& cuts) {
    nom_parser::NomParserState state(kRelaxed);
    std::vector<FunctionCall> fed;
    std::vector<JsonCall> streamed;
    const auto step = [&](std::string_view chunk, bool final) {
      const nom_parser::NomParserState::Calls added = state.feed_json(chunk, final);
      fed.insert(fed.end(), added.begin(), added.end());
      std::size_t i = 0;
      for (const FunctionCall& call : added) streamed.push_back(JsonCall{call.name, state.json()[i++]});
    };
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
      step(std::string_view(c.input).substr(from, cut - from), false);
      from = cut;
    }
    step(std::string_view(c.input).substr(from), true);
    return std::pair(texts(fed), json_lines(streamed));
  };
  std::vector<std::size_t> bytes;
  for (std::size_t at = 1; at < c.input.size(); ++at) bytes.push_back(at);
  EXPECT_EQ(stream(bytes), std::pair(expected, json_lines(json))) << "byte by byte";
  for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
    ASSERT_EQ(stream({cut}), std::pair(expected, json_lines(json))) << "cut at " << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CorpusCase, testing::ValuesIn(corpus().cases),
                         [](const testing::TestParamInfo<Case>& row) { return row.param.name; });

}  // namespace
}  // namespace backend
