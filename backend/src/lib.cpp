// The call model: the variant names and structural equality of values.
#include "lib.h"

namespace backend {

// Names the kinds of a value and compares two values as whole trees, recursing through lists and
// the arguments of nested calls.
std::string_view kind_name(ValueKind kind) noexcept {
  switch (kind) {
    case ValueKind::Bool: return "Bool";
    case ValueKind::Number: return "Number";
    case ValueKind::String: return "String";
    case ValueKind::Identifier: return "Identifier";
    case ValueKind::Empty: return "Empty";
    case ValueKind::List: return "List";
    case ValueKind::FunctionCall: return "FunctionCall";
  }
  return "?";
}

// Kinds are compared first because the accessors require the matching one; a String and an
// Identifier with the same text therefore differ. A NaN anywhere inside makes a value unequal even
// to its own copy.
bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ValueKind::Bool: return a.as_bool() == b.as_bool();
    // IEEE equality: NaN equals nothing, 0.0 equals -0.0.
    case ValueKind::Number: return a.as_number() == b.as_number();
    case ValueKind::String:
    case ValueKind::Identifier: return a.as_text() == b.as_text();
    case ValueKind::Empty: return true;
    case ValueKind::List: return a.as_list() == b.as_list();
    case ValueKind::FunctionCall: return a.as_call() == b.as_call();
  }
  return false;
}

}  // namespace backend
