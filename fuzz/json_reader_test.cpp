// The fuzz checks' JSON reader: a check is only as strict as its reader, so
// it must refuse every text outside RFC 8259 and read the rest exactly.
#include "json_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace qv_fuzz {
namespace {

using namespace std::string_literals;

// A reading written back in one form: numbers as written, strings and keys
// decoded between quotes (no escapes), arrays and objects with their items.
std::string shape(const Json& json) {
  // Every enumerator has its own case and there is no default, so the return after the switch is
  // reached only by a kind outside the enumeration.
  switch (json.kind) {
    case Json::Kind::Null: return "null";
    case Json::Kind::False: return "false";
    case Json::Kind::True: return "true";
    case Json::Kind::Number: return json.text;
    case Json::Kind::String: return "'" + json.text + "'";
    case Json::Kind::Array: {
      std::string out = "[";
      for (const Json& item : json.items) {
        // The opening bracket alone has length 1, and each item the reader yields adds at least
        // one character, so a longer string means an item has gone before: 1 then 2 gives [1 and
        // then [1,2.
        if (out.size() > 1) out += ',';
        out += shape(item);
      }
      return out + "]";
    }
    case Json::Kind::Object: {
      std::string out = "{";
      for (std::size_t k = 0; k < json.keys.size(); ++k) {
        if (out.size() > 1) out += ',';
        out += "'" + json.keys[k] + "'=";
        // Keys and values are parallel lists in text order, so the same index pairs them and a
        // repeated key shows up twice.
        out += shape(json.items[k]);
      }
      return out + "}";
    }
  }
  return "?";
}

TEST(JsonReader, ReadsJson) {
  // The raw literals hand their backslashes to the reader undecoded. The surrogate pair d83d, de00
  // becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is the four bytes f0 9f 98 80.
  const std::pair<std::string, std::string> cases[] = {
      {"null", "null"},
      {"true", "true"},
      {" \t\r\nfalse\n", "false"},
      {"0", "0"},
      {"-0", "-0"},
      {"-12.50e+07", "-12.50e+07"},
      {"1E-2", "1E-2"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {R"("")", "''"},
      {R"("a\"\\\/\b\f\n\r\t")", "'a\"\\/\b\f\n\r\t'"},
      {R"("\u0000\u001f\u00e9\u65E5")", "'\0\x1f\xc3\xa9\xe6\x97\xa5'"s},
      {R"("\ud83d\ude00")", "'\xf0\x9f\x98\x80'"},
      {"\"caf\xc3\xa9 \x7f\xff\"", "'caf\xc3\xa9 \x7f\xff'"},
      {"[]", "[]"},
      {"[ 1 , [ ] , { } ]", "[1,[],{}]"},
      {R"({"a":1,"b":[true,null],"a":{"c":"d"}})", "{'a'=1,'b'=[true,null],'a'={'c'='d'}}"},
      {R"( { "k" : "v" } )", "{'k'='v'}"},
  };
  for (const auto& [text, expected] : cases) {
    const std::optional<Json> json = JsonReader::read(text);
    // The assertion leaves the test on an empty result, so the dereference below has a value.
    ASSERT_TRUE(json.has_value()) << text;
    EXPECT_EQ(shape(*json), expected) << text;
  }
}

TEST(JsonReader, RefusesWhatIsNotJson) {
  // The s suffix keeps the NUL inside its string; without it the text would end there and be
  // refused as an unclosed string instead. In 0x10 the number ends after the 0, and the reading
  // fails because text is left over.
  const std::string cases[] = {
      "",
      " ",
      "nul",
      "nulls",
      "True",
      "None",
      "NaN",
      "Infinity",
      "-Infinity",
      "01",
      "-01",
      "+1",
      ".5",
      "1.",
      "1.e5",
      "1e",
      "1e+",
      "-",
      "0x10",
      "1 2",
      "\"open",
      "\"a\"\"b\"",
      "\"tab\there\"",
      "\"line\nfeed\"",
      "\"nul\0\""s,
      R"("\x41")",
      R"("\')",
      R"("\u12")",
      R"("\u12g4")",
      R"("\ud800")",
      R"("\ud800\u0041")",
      R"("\udc00")",
      R"("\")",
      "[",
      "[1,]",
      "[,1]",
      "[1 2]",
      "]",
      "{",
      "{\"a\"}",
      "{\"a\":}",
      "{\"a\":1,}",
      "{a:1}",
      "{'a':1}",
      "{1:1}",
      "{\"a\" 1}",
      "{} {}",
      "[]]",
  };
  for (const std::string& text : cases) EXPECT_FALSE(JsonReader::read(text).has_value()) << text;
}

}  // namespace
}  // namespace qv_fuzz
