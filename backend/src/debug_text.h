// Debug texts: the diagnostic rendering of texts, values and calls, never
// parsed back. Error texts and the token engine's events are built on them.
#pragma once

#include <string>
#include <string_view>

#include "lib.h"

namespace backend {

// The text between double quotes, with NUL, tab, line feed, carriage return,
// backslash and double quote escaped, and grapheme-extending and non-printable
// characters written as \u{hex}. A byte that is not part of valid UTF-8 is
// written as \x{hex}.
void append_quoted(std::string& out, std::string_view text);
[[nodiscard]] std::string quoted(std::string_view text);

// "Bool(true)", "Number(3.0)", "String(\"x\")", "List([...])", ...
void append_debug_text(std::string& out, const Value& value);
[[nodiscard]] std::string debug_text(const Value& value);

// FunctionCall { name: "f", kwargs: {"a": Number(3.0)} }
void append_debug_text(std::string& out, const FunctionCall& call);
[[nodiscard]] std::string debug_text(const FunctionCall& call);

}  // namespace backend
