// The combinator engine on any bytes. The outcome is a list of calls or an
// error text, never both and never anything else: the calls are those of the
// search over the whole text or, when it finds none, of the reading at the
// first character; the error text is the rendering of that reading's failure,
// whose input is a suffix of the text. The calls with JSON arguments are the
// same calls, one JSON object each. Each call found survives a deep copy,
// a comparison and a hash unchanged, and its debug text is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "debug_text.h"
#include "fuzz_check.h"
#include "lib.h"
#include "nom_parser.h"
#include "structural_hash.h"

using backend::FunctionCall;
namespace nom = backend::nom_parser;

namespace {

void check_call(const FunctionCall& call, std::string_view text) {
  // Names are read in place.
  QV_CHECK(!call.name.empty() && text.find(call.name) != std::string_view::npos);
  for (const auto& [key, value] : call.kwargs) {
    QV_CHECK(!key.empty() && text.find(key) != std::string_view::npos);
    QV_CHECK(call.kwargs.find(key) == &value);
  }
  const FunctionCall copy = call;
  QV_CHECK(copy == call);
  QV_CHECK(backend::structural_hash(copy) == backend::structural_hash(call));
  QV_CHECK(qv_fuzz::is_valid_utf8(backend::debug_text(call)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = qv_fuzz::as_text(data, size);
  const nom::NomOutcome outcome = nom::parse_python_with_nom(text);
  const std::vector<FunctionCall> found = nom::parse_python_with_surrounding_text(text);
  const nom::Result<std::vector<FunctionCall>> at_start = nom::parse_python_nom(text);

  // The same calls with JSON arguments: one each, same names, valid UTF-8.
  const std::vector<backend::JsonCall> json = nom::calls_as_json(text);
  QV_CHECK(json.size() == outcome.calls.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    QV_CHECK(json[i].name == outcome.calls[i].name);
    QV_CHECK(json[i].arguments.size() >= 2 && json[i].arguments.front() == '{' && json[i].arguments.back() == '}');
  }

  if (outcome.has_error) {
    QV_CHECK(outcome.calls.empty() && found.empty());
    QV_CHECK(!at_start.ok);
    const nom::Failure& failure = at_start.failure;
    QV_CHECK(failure.code == nom::ErrorKind::Char);
    QV_CHECK(qv_fuzz::is_suffix_view(failure.input, text));
    QV_CHECK(outcome.error == nom::error_text(failure));
    QV_CHECK(qv_fuzz::is_valid_utf8(outcome.error));
    return 0;
  }
  QV_CHECK(outcome.error.empty());
  if (found.empty()) {
    QV_CHECK(at_start.ok && qv_fuzz::is_suffix_view(at_start.rest, text));
    QV_CHECK(outcome.calls == at_start.value);
  } else {
    QV_CHECK(outcome.calls == found);
  }
  for (const FunctionCall& call : outcome.calls) check_call(call, text);
  return 0;
}
