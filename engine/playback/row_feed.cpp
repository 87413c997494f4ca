/*
 * Takes a race's rows in page by page and gathers them by device as they arrive. Each page goes
 * through grow, then the feeder's writing of the cells, then append, which reads just the rows
 * between the last append and the grown end. The flags that text fills are indexed by dictionary
 * code, so a text must be given before append meets a row with its code. The two take calls move
 * the results out separately.
 */
#include "engine/playback/row_feed.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/playback/js_text.h"
#include "engine/playback/spike_filter.h"
#include "engine/playback/telemetry_rows.h"

namespace selvane::playback {

namespace {

// f gets vectors of doubles and vectors of codes, so it must be generic. Absent columns are
// skipped and stay empty.
template <class F>
void eachColumn(RowColumns& c, F f) {
  for (auto* n : {&c.ts, &c.latitude, &c.longitude, &c.sog, &c.heading, &c.pitch, &c.roll, &c.status})
    if (n->present) f(n->values);
  for (auto* t : {&c.sn, &c.sail_number, &c.role, &c.race_stage, &c.state})
    if (t->present) f(t->codes);
}

}  // namespace

void RowFeed::text(const std::string& name, const std::string& value) {
  RowColumns& c = columns_;
  for (auto [column, key] : {std::pair{&c.sn, "sn"}, {&c.sail_number, "sail_number"}, {&c.role, "role"},
                             {&c.race_stage, "race_stage"}, {&c.state, "state"}}) {
    if (name != key) continue;
    column->values.push_back(value);
    // Pushed along with the value, so the flag's index equals the text's code.
    if (column == &c.role) blankRole_.push_back(value.empty());
    if (column == &c.sail_number) blankSail_.push_back(trim(value).empty());
  }
}

std::size_t RowFeed::grow(std::size_t n) {
  const std::size_t from = columns_.rows;
  // Counted from the appended rows: with 100 rows, grow(50) sets 150, and a second grow before
  // append replaces that end.
  grown_ = from + n;
  eachColumn(columns_, [&](auto& v) { v.resize(grown_); });
  return from;
}

void RowFeed::append() {
  const RowColumns& rows = columns_;
  const std::size_t from = rows.rows;
  const std::size_t to = grown_;
  columns_.rows = to;
  if (!rows.sn.present) return;
  FedDevices& fed = *devices_;
  const TextColumn* stageCol = detail::stageColumn(rows);
  const bool positions = rows.ts.present && rows.latitude.present && rows.longitude.present;
  for (std::size_t r = from; r < to; ++r) {
    const int32_t code = rows.sn.codes[r];
    if (code < 0) continue;
    const auto c = static_cast<std::size_t>(code);
    // Code 4 met with two devices held makes five, the two between staying unmet.
    if (c >= fed.devices.size()) {
      fed.devices.resize(c + 1);
      fed.met.resize(c + 1, 0);
    }
    FedDevice& d = fed.devices[c];
    if (!fed.met[c]) {
      fed.met[c] = 1;
      d.firstRow = r;
    }
    // The last role that is not empty wins, while the sail number below keeps the first that is
    // not blank.
    if (rows.role.present) {
      const int32_t k = rows.role.codes[r];
      if (k >= 0 && !blankRole_[static_cast<std::size_t>(k)]) d.role = k;
    }
    if (d.sail < 0 && rows.sail_number.present) {
      const int32_t k = rows.sail_number.codes[r];
      if (k >= 0 && !blankSail_[static_cast<std::size_t>(k)]) d.sail = k;
    }
    if (rows.sog.present && std::isfinite(rows.sog.values[r])) d.maxSog = std::max(d.maxSog, rows.sog.values[r]);
    if (!positions) continue;
    const double lat = rows.latitude.values[r], lon = rows.longitude.values[r];
    const double ts = rows.ts.values[r];
    if (!detail::validFix(ts, lat, lon)) {
      // A NaN position is dropped uncounted.
      if (std::isfinite(lat) && std::isfinite(lon) && !detail::inRange(lat, lon)) ++d.outOfRange;
      continue;
    }
    detail::pushFix(d.fixes, rows, r, stageCol ? stageCol->codes[r] : -1);
    const std::size_t at = d.fixes.size() - 1;
    const double cosAt = detail::latitudeCos(lat);
    // Measured from the device's previous valid fix, so rejected rows between are bridged.
    const detail::SegmentMeasure seg =
        at == 0 ? detail::SegmentMeasure{kNaN, kNaN} : detail::measureSegment(d.fixes, at - 1, at, d.lastCos, cosAt);
    d.segmentKn.push_back(seg.kn);
    d.segmentM.push_back(seg.metres);
    d.cos.push_back(cosAt);
    d.latPrint = columnPrint(d.latPrint, lat);
    d.lonPrint = columnPrint(d.lonPrint, lon);
    d.lastCos = cosAt;
    // Equal times keep the order; 10, 30, 20 breaks it for good.
    if (ts < d.lastTs) d.inOrder = false;
    d.lastTs = ts;
  }
}

RowColumns RowFeed::takeColumns() {
  RowColumns out = std::move(columns_);
  columns_ = RowColumns{};
  grown_ = 0;
  return out;
}

std::shared_ptr<FedDevices> RowFeed::takeDevices() {
  std::shared_ptr<FedDevices> out = std::move(devices_);
  // A fresh set keeps devices_ non-null for a later append.
  devices_ = std::make_unique<FedDevices>();
  return out;
}

}  // namespace selvane::playback
