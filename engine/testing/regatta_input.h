// A race of a generated regatta as the race build's input: the rows of one race of one division turned into columns
// the way the page turns a telemetry page into columns, and the division's course schema.
#pragma once

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "engine/playback/race_records.h"
#include "tools/regatta-gen/regatta.h"

namespace selvane::testing {

// Builds the input in one pass over the event's rows, keeping those of the race's division inside
// its time window and pushing one value to each present column per kept row, so index i means the
// same row in all of them. An index past the last race throws.
inline playback::RaceBuildInput regattaRaceInput(const regatta::Event& ev, std::size_t raceIndex) {
  using regatta::Cell;
  const regatta::TruthRace& race = ev.races.at(raceIndex);
  playback::RaceBuildInput in;
  in.raceIndex = static_cast<int>(raceIndex);
  in.eventId = ev.options.eventId;
  in.race.begin = static_cast<double>(race.begin);
  // A race whose start is null reports NaN here, but the fetch window below is still cut from
  // gunTs.
  in.race.start = race.startNull ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(race.gunTs);
  in.race.end = static_cast<double>(race.end);
  in.race.raceNumberText = std::to_string(race.raceNumber);
  // Rows carry their division as an index, the race as a name; a name that isn't listed leaves
  // index 0.
  std::uint8_t division = 0;
  for (std::size_t d = 0; d < ev.divisionNames.size(); ++d)
    if (ev.divisionNames[d] == race.division) division = static_cast<std::uint8_t>(d);
  const double from = static_cast<double>(race.gunTs) - 180000;  // the page fetches from three minutes before
  auto& c = in.rows;
  for (auto* col : {&c.ts, &c.latitude, &c.longitude, &c.sog, &c.heading, &c.pitch, &c.roll}) col->present = true;
  c.status.present = ev.options.statusColumn;
  for (auto* col : {&c.sn, &c.sail_number, &c.role}) col->present = true;
  // Stage texts fill one of two columns; the other stays absent.
  auto& stage = ev.options.stateColumn ? c.state : c.race_stage;
  stage.present = true;
  // Serial numbers are coded by number and written as text once, when first seen.
  std::map<std::uint64_t, int> snCode;
  auto cell = [](Cell k, double v) {
    return k == Cell::Number ? v : std::numeric_limits<double>::quiet_NaN();
  };
  // Codes are indexes into the column's distinct values, with -1 for empty: "A", "", "A", "B"
  // gives codes 0, -1, 0, 1 and values "A", "B".
  auto text = [](playback::TextColumn& col, std::map<std::string, int>& codes, const std::string& v) {
    if (v.empty()) {
      col.codes.push_back(-1);
      return;
    }
    auto [it, fresh] = codes.emplace(v, static_cast<int>(col.values.size()));
    if (fresh) col.values.push_back(v);
    col.codes.push_back(it->second);
  };
  std::map<std::string, int> sailCodes, roleCodes, stageCodes;
  for (const auto& r : ev.rows) {
    const double ts = static_cast<double>(r.ts);
    // Both ends of the window are kept. Skipping before the first push keeps the columns equally
    // long.
    if (r.division != division || ts < from || ts > static_cast<double>(race.end)) continue;
    c.ts.values.push_back(ts);
    c.latitude.values.push_back(cell(r.latCell, r.lat));
    c.longitude.values.push_back(cell(r.lonCell, r.lon));
    c.heading.values.push_back(cell(r.headingCell, r.heading));
    c.sog.values.push_back(cell(r.sogCell, r.sog));
    c.pitch.values.push_back(r.pitch);
    c.roll.values.push_back(r.roll);
    if (c.status.present) c.status.values.push_back(r.status < 0 ? 0 : r.status);  // Number(null) is 0
    auto [it, fresh] = snCode.emplace(r.sn, static_cast<int>(c.sn.values.size()));
    if (fresh) c.sn.values.push_back(std::to_string(r.sn));
    c.sn.codes.push_back(it->second);
    text(c.sail_number, sailCodes, ev.labels.at(r.label));
    text(c.role, roleCodes, ev.roles.at(r.role));
    text(stage, stageCodes, ev.stages.at(r.stage));
  }
  c.rows = c.ts.values.size();
  for (const auto& course : ev.courses["courses"]) {
    if (course["division"].get<std::string>() != race.division) continue;
    for (const auto& m : course["marks"])
      in.schemaMarks.push_back({std::to_string(m["sn"].get<std::uint64_t>()), m["achievement_type"].get<std::string>(),
                                m["mark_index"].get<double>()});
  }
  // A division without marks in the schema counts as having no course.
  in.hasCourse = !in.schemaMarks.empty();
  return in;
}

}  // namespace selvane::testing
