// Test-only: the competitors of a generated race as the fleet-derived course engine takes them (one FleetTrack per
// boat over columns held here), with the start and finish lines from the generator's ground truth.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/course/fleet_legs.h"
#include "tools/regatta-gen/regatta.h"

namespace selvane::testing {

inline constexpr double kFleetNaN = std::numeric_limits<double>::quiet_NaN();

struct FleetColumns {
  std::string id, sail;
  std::vector<double> ts, lat, lon, sog, cog;
  std::vector<std::uint8_t> stage;
};

struct GeneratedFleet {
  regatta::Event event;
  const regatta::TruthRace* truth = nullptr;
  std::vector<FleetColumns> columns;
  std::vector<course::fleet::FleetTrack> tracks;
  course::fleet::RaceFacts facts;
};

inline std::uint8_t stageCode(const std::string& s) {
  using course::fleet::StageCode;
  if (s == "in_progress" || s == "racing") return static_cast<std::uint8_t>(StageCode::Racing);
  if (s == "finishing") return static_cast<std::uint8_t>(StageCode::Finishing);
  if (s == "finished") return static_cast<std::uint8_t>(StageCode::Finished);
  if (s == "starting") return static_cast<std::uint8_t>(StageCode::Starting);
  return static_cast<std::uint8_t>(StageCode::Other);
}

// Race 1 of the first division. Marks and other devices come along as tracks flagged isMark, as the race build marks
// them, so the engine's own filter is exercised.
inline GeneratedFleet generatedFleet(const regatta::Options& o) {
  GeneratedFleet g;
  g.event = regatta::generate(o);
  g.truth = &g.event.races.at(0);
  const auto& truth = *g.truth;
  std::map<std::uint64_t, bool> competitor;
  for (const auto& b : truth.boats) competitor[b.sn] = true;
  std::map<std::uint64_t, std::size_t> index;
  for (const auto& r : g.event.rows) {
    if (r.raceNumber != truth.raceNumber || r.division != 0) continue;
    auto [it, fresh] = index.emplace(r.sn, g.columns.size());
    if (fresh) {
      auto& c = g.columns.emplace_back();
      c.id = std::to_string(r.sn);
      c.sail = g.event.labels[r.label];
    }
    auto& c = g.columns[it->second];
    const bool numberCells = r.latCell == regatta::Cell::Number && r.lonCell == regatta::Cell::Number;
    c.ts.push_back(static_cast<double>(r.ts));
    c.lat.push_back(numberCells ? r.lat : kFleetNaN);
    c.lon.push_back(numberCells ? r.lon : kFleetNaN);
    c.sog.push_back(r.sogCell == regatta::Cell::Number ? r.sog : kFleetNaN);
    c.cog.push_back(r.headingCell == regatta::Cell::Number ? r.heading : kFleetNaN);
    c.stage.push_back(stageCode(g.event.stages[r.stage]));
  }
  // Whole-number ids ascending, the track order the page visits.
  std::sort(g.columns.begin(), g.columns.end(),
            [](const FleetColumns& a, const FleetColumns& b) { return std::stoull(a.id) < std::stoull(b.id); });
  for (const auto& c : g.columns) {
    course::fleet::FleetTrack t;
    t.id = c.id;
    t.sail = c.sail;
    t.isMark = !competitor.count(std::stoull(c.id));
    t.ts = c.ts;
    t.lat = c.lat;
    t.lon = c.lon;
    t.sog = c.sog;
    t.cog = c.cog;
    t.stage = c.stage;
    g.tracks.push_back(t);
  }
  auto markAt = [&](const std::string& role) -> std::optional<geo::LatLon> {
    for (const auto& m : truth.marks) {
      if (m.role == role) return geo::LatLon{m.lat, m.lon};
    }
    return std::nullopt;
  };
  const auto rc = markAt("rc"), pin = markAt("pin");
  if (rc && pin) g.facts.startLine = course::fleet::Line{*rc, *pin};
  const auto fa = markAt("finish_a"), fb = markAt("finish_b");
  if (fa && fb) {
    g.facts.finishLine = course::fleet::Line{*fa, *fb};
  } else if (truth.finishIsStartLine && g.facts.startLine) {
    g.facts.finishLine = g.facts.startLine;
  }
  g.facts.division = truth.division;
  g.facts.raceNumber = 1;
  return g;
}

// The race of a cell of the generator's matrix (regatta::applyCell) with a seed and a fleet size, and the engine's run
// on it; none for an unknown cell.
struct GeneratedRun {
  GeneratedFleet fleet;
  course::fleet::EngineRun run;
};
inline std::optional<GeneratedRun> generatedRun(const std::string& cell, std::uint64_t seed, int boats = 10) {
  regatta::Options o;
  o.seed = seed;
  o.boats = boats;
  if (!regatta::applyCell(cell, o)) return std::nullopt;
  std::optional<GeneratedRun> out{GeneratedRun{generatedFleet(o), {}}};
  out->run = course::fleet::runCourseEngineV2(out->fleet.tracks, out->fleet.facts);
  return out;
}

}  // namespace selvane::testing
