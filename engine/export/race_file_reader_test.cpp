/*
 * Small JSON texts go through `readRaceFile` here, and the result is checked as three linked
 * pieces: the skeleton with its markers, the flat cell columns of each bulk array, and the shared
 * `texts` and `shapes` that those columns index. Cells of successive elements follow one another
 * without gaps, so the literal indices in the checks are counted across rows, not within one. The
 * later cases set the string overload against the streaming one and against malformed input. The
 * `ASSERT` lines guard the indexing after them, since a failed read may leave no bulk to index.
 */
#include "engine/export/race_file_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/export/fix_forms.h"

namespace selvane::exports {
namespace {

// `other` shows that a bulk name alone is not enough: its `rows` is a number and its `waypoints`
// list opens with a number, so both stay in the skeleton as plain text.
TEST(ReadRaceFile, CutsOutTheBulkArraysAndKeepsTheRestAsWritten) {
  const std::string file =
      "{\n  \"meta\": {\"a\": \"x\\u00e9\\ud83d\\ude00\"},\n"
      "  \"rawTelemetry\": {\"fields\": [\"ts\"], \"rows\": [[1, \"Pin\", null, true, {\"k\": [1]}], [], [2.5e-7]]},\n"
      "  \"boatAnalysis\": {\"7\": {\"sn\": \"7\", \"waypoints\": [{\"ts\": 1, \"lat\": -54.5, \"state\": \"racing\"},"
      " {\"ts\": 2, \"lat\": 0, \"state\": \"racing\"}, {\"ts\": 3}]}},\n"
      "  \"other\": {\"rows\": 5, \"waypoints\": [1, 2]}\n}";
  const auto r = readRaceFile(file, "@@b-");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.skeleton,
            "{\n  \"meta\": {\"a\": \"x\\u00e9\\ud83d\\ude00\"},\n"
            "  \"rawTelemetry\": {\"fields\": [\"ts\"], \"rows\": \"@@b-0@@\"},\n"
            "  \"boatAnalysis\": {\"7\": {\"sn\": \"7\", \"waypoints\": \"@@b-1@@\"}},\n"
            "  \"other\": {\"rows\": 5, \"waypoints\": [1, 2]}\n}");
  ASSERT_EQ(r.bulks.size(), 2u);
  const auto& rows = r.bulks[0];
  EXPECT_FALSE(rows.objects);
  // The empty second row gives a count of 0 and adds no cell. Row 0 holds cells 0 to 4, so the one
  // cell of row 2 is cell 5, which is where 2.5e-7 is looked up below.
  EXPECT_EQ(rows.count, (std::vector<std::uint32_t>{5, 0, 1}));
  // Kinds as read here: 0 number, 1 text, 2 null, 3 true, 5 Json. `number` and `text` are indexed
  // by the same cell position as `kind`, whichever of them the cell uses.
  EXPECT_EQ(rows.kind, (std::vector<std::uint8_t>{0, 1, 2, 3, 5, 0}));
  EXPECT_EQ(rows.number[5], 2.5e-7);
  EXPECT_EQ(r.texts[static_cast<std::size_t>(rows.text[1])], "Pin");
  EXPECT_EQ(r.texts[static_cast<std::size_t>(rows.text[4])], "{\"k\": [1]}");
  const auto& fixes = r.bulks[1];
  EXPECT_TRUE(fixes.objects);
  // Elements with the same keys share one entry of `shapes`; the third has only `ts` and so opens
  // shape 1. The first element has cells 0 to 2, which puts its `lat` at `number[1]`.
  EXPECT_EQ(fixes.shape, (std::vector<std::uint32_t>{0, 0, 1}));
  EXPECT_EQ(r.shapes[0], (std::vector<std::string>{"ts", "lat", "state"}));
  EXPECT_EQ(r.shapes[1], (std::vector<std::string>{"ts"}));
  EXPECT_EQ(fixes.number[1], -54.5);
}

TEST(ReadRaceFile, ReadsBackWhatTheWritersWrite) {
  const double ts[] = {1718445600000, 1718445601000};
  const double lat[] = {54.1234567, 1e-7};
  const double lon[] = {-4.0000005, 18.5};
  std::vector<std::string> states = {"tab\there \"q\""};
  // An index into `states`, with -1 for a fix that has no state.
  const std::int32_t state[] = {0, -1};
  FixFields c;
  c.fix = {ts, lat, lon, {}, {}};
  c.state = state, c.states = &states;
  std::string text = "{\"waypoints\": ";
  ByteSink sink([&](const char* d, std::size_t n) { text.append(d, n); });
  writeFixes(sink, c, FixForm::Full, nullptr, 2, 1);
  // The flush has to come before the closing brace is appended, or bytes still held by the sink
  // would be missing from the text or land after the brace.
  sink.flush();
  text += "}";
  const auto r = readRaceFile(text, "@@");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.bulks[0].number[1], 54.1234567);
  EXPECT_EQ(r.bulks[0].number[2], -4.0000005);
  // The key order fixes the cell order, so `state`, sixth in this list, is cell 5 of the first
  // fix. `heel`, `trim` and `leg` appear as keys although no values were given for them.
  ASSERT_EQ(r.shapes[0], (std::vector<std::string>{"ts", "lat", "lon", "heel", "trim", "state", "leg"}));
  EXPECT_EQ(r.texts[static_cast<std::size_t>(r.bulks[0].text[5])], "tab\there \"q\"");
}

TEST(ReadRaceFile, ReadsNumbersAndRepeatedTextsExactly) {
  // Numbers near the end of the bytes read and those well inside them take different paths: both are read so.
  for (const std::string& tail : {std::string(), R"(, "after": ")" + std::string(64, ' ') + '"'}) {
    const auto r = readRaceFile(
        R"({"rows": [["", "a", 0.1, -0, 123456789012345, 1234567890123456789, 0.30000000000000004, 5e-324],)"
        R"( ["", "b", 54.4293828, -18.6804033, 1718445600109, 1.5E+3, -0.0, 1e21, 0.000000000000001, -12.5]])" +
            tail + "}",
        "@@");
    ASSERT_TRUE(r.ok) << r.error;
    const auto& b = r.bulks[0];
    const double want[] = {0.1, -0.0, 123456789012345, 1234567890123456789.0, 0.30000000000000004, 5e-324,
                           54.4293828, -18.6804033, 1718445600109, 1500, -0.0, 1e21, 1e-15, -12.5};
    // Cell positions of the numbers: the first row has 8 cells, so the second starts at 8, and the
    // two texts opening each row (0, 1 and 8, 9) are skipped.
    const std::size_t at[] = {2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15, 16, 17};
    for (std::size_t i = 0; i < std::size(want); ++i) {
      EXPECT_EQ(b.number[at[i]], want[i]) << i;
      // -0.0 compares equal to 0.0, so the check above would pass even if the sign were lost.
      EXPECT_EQ(std::signbit(b.number[at[i]]), std::signbit(want[i])) << i;
    }
    EXPECT_EQ(r.texts[static_cast<std::size_t>(b.text[0])], "");
    EXPECT_EQ(r.texts[static_cast<std::size_t>(b.text[1])], "a");
    EXPECT_EQ(r.texts[static_cast<std::size_t>(b.text[8])], "");
    EXPECT_EQ(r.texts[static_cast<std::size_t>(b.text[9])], "b");
  }
}

// The first element decides whether a list is bulk: `b.rows` begins with 5 and is left in the
// skeleton, despite the list inside it. Once a list is bulk, an element of another form costs one
// cell, so the five elements of the first list give five kinds.
TEST(ReadRaceFile, HoldsAnElementOfAnotherFormWholeAfterTheFirst) {
  const auto r = readRaceFile(
      R"({"rows": [[1], 2, {"a": [3]}, "x", null], "waypoints": [{"ts": 1}, [1, 2], 3], "b": {"rows": [5, [6]]}})",
      "@@");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.skeleton, R"({"rows": "@@0@@", "waypoints": "@@1@@", "b": {"rows": [5, [6]]}})");
  ASSERT_EQ(r.bulks.size(), 2u);
  EXPECT_EQ(r.bulks[0].count, (std::vector<std::uint32_t>{1, kWholeElement, kWholeElement, kWholeElement, kWholeElement}));
  EXPECT_EQ(r.bulks[0].kind, (std::vector<std::uint8_t>{0, 0, 5, 1, 2}));
  EXPECT_EQ(r.texts[static_cast<std::size_t>(r.bulks[0].text[2])], R"({"a": [3]})");
  EXPECT_EQ(r.bulks[1].shape, (std::vector<std::uint32_t>{0, kWholeElement, kWholeElement}));
  EXPECT_EQ(r.texts[static_cast<std::size_t>(r.bulks[1].text[1])], "[1, 2]");
}

// A telemetry page: its rows under "Rows", and no object bulk; "rows" and "waypoints" are then plain members.
TEST(ReadRaceFile, ReadsTheBulkUnderTheKeysAsked) {
  // The empty consumer leaves the bulk in `bulks`, where the last check reads it.
  const auto r = readRaceFile(R"({"Fields": ["ts"], "Rows": [[1], [2]], "rows": [[3]], "waypoints": [{"a": 1}]})", "@@",
                              {}, BulkKeys{"Rows", ""});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.skeleton, R"({"Fields": ["ts"], "Rows": "@@0@@", "rows": [[3]], "waypoints": [{"a": 1}]})");
  ASSERT_EQ(r.bulks.size(), 1u);
  EXPECT_EQ(r.bulks[0].number, (std::vector<double>{1, 2}));
}

// A text read before, at another place in a row or written with escapes, is that text; the source text of a list
// is not a text, though a text may spell it.
TEST(ReadRaceFile, ReadsATextSeenElsewhereAsThatText) {
  const auto r = readRaceFile(R"({"rows": [["\u0041B", [1, 2], "x"], ["x", "AB", "[1, 2]"], ["AB", "x", "[1, 2]"]]})", "@@");
  ASSERT_TRUE(r.ok) << r.error;
  const auto& b = r.bulks[0];
  // Only the kind tells the list `[1, 2]` in the first row (5) from the strings spelling it in the
  // later rows (1); their entries in `texts` read the same.
  EXPECT_EQ(b.kind, (std::vector<std::uint8_t>{1, 5, 1, 1, 1, 1, 1, 1, 1}));
  std::vector<std::string> got;
  for (const auto t : b.text) got.push_back(r.texts[static_cast<std::size_t>(t)]);
  EXPECT_EQ(got, (std::vector<std::string>{"AB", "[1, 2]", "x", "x", "AB", "[1, 2]", "AB", "x", "[1, 2]"}));
}

// UTF-8 cannot carry an unpaired surrogate: such a text is kept as its source, which JSON.parse reads back exactly.
TEST(ReadRaceFile, KeepsATextWithAnUnpairedSurrogateAsItsSource) {
  const auto r = readRaceFile(R"({"rows": [["a\ud800b", "\ud83d\ude00", "\udc00"]]})", "@@");
  ASSERT_TRUE(r.ok) << r.error;
  const auto& b = r.bulks[0];
  // The paired surrogates in the middle cell form one character, U+1F600, and become its four
  // UTF-8 bytes. The Json cells on either side keep their quotes and backslashes.
  EXPECT_EQ(b.kind, (std::vector<std::uint8_t>{5, 1, 5}));
  EXPECT_EQ(r.texts[static_cast<std::size_t>(b.text[0])], R"("a\ud800b")");
  EXPECT_EQ(r.texts[static_cast<std::size_t>(b.text[1])], "\xF0\x9F\x98\x80");
  EXPECT_EQ(r.texts[static_cast<std::size_t>(b.text[2])], R"("\udc00")");
}

// A file cut anywhere by its source, and its bulks handed over in parts, reads as the whole text read at once.
TEST(ReadRaceFile, ReadsTheSameWhereverTheSourceCutsTheFile) {
  // The name of 3000 letters is longer than the 16 and 64 byte windows below, so a single value
  // has to outgrow them. The 100000 rows come to more than 3 MB, beyond even the 1 MiB window.
  std::string file = "{\"meta\": {\"name\": \"" + std::string(3000, 'n') + "\\u00e9\\ud83d\\ude00\"}, \"rawTelemetry\": {\"rows\": [";
  for (int i = 0; i < 100000; ++i) {
    if (i) file += ", ";
    file += "[" + std::to_string(1718445600000LL + i) + ", \"" + (i % 7 ? "Pin" : "Top \\\"Mark\\\"") + "\", " +
            (i % 5 ? "54.4293828" : "{\"k\": [1, 2.5e-7]}") + "]";
  }
  file += "]}, \"boatAnalysis\": {\"7\": {\"waypoints\": [{\"ts\": 1, \"state\": \"racing\"}, {\"ts\": 2, \"leg\": null}]}}}";
  const auto whole = readRaceFile(file, "@@");
  ASSERT_TRUE(whole.ok) << whole.error;
  // {bytes the source gives at a time, the window}
  const std::pair<std::size_t, std::size_t> cuts[] = {{1, 16}, {7, 64}, {4093, 4096}, {1 << 20, 1 << 20}};
  for (const auto& [step, windowBytes] : cuts) {
    std::size_t at = 0;
    const ByteSource source = [&](char* into, std::size_t n) {
      // Never more than `step` bytes, even when more are asked for, and 0 once `at` reaches the
      // end of the file, which is how a source signals it.
      const std::size_t k = std::min({n, step, file.size() - at});
      std::memcpy(into, file.data() + at, k);
      at += k;
      return k;
    };
    // The last entry is the array being filled. The final part of an array opens the next entry,
    // so one empty entry is left over at the end and is dropped before the comparison.
    std::vector<BulkArray> bulks(1);
    std::size_t parts = 0;
    const auto r = readRaceFile(source, "@@", [&](const BulkArray& part, const RaceFileRead&, std::size_t, std::size_t,
                                                  bool last) {
      ++parts;
      auto& b = bulks.back();
      b.objects = part.objects;
      b.count.insert(b.count.end(), part.count.begin(), part.count.end());
      b.shape.insert(b.shape.end(), part.shape.begin(), part.shape.end());
      b.kind.insert(b.kind.end(), part.kind.begin(), part.kind.end());
      b.number.insert(b.number.end(), part.number.begin(), part.number.end());
      // Text and shape indices count from the start of the whole result, not of the part, so they
      // are appended unchanged and still match those of the single read.
      b.text.insert(b.text.end(), part.text.begin(), part.text.end());
      if (last) bulks.emplace_back();
    }, windowBytes);
    ASSERT_TRUE(r.ok) << step << ": " << r.error;
    EXPECT_EQ(r.skeleton, whole.skeleton) << step;
    EXPECT_EQ(r.texts, whole.texts) << step;
    EXPECT_EQ(r.shapes, whole.shapes) << step;
    bulks.pop_back();
    ASSERT_EQ(bulks.size(), whole.bulks.size()) << step;
    EXPECT_GT(parts, bulks.size()) << "the rows come in more than one part";
    for (std::size_t k = 0; k < bulks.size(); ++k) {
      EXPECT_EQ(bulks[k].count, whole.bulks[k].count) << step;
      EXPECT_EQ(bulks[k].shape, whole.bulks[k].shape) << step;
      EXPECT_EQ(bulks[k].kind, whole.bulks[k].kind) << step;
      EXPECT_EQ(bulks[k].number, whole.bulks[k].number) << step;
      EXPECT_EQ(bulks[k].text, whole.bulks[k].text) << step;
    }
  }
  EXPECT_EQ(whole.bulks[0].count.size(), 100000u);
  EXPECT_EQ(whole.texts[static_cast<std::size_t>(whole.bulks[0].text[1])], "Top \"Mark\"");
}

TEST(ReadRaceFile, SaysWhereTheTextStopsBeingJson) {
  // In order: an array cut off by the end of the text, a misspelt literal, a trailing comma, an
  // unknown escape, text after the complete value, and a raw control character inside a string.
  for (const char* bad : {"{\"rows\": [[1, 2]", "{\"a\": tru}", "[1,]", "{\"a\": \"\\x\"}", "{} x", "\"\x01\""}) {
    const auto r = readRaceFile(bad, "@@");
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_NE(r.error.find("at byte"), std::string::npos) << bad;
  }
}

}  // namespace
}  // namespace selvane::exports
