// Shared pieces of the race-build tests: a gun time, the input around hand-made rows, a small course and a boat that
// sails it, and readers of the result (a track by id, the console lines).
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "engine/playback/race_build.h"
#include "engine/testing/race_rows.h"

namespace selvane::testing {

inline constexpr double kGun = 1717236000000;  // 2024-06-01T10:00:00.000Z

inline const playback::Track* find(const playback::RaceBuildResult& r, const std::string& id) {
  for (const auto& t : r.tracks)
    if (t.id == id) return &t;
  return nullptr;
}

// True when a console line (log or warning) holds `text`.
inline bool logged(const playback::RaceBuildResult& r, const std::string& text) {
  return std::any_of(r.effects.begin(), r.effects.end(), [&](const playback::Effect& e) {
    return (e.kind == playback::EffectKind::Log || e.kind == playback::EffectKind::Warn) &&
           e.text.find(text) != std::string::npos;
  });
}

// Every console line, for a failure's message.
inline std::string allLogs(const playback::RaceBuildResult& r) {
  std::string s;
  for (const auto& e : r.effects)
    if (e.kind == playback::EffectKind::Log || e.kind == playback::EffectKind::Warn) s += e.text + "\n";
  return s;
}

// The time of the first fix of a track at or above a leg state; NaN when none.
inline double firstAtLeg(const playback::Track& t, double leg) {
  for (std::size_t i = 0; i < t.fixes.size(); ++i)
    if (t.fixes.leg[i] >= leg) return t.fixes.ts[i];
  return NAN;
}

// Race 3, started at kGun, recorded from five minutes before it to an hour after.
inline playback::RaceBuildInput baseInput(const RowsBuilder& rows) {
  playback::RaceBuildInput in;
  in.eventId = "ev1";
  in.race.start = kGun;
  in.race.begin = kGun - 300000;
  in.race.end = kGun + 3600000;
  in.race.raceNumberText = "3";
  in.rows = rows.columns();
  return in;
}

// A start line (pin 1001 at x -100, committee 1002 at x 100) and a top mark 1003 1000 m upwind, labelled by the
// fleet panel's menu; each reports once a minute over the race.
inline void addCourse(RowsBuilder& b, double from, double to) {
  for (double t = from; t <= to; t += 60000) {
    b.fix(t, "1001", -100, 0, 0, 0, "P");
    b.fix(t, "1002", 100, 0, 0, 0, "RC");
    b.fix(t, "1003", 0, 1000, 0, 0, "T");
  }
}
inline void labelCourse(playback::RaceBuildInput& in) {
  in.markOverrides = {{"1001", "set_mark", "Pin end"}, {"1002", "set_mark", "Race Committee"},
                      {"1003", "set_mark", "Top Mark"}};
}

// A boat that sails north at 5 m/s from 50 m below the line, passes the top mark `passX` metres to its east, turns at
// 100 m beyond it and runs back south through the line. One fix a second.
inline void addBoat(RowsBuilder& b, const std::string& sn, double passX, double startDelayS = 0, double speed = 5) {
  double t = kGun - 30000 + startDelayS * 1000;
  double y = -50;
  for (; y < 1100; y += speed, t += 1000) b.fix(t, sn, passX, y, 0, speed / 0.51444, "S" + sn);
  for (; y > -100; y -= speed, t += 1000) b.fix(t, sn, passX < 100 ? 10 : passX + 100, y, 180, speed / 0.51444, "S" + sn);
}

// Sails from one point to the next at 5 m/s, one fix a second heading along the way; across a gap only the fix at
// the end of the stretch is sent. Returns the time of the last fix.
inline double sail(RowsBuilder& b, const std::string& sn, double t, std::pair<double, double> from,
                   std::pair<double, double> to, bool gap = false) {
  const double dx = to.first - from.first, dy = to.second - from.second;
  const double len = std::hypot(dx, dy), heading = std::fmod(std::atan2(dx, dy) * 180 / M_PI + 360, 360);
  const int steps = static_cast<int>(std::ceil(len / 5));
  for (int i = 1; i <= steps; ++i)
    if (!gap || i == steps)
      b.fix(t + i * 1000.0, sn, from.first + dx * i / steps, from.second + dy * i / steps, heading, 9.7, "S" + sn);
  return t + steps * 1000.0;
}

// Boat `sn` from 50 m below the start line, under the first waypoint, 30 s before the gun, along `way`; the time of
// its last fix.
inline double sailWay(RowsBuilder& b, const std::string& sn, const std::vector<std::pair<double, double>>& way) {
  double t = kGun - 30000;
  std::pair<double, double> at{way.at(0).first, -50};
  b.fix(t, sn, at.first, at.second, 0, 9.7, "S" + sn);
  for (const auto& to : way) t = sail(b, sn, t, std::exchange(at, to), to);
  return t;
}

// Metres east and north of the builder's base point (the inverse of testing::at).
inline double xOf(double lon) {
  const geo::LatLon o = at(0, 0);
  return (lon - o.lon) * geo::kMetresPerDegLat * std::cos(geo::toRad(o.lat));
}
inline double yOf(double lat) { return (lat - at(0, 0).lat) * geo::kMetresPerDegLat; }

inline RowsBuilder sortedByTime(RowsBuilder b) {
  std::stable_sort(b.rows().begin(), b.rows().end(), [](const auto& x, const auto& y) { return x.ts < y.ts; });
  return b;
}

// Boat 7 beats up to the top mark 1003, goes round it, runs down through a leeward gate (1005 at x -50, 1006 at x 50,
// y 300) and on to y 100, its fixes silent from `before` to `after`: going round the top mark when `atTop`, else on
// the run (it reaches the top mark at x 30), and out of it heading `turnedDeg` off the straight line across it. The
// input, the gate labelled, and the times of the fixes either side of the gap.
struct GapRace {
  playback::RaceBuildInput in;
  double from = 0, to = 0;
};
// Passes inside the gap of roundedInAGap: the fixes either side, and how far from the one before to the one after the
// boat passed (where the straight line between them crosses the top mark's line at y 1000 or the gate's at y 300, or
// comes nearest the gate's end it goes round from outside). A boat that came out of the gap on another course turned
// in it, and passed no sooner than the fix after it (u NaN).
struct GapPass {
  const char* name;
  std::pair<double, double> before, after;
  bool atTop;
  double u;
  double turnedDeg = 0;
};
inline constexpr GapPass kGapPasses[] = {
    {"round the top mark", {20, 995}, {120, 1050}, true, 5.0 / 55},
    {"through the gate", {10, 330}, {10, 250}, false, 30.0 / 80},
    {"round the gate's end from outside", {80, 320}, {20, 260}, false, 3000.0 / 7200},
    {"through the gate, turning in the gap", {10, 330}, {10, 250}, false, NAN, 70},
};
// A boat whose heading dropped out (its cells empty, read as a course of 0) shows the course it came out of the gap on
// by the bearing it sailed on from the fix after it: straight on through the gate it crossed on the line, whatever a
// heading would have said.
inline constexpr GapPass kHeadinglessGapPasses[] = {
    {"through the gate", {10, 330}, {10, 250}, false, 30.0 / 80},
    {"through the gate, its heading turned in the gap", {10, 330}, {10, 250}, false, 30.0 / 80, 70},
};
// With `headings` false boat 7's heading cells are empty.
inline GapRace roundedInAGap(std::pair<double, double> before, std::pair<double, double> after, bool atTop,
                             double turnedDeg = 0, bool headings = true) {
  RowsBuilder b;
  addCourse(b, kGun - 60000, kGun + 1800000);
  for (double t = kGun - 60000; t <= kGun + 1800000; t += 60000) {
    b.fix(t, "1005", -50, 300, 0, 0, "L");
    b.fix(t, "1006", 50, 300, 0, 0, "R");
  }
  GapRace g;
  double t = kGun - 30000;
  std::pair<double, double> at{atTop ? before.first : 30, -50};
  b.fix(t, "7", at.first, at.second, 0, 9.7, "S7");
  const auto to = [&](std::pair<double, double> p, bool gap = false) {
    t = sail(b, "7", t, std::exchange(at, p), p, gap);
  };
  if (!atTop) {
    to({30, 1010});
    to({130, 1010});
  }
  to(before);
  g.from = t;
  to(after, true);
  b.rows().back().heading += turnedDeg;
  g.to = t;
  to({after.first, atTop ? 300 : 100});
  if (!headings)
    for (Row& r : b.rows())
      if (r.sn == "7") r.heading = NAN;
  g.in = baseInput(sortedByTime(b));
  labelCourse(g.in);
  g.in.markOverrides.push_back({"1005", "set_mark", "Left Gate"});
  g.in.markOverrides.push_back({"1006", "set_mark", "Right Gate"});
  return g;
}

// Boat 7 beats up 15 m east of the top mark, goes round it to port 15 m above it and runs down 15 m west of it, one fix
// a second; on the way down one fix strays a metre back above the mark's line, as a tracker's fixes do. With
// `headings` false its heading drops out from 100 m below the mark on (the cells are empty). It passed the mark at
// (15, 1000), not where it strayed back over the line.
inline playback::RaceBuildInput roundsTheTopMarkToPort(bool headings) {
  RowsBuilder b;
  addCourse(b, kGun - 60000, kGun + 900000);
  double t = sailWay(b, "7", {{15, 1015}, {-15, 1015}});
  for (const double y : {1010.0, 1005.0, 1001.0, 999.2, 1000.4, 995.0}) b.fix(t += 1000, "7", -15, y, 180, 9.7, "S7");
  sail(b, "7", t, {-15, 995}, {-15, -100});
  if (!headings)
    for (Row& r : b.rows())
      if (r.sn == "7" && yOf(r.lat) > 900) r.heading = NAN;
  playback::RaceBuildInput in = baseInput(sortedByTime(b));
  labelCourse(in);
  return in;
}

// Three boats, 10 s apart, round the top mark of the labelled course and run back through the line.
inline playback::RaceBuildInput threeBoatsRoundTheTopMark() {
  RowsBuilder b;
  addCourse(b, kGun - 300000, kGun + 900000);
  addBoat(b, "7", 30);
  addBoat(b, "8", 30, 10);
  addBoat(b, "9", 30, 20);
  playback::RaceBuildInput in = baseInput(sortedByTime(b));
  labelCourse(in);
  return in;
}

}  // namespace selvane::testing
