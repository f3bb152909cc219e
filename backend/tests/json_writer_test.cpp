// The JSON writer driven as a reading drives it: the text of a call only
// grows while it is read, and its final form keeps each key once, in its first
// place with its last value, at every depth.
#include "json_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace backend {
namespace {

// f(a=1, b=[True, "x\n", {"k": None, "k": 2.5}], a={}, c=name, d=true)
std::vector<std::string> write_example(JsonWriter& writer, std::string& final) {
  std::vector<std::string> texts;
  auto mark = [&] { texts.emplace_back(writer.text()); };
  writer.open_call();
  mark();
  writer.open_argument("a");
  writer.number_literal("001", 1.0);
  mark();
  writer.open_argument("b");
  writer.open_list();
  writer.boolean(true);
  mark();
  writer.string("x\n");
  writer.open_object();
  writer.key("k");
  writer.null();
  mark();
  writer.key("k");
  writer.number_literal("2.5", 2.5);
  writer.close_object();
  writer.close_list();
  mark();
  writer.open_argument("a");
  writer.open_object();
  writer.close_object();
  writer.open_argument("c");
  writer.identifier("name");
  writer.open_argument("d");
  writer.identifier("true");
  mark();
  writer.close_call(final);
  return texts;
}

TEST(JsonWriter, TextGrowsInTextOrderAndTheFinalFormKeepsEachKeyOnce) {
  JsonWriter writer;
  std::string final;
  const std::vector<std::string> texts = write_example(writer, final);
  for (std::size_t i = 1; i < texts.size(); ++i) EXPECT_TRUE(texts[i].starts_with(texts[i - 1])) << texts[i];
  EXPECT_EQ(texts.back(), R"({"a":1,"b":[true,"x\n",{"k":null,"k":2.5}],"a":{},"c":"name","d":true)");
  EXPECT_EQ(final, R"({"a":{},"b":[true,"x\n",{"k":2.5}],"c":"name","d":true})");
  EXPECT_FALSE(writer.in_call());
}

TEST(JsonWriter, SeparatorIsWhatTheNextValueGets) {
  JsonWriter writer;
  writer.open_call();
  writer.open_argument("a");
  EXPECT_EQ(writer.separator(), "");
  writer.open_list();
  EXPECT_EQ(writer.separator(), "");
  writer.number(1.0);
  EXPECT_EQ(writer.separator(), ",");
  EXPECT_EQ(writer.text(), R"({"a":[1.0)");
  writer.open_object();
  EXPECT_EQ(writer.separator(), "");  // the first key
  writer.key("k");
  EXPECT_EQ(writer.separator(), "");  // its value
  writer.null();
  EXPECT_EQ(writer.separator(), ",");  // the next key
  writer.close_object();
  writer.close_list();
  EXPECT_EQ(writer.separator(), ",");  // the next argument
  writer.drop_call();
  EXPECT_FALSE(writer.in_call());
  EXPECT_EQ(writer.text(), "");
}

// Repeats past the size at which keys are indexed, nested in a value that is
// itself given twice: only the last one counts, rendered with its own repeats
// resolved.
TEST(JsonWriter, RepeatsInsideRepeatsManyKeys) {
  JsonWriter writer;
  std::string final;
  writer.open_call();
  for (int round = 0; round < 2; ++round) {
    writer.open_argument("v");
    writer.open_object();
    for (int i = 0; i < 20; ++i) {
      writer.key("k" + std::to_string(i % 10));
      writer.number_literal(std::to_string(round * 100 + i), 0.0);
    }
    writer.close_object();
  }
  writer.open_argument("w");
  writer.null();
  writer.close_call(final);
  std::string expected = R"({"v":{)";
  for (int i = 0; i < 10; ++i)
    expected += (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\":" + std::to_string(110 + i);
  expected += R"(},"w":null})";
  EXPECT_EQ(final, expected);
}

// The spacing of Python's json.dumps, also when the text comes in pieces cut
// anywhere, inside strings and escapes included.
TEST(JsonWriter, PythonSpacingOfWholeTextsAndOfPieces) {
  const std::string compact = R"({"a":[1,2.5,{"k:,":"x\",y"}],"b\\":"é","c":null})";
  const std::string spaced = R"({"a": [1, 2.5, {"k:,": "x\",y"}], "b\\": "é", "c": null})";
  std::string whole;
  JsonWriter::SpacingState state;
  JsonWriter::append_python_spacing(whole, compact, state);
  EXPECT_EQ(whole, spaced);
  const std::size_t number = compact.find("2.5");
  for (std::size_t cut = 0; cut <= compact.size(); ++cut) {
    if (cut > number && cut < number + 3) continue;  // a number is written whole
    std::string pieces;
    JsonWriter::SpacingState cut_state;
    JsonWriter::append_python_spacing(pieces, std::string_view(compact).substr(0, cut), cut_state);
    JsonWriter::append_python_spacing(pieces, std::string_view(compact).substr(cut), cut_state);
    EXPECT_EQ(pieces, spaced) << "cut at " << cut;
  }
}

// Floats as Python's repr writes them (the shortest digits; fixed notation
// from 1e-4 up to 1e16, scientific with two exponent digits at least beyond),
// and the escapes json.dumps writes short.
TEST(JsonWriter, PythonFormOfFloatsAndEscapes) {
  const std::pair<double, const char*> floats[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.5, "1.5"},
      {123.0, "123.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {1e-05, "1e-05"},
      {-2.5e-7, "-2.5e-07"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {0.1, "0.1"},
      {123456789012345.6, "123456789012345.6"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& [x, python] : floats) {
    std::string out;
    JsonWriter::append_python_float(out, x);
    EXPECT_EQ(out, python) << x;
  }
  std::string out;
  JsonWriter::SpacingState state;
  JsonWriter::append_python_spacing(out, R"({"a":"\u0008\u000c\u0001\\u0008","b":[1e+16,-0.0,1e-04,12,-7]})", state);
  EXPECT_EQ(out, R"({"a": "\b\f\u0001\\u0008", "b": [1e+16, -0.0, 0.0001, 12, -7]})");
}

}  // namespace
}  // namespace backend
