// A call with its arguments as JSON text (see internal/json_builder.h for
// how each value is written).
#pragma once

#include <string>

namespace backend {

struct JsonCall {
  std::string name;
  std::string arguments;  // the text of one JSON object

  friend bool operator==(const JsonCall&, const JsonCall&) = default;
};

}  // namespace backend
