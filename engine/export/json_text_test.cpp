/*
 * Compares the JSON writers with expected JavaScript text, with a second number writer and with
 * hand-written layouts. Most of the text checks go through written(), which runs the same writing
 * code against a buffering sink and a counting sink, so they also test that the two agree on size.
 * The number tests call writeJsonNumber directly on a local buffer.
 */
#include "engine/export/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "engine/core/js_number.h"
#include "engine/testing/vectors.h"

namespace selvane::exports {
namespace {

// Calls `write` twice, once for the text and once for the count, so the callback must give the
// same output both times. The small default chunk makes most texts cross a chunk edge.
std::string written(const std::function<void(ByteSink&)>& write, std::size_t chunk = 7) {
  std::string out;
  ByteSink sink([&](const char* d, std::size_t n) { out.append(d, n); }, chunk);
  write(sink);
  sink.flush();
  ByteSink counter;
  write(counter);
  EXPECT_EQ(counter.size(), out.size()) << "the counting pass must size the text exactly";
  return out;
}

// The vectors hold their inputs as strings, since JSON has no literal for NaN or the infinities.
double parseVectorNumber(const std::string& s) {
  if (s == "NaN") return std::nan("");
  if (s == "Infinity") return INFINITY;
  if (s == "-Infinity") return -INFINITY;
  return std::strtod(s.c_str(), nullptr);
}

TEST(WriteJsonNumber, MatchesJavaScriptOnTheSharedVectors) {
  const auto table = selvane::testing::loadVectors("js_number.json");
  // Guards against a vector table that loads short or empty, with which the loop below would pass
  // without checking much.
  ASSERT_GT(table["toText"].size(), 300u);
  for (const auto& row : table["toText"]) {
    const double x = parseVectorNumber(row["x"].get<std::string>());
    char buf[40];
    const int n = writeJsonNumber(x, buf);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), row["json"].get<std::string>()) << row.dump();
  }
}

TEST(WriteJsonNumber, AgreesWithTheCoreWriterOnRandomDoubles) {
  // The fixed seed repeats the same sequence, so a failure can be reproduced.
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::uint64_t> bits;
  std::uniform_real_distribution<double> coord(-180, 180);
  for (int i = 0; i < 200000; ++i) {
    double x = 0;
    if (i % 2 == 0) {
      const std::uint64_t b = bits(rng);
      // Random bit patterns reach the whole range of doubles, including subnormals, NaN and very
      // large exponents.
      std::memcpy(&x, &b, sizeof x);
    } else {
      // Only odd i arrive here, so the power runs from -19 to 19, which covers the switches
      // between plain and exponent layout that random bits would seldom hit.
      x = coord(rng) * std::pow(10.0, static_cast<int>(i % 40) - 20);
    }
    char buf[40];
    const int n = writeJsonNumber(x, buf);
    ASSERT_EQ(std::string(buf, static_cast<std::size_t>(n)), core::jsonNumber(x)) << x;
  }
}

TEST(PutString, EscapesAsJsonStringify) {
  struct Case {
    // Held as std::string so that the input with a zero byte inside keeps its full length; a plain
    // C string would end there.
    std::string in, want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"Start → Finish — ✅ ⏳", "\"Start → Finish — ✅ ⏳\""},
      {"/<>'\x7f", "\"/<>'\x7f\""},
  };
  for (const auto& c : cases) EXPECT_EQ(written([&](ByteSink& s) { putString(s, c.in); }), c.want) << c.in;
}

// The layout JSON.stringify(v, null, 2) and JSON.stringify(v) give for {"a":[1,{}],"b":[],"c":{"d":"x"}}.
void writeSample(ByteSink& s, int indent) {
  // Members has no destructor that closes it, so end() must be called by hand, and on an inner
  // container before the outer one goes on, as they share one sink.
  Members root(s, indent, 0, '{', '}');
  root.key("a");
  {
    Members a(s, indent, 1, '[', ']');
    a.next();
    putNumber(s, 1);
    // The nested object is itself an array element, so next() on the array writes the comma and
    // break before the object's constructor puts its brace.
    a.next();
    Members empty(s, indent, 2, '{', '}');
    empty.end();
    a.end();
  }
  root.key("b");
  Members b(s, indent, 1, '[', ']');
  b.end();
  root.key("c");
  Members c(s, indent, 1, '{', '}');
  c.key("d");
  putString(s, "x");
  c.end();
  root.end();
}

TEST(Members, LayOutAsJsonStringify) {
  EXPECT_EQ(written([](ByteSink& s) { writeSample(s, 0); }), R"({"a":[1,{}],"b":[],"c":{"d":"x"}})");
  EXPECT_EQ(written([](ByteSink& s) { writeSample(s, 2); }),
            "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": [],\n  \"c\": {\n    \"d\": \"x\"\n  }\n}");
}

// The ten-byte piece passes the threshold of 4 and goes out whole; the single byte after it waits
// for the flush. The second flush finds an empty buffer and does not call the consumer, so two
// chunks are recorded.
TEST(ByteSink, HandsOverFullChunksAndTheRestOnFlush) {
  std::vector<std::size_t> sizes;
  ByteSink sink([&](const char*, std::size_t n) { sizes.push_back(n); }, 4);
  sink.put("abcdefghij");
  sink.put('k');
  sink.flush();
  sink.flush();
  EXPECT_EQ(sink.size(), 11u);
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes[0], 10u);
  EXPECT_EQ(sizes[1], 1u);
}

}  // namespace
}  // namespace selvane::exports
