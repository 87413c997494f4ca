/*
 * Writes a block of tagged cells as JSON arrays, one per row, into a list the caller has already
 * opened. Scalar cells go straight to the list's sink, while ready-made JSON is shifted to the
 * cell's depth on its way there. The caller ends the list, so further blocks can be added to it.
 */
#include "engine/export/raw_rows.h"

namespace selvane::exports {
namespace {

// A value written at depth 0 placed at `depth`: every line after the first moves right.
void putReindented(ByteSink& sink, const std::string& json, int indent, int depth) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (json[i] != '\n') continue;
    sink.put(std::string_view(json).substr(run, i - run));
    putBreak(sink, indent, depth);
    run = i + 1;
  }
  sink.put(std::string_view(json).substr(run));
}

}  // namespace

void writeRowBlock(Members& rows, const RowBlock& b, int indent) {
  ByteSink& sink = rows.sink();
  // With the list at depth 1, rows open at depth 2 and cells stand at depth 3.
  const int cellDepth = rows.depth() + 2;
  for (std::size_t r = 0; r < b.rows; ++r) {
    rows.next();
    Members row(sink, indent, rows.depth() + 1, '[', ']');
    for (std::size_t c = 0; c < b.width; ++c) {
      const std::size_t at = r * b.width + c;
      const auto kind = static_cast<CellKind>(b.kind[at]);
      // Leaving before next() means no member is begun for a cell past the row's end.
      if (kind == CellKind::Absent) break;
      row.next();
      switch (kind) {
        case CellKind::Number: putNumber(sink, b.number[at]); break;
        case CellKind::Text: putString(sink, (*b.texts)[static_cast<std::size_t>(b.text[at])]); break;
        case CellKind::True: sink.put("true"); break;
        case CellKind::False: sink.put("false"); break;
        case CellKind::Json: putReindented(sink, (*b.texts)[static_cast<std::size_t>(b.text[at])], indent, cellDepth); break;
        default: sink.put("null"); break;
      }
    }
    row.end();
  }
}

}  // namespace selvane::exports
