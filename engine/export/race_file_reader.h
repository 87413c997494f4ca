// Reading a race file back without making it one JavaScript string: the bulk arrays (every "waypoints" list of
// objects and every "rows" list of arrays) are decoded into cell columns, and the rest of the file comes back as
// its own text with each bulk array replaced by a marker string, small enough for JSON.parse. A file of a gigabyte
// (an indented race of 60 boats over two hours at 5 Hz) is beyond what one JavaScript string can hold.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/export/raw_rows.h"

namespace selvane::exports {

// Marks an element of a bulk array that is not of the array's form (a number among rows, a list among objects):
// its `count` or `shape` entry, with the whole element as its one cell.
inline constexpr std::uint32_t kWholeElement = 0xFFFFFFFFu;

// One bulk array. Rows: element i has `count[i]` cells. Objects: element i has shape `shape[i]`, whose keys give its
// cells in order. Cells use the kinds of raw_rows.h; Json cells hold the value's source text.
struct BulkArray {
  bool objects = false;
  std::vector<std::uint32_t> count;
  std::vector<std::uint32_t> shape;
  std::vector<std::uint8_t> kind;
  std::vector<double> number;
  std::vector<std::int32_t> text;
};

struct RaceFileRead {
  bool ok = false;
  std::string error;  // where the text stopped being JSON
  std::string skeleton;
  std::vector<BulkArray> bulks;
  std::vector<std::string> texts;                 // texts of Text and Json cells
  std::vector<std::vector<std::string>> shapes;   // key lists of object elements
};

// Takes each bulk array as it is read, in parts of whole elements (then not kept in `bulks`), with the indices of
// the texts and shapes that came since the previous part: `texts` and `shapes` of the result grow as the reading
// goes on. `last` is set on the final part of a bulk array (bulk k of the skeleton's markers is the k-th that ends).
using BulkConsumer = std::function<void(const BulkArray& part, const RaceFileRead& sofar, std::size_t textsFrom,
                                        std::size_t shapesFrom, bool last)>;

// Fills up to `n` bytes at `into` with the next bytes of the file; returns how many, 0 at its end.
using ByteSource = std::function<std::size_t(char* into, std::size_t n)>;

inline constexpr std::size_t kReadWindowBytes = std::size_t{1} << 20;

// The member names whose arrays are read as bulk: lists of cells under `rows`, objects under `objects` (none when
// empty). A telemetry page holds its rows under "Rows".
struct BulkKeys {
  std::string_view rows = "rows";
  std::string_view objects = "waypoints";
};

// `marker` makes the stand-ins: bulk k becomes the JSON string "<marker>k@@". The file is read through `source` a
// window of `windowBytes` at a time (more while one value needs more), so that only the part being decoded is held.
RaceFileRead readRaceFile(const ByteSource& source, std::string_view marker, const BulkConsumer& onBulk = {},
                          std::size_t windowBytes = kReadWindowBytes, const BulkKeys& keys = {});
RaceFileRead readRaceFile(std::string_view json, std::string_view marker, const BulkConsumer& onBulk = {},
                          const BulkKeys& keys = {});

}  // namespace selvane::exports
