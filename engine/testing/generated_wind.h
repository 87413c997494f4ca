// Test-only: the derived wind of a generated race, from its telemetry rows through the race build, and how far it lies
// from the generator's true wind. The course's marks come along as tracks but without their role on the course, as a
// race whose marks nobody labelled.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/angles.h"
#include "engine/playback/race_build.h"
#include "engine/testing/race_rows.h"
#include "engine/wind/derivation.h"
#include "tools/regatta-gen/regatta.h"

namespace selvane::testing {

struct GeneratedWindRace {
  regatta::Event event;
  playback::RaceBuildResult build;
  std::vector<core::FixStore> fixes;
  std::vector<wind::WindTrack> tracks;  // views over `fixes`
  double gunTs = 0;                     // the gun the build and the derivation were given
};

// Race 1 of the first division, built with a gun gunOffsetMs from the true one.
inline GeneratedWindRace generatedWindRace(const regatta::Options& o, double gunOffsetMs = 0) {
  GeneratedWindRace b;
  b.event = regatta::generate(o);
  const auto& truth = b.event.races.at(0);
  b.gunTs = static_cast<double>(truth.gunTs) + gunOffsetMs;
  RowsBuilder rows;
  for (const auto& r : b.event.rows) {
    if (r.raceNumber != truth.raceNumber || r.division != 0) continue;
    rows.add({static_cast<double>(r.ts), std::to_string(r.sn), r.lat, r.lon, r.sog, r.heading,
              b.event.labels[r.label], b.event.stages[r.stage], b.event.roles[r.role],
              r.status < 0 ? core::kNaN : static_cast<double>(r.status)});
  }
  playback::RaceBuildInput in;
  in.eventId = o.eventId;
  in.race.begin = static_cast<double>(truth.begin);
  in.race.start = b.gunTs;
  in.race.end = static_cast<double>(truth.end);
  in.race.raceNumberText = std::to_string(truth.raceNumber);
  in.rows = rows.columns();
  // The division's course definition, as the page passes the state `course`.
  for (const auto& m : b.event.courses["courses"][0]["marks"]) {
    playback::SchemaMark sm;
    sm.sn = m["sn"].is_string() ? m["sn"].get<std::string>() : std::to_string(m["sn"].get<std::uint64_t>());
    sm.achievementType = m["achievement_type"].get<std::string>();
    sm.markIndex = m["mark_index"].is_number() ? m["mark_index"].get<double>() : core::kNaN;
    in.schemaMarks.push_back(sm);
  }
  in.hasCourse = !in.schemaMarks.empty();
  b.build = playback::buildRace(in);
  b.fixes.reserve(b.build.tracks.size());
  for (const auto& t : b.build.tracks) {
    core::FixStore& f = b.fixes.emplace_back();
    f.ts = t.fixes.ts;
    f.lat = t.fixes.lat;
    f.lon = t.fixes.lon;
    f.sog = t.fixes.sog;
    f.cog = t.fixes.cog;
    wind::WindTrack w;
    w.sail = t.sailNum;
    w.isMark = t.isMark;
    w.isRC = t.isRC;
    w.fixes = f;
    // Every leg, as the page hands them over.
    for (const auto& lw : t.legWindows) {
      if (lw.leg < 1) continue;
      if (w.legs.size() < static_cast<size_t>(lw.leg)) w.legs.resize(static_cast<size_t>(lw.leg));
      w.legs[static_cast<size_t>(lw.leg - 1)] = {lw.start, lw.end};
    }
    b.tracks.push_back(w);
  }
  return b;
}

// The true wind over [from, to] (ms): a step reports the wind of its +-300 s window, and the generated wind
// oscillates by several degrees within minutes.
inline double truthTwdOver(const regatta::TruthRace& race, double from, double to) {
  std::vector<double> d;
  for (const auto& w : race.wind) {
    if (static_cast<double>(w.ts) >= from && static_cast<double>(w.ts) <= to) d.push_back(w.directionDeg);
  }
  return wind::circMean(d);
}

// How a derived wind's steps lie from the true wind over each step's window.
struct WindAgainstTruth {
  int steps = 0;       // steps with a direction from tacks
  int reversed = 0;    // of them, more than 90 degrees off: the wrong end of the wind's axis
  double worstDeg = 0; // the largest difference
  std::vector<std::pair<double, double>> off;  // (tSec, signed difference) of every step with a direction
};

inline WindAgainstTruth windAgainstTruth(const wind::DerivedWind& dw, const regatta::TruthRace& truth, double gunTs,
                                         double halfWindowSec = 300) {
  WindAgainstTruth r;
  for (const auto& s : dw.series) {
    if (!s.hasTacks) continue;
    const double t = gunTs + s.tSec * 1000;
    const double d =
        core::angleDiffDeg(s.twdTacks, truthTwdOver(truth, t - halfWindowSec * 1000, t + halfWindowSec * 1000));
    ++r.steps;
    if (std::fabs(d) > 90) ++r.reversed;
    r.worstDeg = std::max(r.worstDeg, std::fabs(d));
    r.off.emplace_back(s.tSec, d);
  }
  return r;
}

}  // namespace selvane::testing
