// Reading single cells of the telemetry rows the way every step of the build reads them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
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

// Row r as a fix of its track, with the stage code given: a heading that is not a number reads 0, a missing or
// negative speed 0, heel and trim stay NaN where not finite.
inline void pushFix(Fixes& f, const RowColumns& rows, std::size_t r, int32_t stage) {
  const double heading = rows.heading.present ? rows.heading.values[r] : kNaN;
  double sog = rows.sog.present ? rows.sog.values[r] : kNaN;
  sog = std::isfinite(sog) ? std::max(0.0, sog) : 0;
  const double roll = rows.roll.present && std::isfinite(rows.roll.values[r]) ? rows.roll.values[r] : kNaN;
  const double pitch = rows.pitch.present && std::isfinite(rows.pitch.values[r]) ? rows.pitch.values[r] : kNaN;
  const double status = rows.status.present ? rows.status.values[r] : kNaN;
  f.push(rows.ts.values[r], rows.latitude.values[r], rows.longitude.values[r], std::isfinite(heading) ? heading : 0, sog,
         roll, pitch, status, stage);
}

}  // namespace selvane::playback::detail
