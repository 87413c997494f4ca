#include "engine/export/raw_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace selvane::exports {
namespace {

// The rows of the blocks, one after the other, as the file gets them: one list at the given indentation and depth.
std::string written(std::initializer_list<RowBlock> blocks, int indent, int depth) {
  std::string out;
  ByteSink sink([&](const char* d, std::size_t n) { out.append(d, n); }, 3);
  Members rows(sink, indent, depth, '[', ']');
  for (const RowBlock& b : blocks) writeRowBlock(rows, b, indent);
  rows.end();
  sink.flush();
  return out;
}

TEST(WriteRowBlock, WritesCellsAsReceived) {
  // [1718445840000, "DEN 7", null, true, false, {"a":[1]}] and a shorter row [2.5].
  const std::uint8_t kind[] = {0, 1, 2, 3, 4, 5, 0, 6, 6, 6, 6, 6};
  const double number[] = {1718445840000, 0, 0, 0, 0, 0, 2.5, 0, 0, 0, 0, 0};
  const std::int32_t textAt[] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  const std::vector<std::string> texts = {"DEN 7", "{\n  \"a\": [\n    1\n  ]\n}"};
  const std::vector<std::string> compactTexts = {"DEN 7", R"({"a":[1]})"};
  RowBlock b{2, 6, kind, number, textAt, &compactTexts};
  EXPECT_EQ(written({b}, 0, 0), R"([[1718445840000,"DEN 7",null,true,false,{"a":[1]}],[2.5]])");
  b.texts = &texts;
  EXPECT_EQ(written({b}, 2, 1),
            "[\n    [\n      1718445840000,\n      \"DEN 7\",\n      null,\n      true,\n      false,\n      {\n"
            "        \"a\": [\n          1\n        ]\n      }\n    ],\n    [\n      2.5\n    ]\n  ]");
}

// A row that holds nothing is an empty array; texts are escaped as JSON strings; a row block adds to rows already
// written.
TEST(WriteRowBlock, EmptyRowsEscapedTextsAndLaterBlocks) {
  const std::uint8_t kind[] = {6, 6, 1, 0};
  const double number[] = {0, 0, 0, -0.5};
  const std::int32_t textAt[] = {0, 0, 0, 0};
  const std::vector<std::string> texts = {"say \"hi\"\n\\ "};
  const RowBlock first{1, 2, kind, number, textAt, &texts};
  const RowBlock second{1, 2, kind + 2, number + 2, textAt + 2, &texts};
  EXPECT_EQ(written({first, second}, 0, 0), R"([[],["say \"hi\"\n\\ ",-0.5]])");
}

}  // namespace
}  // namespace selvane::exports
