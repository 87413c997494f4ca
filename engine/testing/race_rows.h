// Hand-made telemetry rows for race-build tests: rows are added one by one (in time order) and turned into the
// columns the build reads. Positions can be given in metres east and north of a base point near the equator-free
// latitudes of a real venue, so fixtures read as distances.
#pragma once

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/geodesy.h"
#include "engine/playback/race_records.h"

namespace selvane::testing {

struct Row {
  double ts = 0;
  std::string sn;
  double lat = 0, lon = 0;
  double sog = 5;
  double heading = 0;
  std::string sail;
  std::string stage;
  std::string role;
  double status = 0;
};

// Metres east (x) and north (y) of the base point (55.9 N, 12.6 E).
inline geo::LatLon at(double x, double y) {
  constexpr double lat0 = 55.9, lon0 = 12.6;
  return {lat0 + y / geo::kMetresPerDegLat, lon0 + x / (geo::kMetresPerDegLat * std::cos(geo::toRad(lat0)))};
}

class RowsBuilder {
 public:
  bool withStatus = true;
  bool withStage = true;
  bool withRole = true;

  RowsBuilder& add(Row r) {
    rows_.push_back(std::move(r));
    return *this;
  }
  // A fix at x, y metres from the base point.
  RowsBuilder& fix(double ts, const std::string& sn, double x, double y, double heading = 0, double sog = 5,
                   const std::string& sail = "", const std::string& stage = "", double status = 0,
                   const std::string& role = "") {
    const auto p = at(x, y);
    return add({ts, sn, p.lat, p.lon, sog, heading, sail, stage, role, status});
  }
  std::size_t size() const { return rows_.size(); }
  std::vector<Row>& rows() { return rows_; }

  playback::RowColumns columns() const {
    playback::RowColumns c;
    c.rows = rows_.size();
    auto num = [&](playback::NumberColumn& col, auto get) {
      col.present = true;
      for (const auto& r : rows_) col.values.push_back(get(r));
    };
    auto text = [&](playback::TextColumn& col, auto get) {
      col.present = true;
      std::map<std::string, int> codes;
      for (const auto& r : rows_) {
        const std::string v = get(r);
        if (v.empty()) {
          col.codes.push_back(-1);
          continue;
        }
        auto [it, fresh] = codes.emplace(v, static_cast<int>(col.values.size()));
        if (fresh) col.values.push_back(v);
        col.codes.push_back(it->second);
      }
    };
    num(c.ts, [](const Row& r) { return r.ts; });
    num(c.latitude, [](const Row& r) { return r.lat; });
    num(c.longitude, [](const Row& r) { return r.lon; });
    num(c.sog, [](const Row& r) { return r.sog; });
    num(c.heading, [](const Row& r) { return r.heading; });
    if (withStatus) num(c.status, [](const Row& r) { return r.status; });
    text(c.sn, [](const Row& r) { return r.sn; });
    text(c.sail_number, [](const Row& r) { return r.sail; });
    if (withStage) text(c.race_stage, [](const Row& r) { return r.stage; });
    if (withRole) text(c.role, [](const Row& r) { return r.role; });
    return c;
  }

 private:
  std::vector<Row> rows_;
};

}  // namespace selvane::testing
