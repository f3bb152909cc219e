#include "nom_parser.h"

#include <cstring>

#include "nom_grammar.h"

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
  static std::size_t size(const List& items) { return items.size(); }
  static void truncate(List& items, std::size_t size) { items.resize(size); }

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

using Grammar = grammar::Grammar<ModelBuilder>;

// Runs one rule on a whole text and packs its outcome.
template <class T, class Rule>
Result<T> run(std::string_view text, Rule&& rule) {
  ModelBuilder builder;
  Grammar reader(text, builder);
  Result<T> result;
  const char* end = rule(reader, text.data(), result.value);
  if (end == nullptr) return Result<T>::fail(reader.failure());
  result.ok = true;
  result.rest = reader.rest(end);
  return result;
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
  ModelBuilder builder;
  Grammar reader(input, builder);
  return reader.rest(reader.whitespace(input.data()));
}

Result<std::string> parse_identifier(std::string_view input) {
  return run<std::string>(input, [](Grammar& g, const char* p, std::string& out) {
    const char* end = g.identifier(p);
    if (end != nullptr) out.assign(p, end);
    return end;
  });
}

Result<bool> parse_bool(std::string_view input) {
  return run<bool>(input, [](Grammar& g, const char* p, bool& out) { return g.boolean(p, out); });
}

Result<bool> parse_none(std::string_view input) {
  return run<bool>(input, [](Grammar& g, const char* p, bool& out) {
    out = true;
    return g.none(p);
  });
}

Result<std::string> parse_string(std::string_view input) {
  return run<std::string>(input, [](Grammar& g, const char* p, std::string& out) {
    std::string_view text;
    const char* end = g.string(p, text);
    if (end != nullptr) out.assign(text);
    return end;
  });
}

Result<double> parse_number(std::string_view input) {
  return run<double>(input, [](Grammar& g, const char* p, double& out) { return g.number(p, out); });
}

Result<Value::List> parse_list(std::string_view input, int depth) {
  return run<Value::List>(input, [depth](Grammar& g, const char* p, Value::List& out) { return g.list(p, depth, out); });
}

Result<Value::List> parse_dict(std::string_view input, int depth) {
  return run<Value::List>(input, [depth](Grammar& g, const char* p, Value::List& out) { return g.dict(p, depth, out); });
}

Result<Value> parse_value(std::string_view input, int depth) {
  return run<Value>(input, [depth](Grammar& g, const char* p, Value& out) { return g.value(p, depth, out); });
}

Result<std::pair<std::string, Value>> parse_kwarg(std::string_view input) {
  using Kwarg = std::pair<std::string, Value>;
  return run<Kwarg>(input, [](Grammar& g, const char* p, Kwarg& out) {
    ModelBuilder::Arguments arguments;
    const char* end = g.kwarg(p, arguments);
    if (end != nullptr) out = std::move(arguments.front());
    return end;
  });
}

Result<FunctionCall> parse_function_call(std::string_view input) {
  return run<FunctionCall>(input, [](Grammar& g, const char* p, FunctionCall& out) {
    std::vector<FunctionCall> calls;
    const char* end = g.function_call(p, calls);
    if (end != nullptr) out = std::move(calls.front());
    return end;
  });
}

Result<std::vector<FunctionCall>> parse_call_list(std::string_view input) {
  using Calls = std::vector<FunctionCall>;
  return run<Calls>(input, [](Grammar& g, const char* p, Calls& out) { return g.call_list(p, out); });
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
  using Calls = std::vector<FunctionCall>;
  return run<Calls>(text, [](Grammar& g, const char* p, Calls& out) { return g.python_nom(p, out); });
}

std::size_t search_call_lists(std::string_view text, std::size_t from, std::vector<FunctionCall>& calls) {
  ModelBuilder builder;
  return grammar::search(text, from, builder, calls);
}

std::vector<FunctionCall> parse_python_with_surrounding_text(std::string_view text) {
  std::vector<FunctionCall> calls;
  search_call_lists(text, 0, calls);
  return calls;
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

void NomParserState::feed(std::string_view chunk) {
  buffer_.append(chunk);
  std::vector<FunctionCall> found;
  const std::size_t settled = search_call_lists(buffer_, settled_, found);

  // New: not equal to a call reported before this step. Calls found in this
  // step are not compared with one another.
  const std::size_t reported_before = parsed_functions_.size();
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
  parsed_functions_.reserve(reported_before + new_count);
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!is_new[i]) continue;
    reported_.emplace(found_hashes[i], parsed_functions_.size());
    parsed_functions_.push_back(std::move(found[i]));
  }
  settled_ = settled;
}

std::vector<FunctionCall> NomParserState::parse_incremental(std::string_view chunk) {
  feed(chunk);
  return parsed_functions_;
}

void NomParserState::reset() noexcept {
  // Swapping with empty containers releases the old contents.
  std::string().swap(buffer_);
  std::vector<FunctionCall>().swap(parsed_functions_);
  reported_.clear();
  settled_ = 0;
}

}  // namespace backend::nom_parser
