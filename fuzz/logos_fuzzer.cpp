// The token engine on any bytes. It never fails; every call it returns, and
// every argument name and text value in it, was taken from the input as
// written; and its result is the same with and without a sink that wants all
// of its diagnostic events (whose messages are then built, debug texts and
// all).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "lib.h"
#include "log.h"
#include "logos_parser.h"

using backend::FunctionCall;
using backend::Value;
using backend::ValueKind;

namespace {

// Wants everything, keeps nothing: a fuzz run makes millions of events.
class DiscardingSink final : public backend::log::Sink {
 public:
  bool enabled(backend::log::Level, std::string_view) const noexcept override { return true; }
  void write(backend::log::Level, std::string_view target, std::string_view message) override {
    QV_CHECK(target == backend::logos_parser::kLogTarget);
    bytes_ += message.size();
  }

 private:
  std::size_t bytes_ = 0;
};

bool occurs_in(std::string_view part, std::string_view text) { return text.find(part) != std::string_view::npos; }

void check_taken_from(const FunctionCall& call, std::string_view source) {
  QV_CHECK(!call.name.empty());
  QV_CHECK(occurs_in(call.name, source));
  for (const auto& [key, value] : call.kwargs) {
    QV_CHECK(!key.empty());
    QV_CHECK(occurs_in(key, source));
    QV_CHECK(call.kwargs.find(key) == &value);
    switch (value.kind()) {
      case ValueKind::String:
      case ValueKind::Identifier: QV_CHECK(occurs_in(value.as_text(), source)); break;
      case ValueKind::Bool:
      case ValueKind::Number:
      case ValueKind::Empty: break;
      case ValueKind::List:
      case ValueKind::FunctionCall:
        // Argument values are single tokens.
        qv_fuzz::check_failed(__FILE__, __LINE__, "a nested value from the token engine");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source = qv_fuzz::as_text(data, size);
  const std::vector<FunctionCall> calls = backend::logos_parser::parse_python(source);
  for (const FunctionCall& call : calls) check_taken_from(call, source);

  DiscardingSink sink;
  std::vector<FunctionCall> logged;
  {
    const backend::log::ScopedSink installed(sink);
    logged = backend::logos_parser::parse_python(source);
  }
  QV_CHECK(logged == calls);
  return 0;
}
