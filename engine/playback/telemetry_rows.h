// Reading single cells of the telemetry rows the way every step of the build reads them.
#pragma once

#include <cmath>
#include <string>

#include "engine/playback/race_records.h"

namespace selvane::playback::detail {

// A position a map can draw: latitude within ±90°, longitude within ±180°. One flipped bit in a logger's
// latitude gives 214.7°, and a single such fix used to break the map for every later load.
inline bool inRange(double lat, double lon) { return std::fabs(lat) <= 90 && std::fabs(lon) <= 180; }

// A row that is a fix: a finite time and position, not (0, 0) (a tracker without a lock), and on the map.
inline bool validFix(double ts, double lat, double lon) {
  return std::isfinite(ts) && std::isfinite(lat) && std::isfinite(lon) && !(lat == 0 && lon == 0) &&
         inRange(lat, lon);
}

// The column the rows' race stages are read from: race_stage, else state; none without either.
inline const TextColumn* stageColumn(const RowColumns& rows) {
  return rows.race_stage.present ? &rows.race_stage : rows.state.present ? &rows.state : nullptr;
}

inline bool hasStageColumn(const RowColumns& rows) { return stageColumn(rows) != nullptr; }

// The row's race stage; "" without a stage column.
inline const std::string& stageAt(const RowColumns& rows, std::size_t r) {
  static const std::string kEmpty;
  const TextColumn* col = stageColumn(rows);
  return col ? col->at(r) : kEmpty;
}

}  // namespace selvane::playback::detail
