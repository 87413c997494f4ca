// Telemetry rows written back as they were received. The page hands the rows over in blocks of cells, each cell
// tagged with what it held (a number, a text, null, true, false, or an already written JSON value for anything
// else), so that a race's hundreds of thousands of rows are never one JavaScript string.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/export/json_text.h"

namespace selvane::exports {

enum class CellKind : std::uint8_t {
  Number = 0,
  Text = 1,
  Null = 2,
  True = 3,
  False = 4,
  // `text` holds the value written by JSON.stringify at depth 0; nested lines get the cell's indentation.
  Json = 5,
  // Past the end of a shorter row.
  Absent = 6,
};

// A block of `rows` rows, `width` cells each, row by row.
struct RowBlock {
  std::size_t rows = 0;
  std::size_t width = 0;
  const std::uint8_t* kind = nullptr;
  const double* number = nullptr;
  const std::int32_t* text = nullptr;  // index into texts
  const std::vector<std::string>* texts = nullptr;
};

// Writes the rows of a block as members of the list `rows` (one array per row).
void writeRowBlock(Members& rows, const RowBlock& block, int indent);

}  // namespace selvane::exports
