// The combinator engine on any bytes. The outcome is a list of calls or an
// error text, never both and never anything else: the calls are those of the
// search over the whole text or, when it finds none, of the reading at the
// first character; the error text is the rendering of that reading's failure,
// whose input is a suffix of the text. The calls with JSON arguments are the
// same calls, each with one strict JSON object (UTF-8 where the text is) that
// reads back to the call's arguments. Each call found survives a deep copy,
// a comparison and a hash unchanged, and its debug text is valid UTF-8.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "debug_text.h"
#include "fuzz_check.h"
#include "json_reader.h"
#include "lib.h"
#include "nom_parser.h"
#include "structural_hash.h"

using backend::FunctionCall;
using backend::Value;
using backend::ValueKind;
using qv_fuzz::Json;
namespace nom = backend::nom_parser;

namespace {

// That a JSON value is what calls_as_json writes for a value of the call
// model: strings, numbers (as doubles), keywords and lists alike; a JSON
// word or a string for a name; null for a number that is no double (an
// integer literal keeps its digits, which read back to an infinity too); an
// object for a brace literal, whose keys and values the model holds in turn,
// with each key once, in the place where it first stands, with its last value.
void check_json_value(const Json& json, const Value& value) {
  using Kind = Json::Kind;
  switch (value.kind()) {
    case ValueKind::Bool: QV_CHECK(json.kind == (value.as_bool() ? Kind::True : Kind::False)); return;
    case ValueKind::Number:
      if (json.kind == Kind::Null) {
        QV_CHECK(!std::isfinite(value.as_number()));
      } else {
        QV_CHECK(json.kind == Kind::Number);
        QV_CHECK(std::strtod(json.text.c_str(), nullptr) == value.as_number());
      }
      return;
    case ValueKind::String: QV_CHECK(json.kind == Kind::String && json.text == value.as_text()); return;
    case ValueKind::Identifier: {
      const std::string& name = value.as_text();
      if (name == "true") {
        QV_CHECK(json.kind == Kind::True);
      } else if (name == "false") {
        QV_CHECK(json.kind == Kind::False);
      } else if (name == "null") {
        QV_CHECK(json.kind == Kind::Null);
      } else {
        QV_CHECK(json.kind == Kind::String && json.text == name);
      }
      return;
    }
    case ValueKind::Empty: QV_CHECK(json.kind == Kind::Null); return;
    case ValueKind::List: {
      const Value::List& items = value.as_list();
      if (json.kind == Kind::Array) {
        QV_CHECK(json.items.size() == items.size());
        for (std::size_t i = 0; i < items.size(); ++i) check_json_value(json.items[i], items[i]);
        return;
      }
      QV_CHECK(json.kind == Kind::Object);
      QV_CHECK(items.size() % 2 == 0);
      std::vector<std::pair<std::string_view, std::size_t>> kept;  // each key, and where its last value is
      std::unordered_map<std::string_view, std::size_t> place;     // a key's position in kept
      for (std::size_t i = 0; i < items.size(); i += 2) {
        QV_CHECK(items[i].kind() == ValueKind::String);
        const auto [at, added] = place.emplace(items[i].as_text(), kept.size());
        if (added) {
          kept.emplace_back(items[i].as_text(), i + 1);
        } else {
          kept[at->second].second = i + 1;
        }
      }
      QV_CHECK(json.keys.size() == kept.size());
      for (std::size_t k = 0; k < kept.size(); ++k) {
        QV_CHECK(json.keys[k] == kept[k].first);
        check_json_value(json.items[k], items[kept[k].second]);
      }
      return;
    }
    case ValueKind::FunctionCall: qv_fuzz::check_failed(__FILE__, __LINE__, "the grammar holds no call as a value");
  }
}

// That arguments is one strict JSON object, UTF-8 where the reply is, whose
// members are the call's arguments, each name once.
void check_json_call(const backend::JsonCall& json, const FunctionCall& call, std::string_view text) {
  QV_CHECK(json.name == call.name);
  if (qv_fuzz::is_valid_utf8(text)) QV_CHECK(qv_fuzz::is_valid_utf8(json.arguments));
  const std::optional<Json> arguments = qv_fuzz::JsonReader::read(json.arguments);
  QV_CHECK(arguments.has_value());
  QV_CHECK(arguments->kind == Json::Kind::Object);
  QV_CHECK(arguments->keys.size() == call.kwargs.size());
  std::unordered_set<std::string_view> names;
  for (std::size_t k = 0; k < arguments->keys.size(); ++k) {
    QV_CHECK(names.insert(arguments->keys[k]).second);
    const Value* value = call.kwargs.find(arguments->keys[k]);
    QV_CHECK(value != nullptr);
    check_json_value(arguments->items[k], *value);
  }
}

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

  // The same calls with JSON arguments, read back.
  const std::vector<backend::JsonCall> json = nom::calls_as_json(text);
  QV_CHECK(json.size() == outcome.calls.size());
  for (std::size_t i = 0; i < json.size(); ++i) check_json_call(json[i], outcome.calls[i], text);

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
