// The generator's rows against its own ground truth: what the analysis tests will rely on.
#include "tools/regatta-gen/regatta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>

#include "engine/core/geodesy.h"

namespace selvane::regatta {
namespace {

using geo::distanceMeters;

const Event& smallEvent() {
  static const Event ev = [] {
    Options o;
    applyPreset("S", o);
    o.seed = 7;
    return generate(o);
  }();
  return ev;
}

const Event& demoEvent() {
  static const Event ev = [] {
    Options o;
    applyPreset("demo", o);
    o.seed = 3;
    return generate(o);
  }();
  return ev;
}

bool cleanFix(const Row& r) {
  return r.latCell == Cell::Number && r.lonCell == Cell::Number && !(r.lat == 0 && r.lon == 0);
}

// Rows of one device in one race, time order.
std::vector<const Row*> rowsOf(const Event& ev, const TruthRace& race, std::uint64_t sn) {
  std::vector<const Row*> out;
  for (const Row& r : ev.rows)
    if (r.sn == sn && r.raceNumber == race.raceNumber && ev.divisionNames[r.division] == race.division)
      out.push_back(&r);
  return out;
}

geo::LatLon at(const std::vector<const Row*>& rows, std::int64_t ts) {
  const Row* best = nullptr;
  for (const Row* r : rows)
    if (cleanFix(*r) && (!best || std::llabs(r->ts - ts) < std::llabs(best->ts - ts))) best = r;
  return best ? geo::LatLon{best->lat, best->lon} : geo::LatLon{NAN, NAN};
}

const TruthMark& markByRole(const TruthRace& race, const std::string& role) {
  for (const TruthMark& m : race.marks)
    if (m.role == role) return m;
  throw std::runtime_error("no mark " + role);
}

TEST(RegattaGen, SameSeedSameBytesOtherSeedOtherRows) {
  Options o;
  o.boats = 6;
  o.durationMin = 30;
  o.seed = 11;
  const Event a = generate(o), b = generate(o);
  o.seed = 12;
  const Event c = generate(o);
  ASSERT_EQ(a.rows.size(), b.rows.size());
  for (std::size_t i = 0; i < a.rows.size(); i += 97) ASSERT_EQ(writeRow(a, a.rows[i]), writeRow(b, b.rows[i]));
  EXPECT_EQ(truthJson(a).dump(), truthJson(b).dump());
  EXPECT_EQ(a.summary, b.summary);
  EXPECT_NE(writeRow(a, a.rows[5000]), writeRow(c, c.rows[5000]));
}

TEST(RegattaGen, ColumnLayoutsAndRowsInTimeOrder) {
  const Event& ev = smallEvent();
  EXPECT_EQ(ev.fields, (std::vector<std::string>{"ts", "sn", "division", "sail_number", "race_number", "start_number",
                                                  "race_stage", "role", "latitude", "longitude", "pitch", "roll",
                                                  "heading", "sog", "status"}));
  EXPECT_TRUE(std::is_sorted(ev.rows.begin(), ev.rows.end(), [](const Row& a, const Row& b) { return a.ts < b.ts; }));
  for (std::size_t i = 0; i < ev.rows.size(); i += 501) {
    const auto cells = nlohmann::json::parse(writeRow(ev, ev.rows[i]));
    ASSERT_EQ(cells.size(), 15u);
    EXPECT_EQ(cells[0].get<std::int64_t>(), ev.rows[i].ts);
  }

  Options o;
  o.boats = 5;
  o.durationMin = 30;
  o.stateColumn = true;
  o.statusColumn = false;
  o.shuffleColumns = true;
  const Event odd = generate(o);
  std::set<std::string> names(odd.fields.begin(), odd.fields.end());
  EXPECT_EQ(odd.fields.size(), 14u);
  EXPECT_TRUE(names.count("state"));
  EXPECT_FALSE(names.count("race_stage") || names.count("status"));
  EXPECT_NE(odd.fields[0], "ts") << "seed 1 shuffles ts away from the front";
  const auto cells = nlohmann::json::parse(writeRow(odd, odd.rows[100]));
  const auto tsAt = std::find(odd.fields.begin(), odd.fields.end(), "ts") - odd.fields.begin();
  EXPECT_EQ(cells[tsAt].get<std::int64_t>(), odd.rows[100].ts);
}

TEST(RegattaGen, RoundingTimesAndDistancesAgreeWithTheFixes) {
  const Event& ev = smallEvent();
  const TruthRace& race = ev.races[0];
  int checked = 0;
  const auto gateL = rowsOf(ev, race, markByRole(race, "left_gate").sn);
  const auto gateR = rowsOf(ev, race, markByRole(race, "right_gate").sn);
  int gates = 0;
  for (const TruthBoat& b : race.boats) {
    const auto fixes = rowsOf(ev, race, b.sn);
    for (const TruthRounding& r : b.roundings) {
      if (r.role == "left_gate" || r.role == "right_gate") {
        // A gate is passed where the boat crosses its line: there the boat is on it, give or take the jitter of
        // the marks' trackers and a fix interval's curve.
        const Row *before = nullptr, *after = nullptr;
        for (const Row* f : fixes) {
          if (!cleanFix(*f)) continue;
          if (f->ts <= r.ts) before = f;
          if (f->ts > r.ts) {
            after = f;
            break;
          }
        }
        if (!before || !after || after->ts - before->ts > 1500) continue;
        const geo::LatLon p = at(fixes, r.ts), a = at(gateL, r.ts), c = at(gateR, r.ts);
        const double k = std::cos(geo::toRad(a.lat));
        const double lx = (c.lon - a.lon) * k, ly = c.lat - a.lat, px = (p.lon - a.lon) * k, py = p.lat - a.lat;
        EXPECT_LT(std::fabs(lx * py - ly * px) / std::hypot(lx, ly) * geo::kMetresPerDegLat, 3) << b.sn << " " << r.role;
        ++gates;
        continue;
      }
      const auto mark = rowsOf(ev, race, r.markSn);
      // Closest fix to the mark within half a minute of the rounding, and the fix at the rounding time (where the boat
      // passed the mark, which on an arc round it can lie seconds from its closest approach).
      double best = 1e9, atTime = 1e9;
      std::int64_t nearest = 1 << 30;
      for (const Row* f : fixes) {
        if (!cleanFix(*f) || std::llabs(f->ts - r.ts) > 30000) continue;
        const geo::LatLon m = at(mark, f->ts);
        const double d = distanceMeters(f->lat, f->lon, m.lat, m.lon);
        best = std::min(best, d);
        if (std::llabs(f->ts - r.ts) < nearest) nearest = std::llabs(f->ts - r.ts), atTime = d;
      }
      if (best > 1e8 || nearest > 1000) continue;  // a gap across the rounding
      // At 1 Hz a boat moves about 3 m between fixes; the mark jitters too.
      EXPECT_NEAR(best, r.distanceM, 6) << b.sn << " " << r.role;
      EXPECT_NEAR(atTime, r.passedM, 6) << b.sn << " " << r.role;
      EXPECT_GE(r.distanceM, 3);
      EXPECT_LE(r.distanceM, 140);
      ++checked;
    }
  }
  EXPECT_GT(checked, 30);
  EXPECT_GT(gates, 5);
}

// A boat that crosses a mark's square line far out, comes back and passes the mark close had overstood: it rounded
// where it passed the mark. L3/dinghy/10hz seed 3, boat 4294967805 (found 2026-12-18) crossed the top mark's line
// 84 m out, tacked, reached down and passed 27 m off a minute later; its rounding had been the far crossing or the
// pass as the width it meant to go round at happened to fall. After the time of any rounding, however wide, the boat
// comes no more than 45 m closer to the mark, or not to within 45 % of the distance, before it leaves it (30 m
// further off than its closest, or at the next mark); OTO3/foiler/1hz seed 1 holds foilers that crossed
// 83 to 93 m out and passed 31 to 34 m off, W3s/dinghy/1hz seed 1 a dinghy that crossed 90 m out and went round 60 m
// off, running past 42 m off (a wide rounding: its crossing stands).
TEST(RegattaGen, AnOverstanderRoundsWhereItPassesTheMark) {
  struct Case {
    const char* cell;
    std::uint64_t seed;
  };
  int checked = 0, overstood = 0;
  for (const Case& c : {Case{"L3/dinghy/10hz", 3}, Case{"OTO3/foiler/1hz", 1}, Case{"W3s/dinghy/1hz", 1}}) {
    Options o;
    o.boats = 10;
    o.seed = c.seed;
    ASSERT_TRUE(applyCell(c.cell, o));
    const Event ev = generate(o);
    const TruthRace& race = ev.races[0];
    std::set<std::pair<std::uint64_t, std::int64_t>> spikes;
    for (const TruthFault& f : race.faults)
      if (f.kind == "spike" || f.kind == "bad_first_fix") spikes.insert({f.sn, f.ts});
    for (const TruthBoat& b : race.boats) {
      const auto fixes = rowsOf(ev, race, b.sn);
      for (std::size_t i = 0; i < b.roundings.size(); ++i) {
        const TruthRounding& r = b.roundings[i];
        if (race.sequence.at(i) == "gate" || r.inGap) continue;
        const auto mark = rowsOf(ev, race, r.markSn);
        const std::int64_t until = i + 1 < b.roundings.size() ? b.roundings[i + 1].ts : b.finishTs.value_or(race.end);
        // Its fixes from the rounding on, until it is 30 m further off than the closest it has come.
        double closest = r.passedM;
        for (const Row* f : fixes) {
          if (f->ts <= r.ts || !cleanFix(*f) || spikes.count({b.sn, f->ts})) continue;
          if (f->ts >= until) break;
          const geo::LatLon m = at(mark, f->ts);
          const double d = distanceMeters(f->lat, f->lon, m.lat, m.lon);
          if (d > closest + 30) break;
          closest = std::min(closest, d);
        }
        // The mark's tracker wanders a metre or two.
        EXPECT_FALSE(closest < r.passedM - 45 - 3 && closest < 0.45 * r.passedM - 3)
            << c.cell << " " << b.sn << " rounding " << i + 1 << ": " << closest << " m after " << r.passedM << " m";
        ++checked;
        if (b.sn == 4294967805 && c.seed == 3 && i == 0) {
          // Passed where it came closest, a minute after it was 84 m out.
          EXPECT_LT(r.passedM, 30);
          EXPECT_NEAR(r.passedM, r.distanceM, 0.5);
          const geo::LatLon far = at(fixes, r.ts - 60000), m = at(mark, r.ts - 60000);
          EXPECT_GT(distanceMeters(far.lat, far.lon, m.lat, m.lon), 75);
          ++overstood;
        }
      }
    }
  }
  EXPECT_GT(checked, 100);
  EXPECT_EQ(overstood, 1);
}

TEST(RegattaGen, RoundingsFollowTheCourseAndMostAreClose) {
  const Event& ev = smallEvent();
  const TruthRace& race = ev.races[0];
  EXPECT_EQ(race.sequence, (std::vector<std::string>{"top", "offset", "gate", "top", "offset", "finish"}));
  int wide = 0, close = 0, finished = 0;
  for (const TruthBoat& b : race.boats) {
    for (std::size_t i = 0; i < b.roundings.size(); ++i) {
      const std::string want = race.sequence[i] == "gate" ? "gate" : race.sequence[i];
      const std::string got = b.roundings[i].role.find("gate") != std::string::npos ? "gate" : b.roundings[i].role;
      EXPECT_EQ(got, want) << b.sn;
      if (i) {
        EXPECT_GT(b.roundings[i].ts, b.roundings[i - 1].ts);
      }
      (b.roundings[i].distanceM > 90 ? wide : close) += 1;
    }
    if (b.finishTs) {
      ++finished;
      EXPECT_EQ(b.roundings.size(), 5u);
      EXPECT_GT(*b.finishTs, b.roundings.back().ts);
      EXPECT_LT(*b.finishTs, race.end);
    }
  }
  EXPECT_GE(wide, 1);
  EXPECT_GT(close, 5 * wide);
  EXPECT_GE(finished, static_cast<int>(race.boats.size()) - 1);
}

TEST(RegattaGen, FinishIsACrossingOfTheLineBetweenTwoFixes) {
  const Event& ev = smallEvent();
  const TruthRace& race = ev.races[0];
  const auto pin = rowsOf(ev, race, markByRole(race, "pin").sn), rc = rowsOf(ev, race, markByRole(race, "rc").sn);
  int checked = 0;
  for (const TruthBoat& b : race.boats) {
    if (!b.finishTs) continue;
    const auto fixes = rowsOf(ev, race, b.sn);
    const Row *before = nullptr, *after = nullptr;
    for (const Row* f : fixes) {
      if (!cleanFix(*f)) continue;
      // Two seconds either side keeps the test clear of receiver noise and the swinging committee boat.
      if (f->ts <= *b.finishTs - 2000) before = f;
      else if (f->ts >= *b.finishTs + 2000 && !after) after = f;
    }
    ASSERT_TRUE(before && after);
    if (after->ts - before->ts > 5000) continue;  // a gap there
    const geo::LatLon a = at(pin, *b.finishTs), c = at(rc, *b.finishTs);
    const double s0 = geo::sideOfLine(a, c, {before->lat, before->lon});
    const double s1 = geo::sideOfLine(a, c, {after->lat, after->lon});
    EXPECT_TRUE(s0 > 0 && s1 < 0) << b.sn << ": from the course side to behind the line";
    EXPECT_LT(geo::distanceToSegmentMeters({b.finishLat, b.finishLon}, a, c), 3);
    ++checked;
  }
  EXPECT_GE(checked, 6);
}

// Foilers that miss a windward finish line past one end circle back to it; two of them (W2s/foiler/10hz seed 2, boat
// 10004; W2/foiler/5hz seed 3, boat 4294967805; found 2026-12-17) sailed across the line's extension 1.6 m and 0.3 m
// outside the pin, where their fixes cross the line just inside it. Their finish is that crossing, as a tracker
// shows it, not the one 133 s and 29 s later: no finisher's fixes cross the line between its ends before its finish.
TEST(RegattaGen, NoFinisherCrossesTheLineBetweenItsEndsBeforeItsFinish) {
  for (const auto& [cell, seed] : {std::pair{"W2s/foiler/10hz", 2}, std::pair{"W2/foiler/5hz", 3}}) {
    Options o;
    ASSERT_TRUE(applyCell(cell, o));
    o.seed = seed;
    o.boats = 10;
    const Event ev = generate(o);
    const TruthRace& race = ev.races[0];
    const auto pin = rowsOf(ev, race, markByRole(race, "finish_a").sn);
    const auto rc = rowsOf(ev, race, markByRole(race, "finish_b").sn);
    const auto interval = static_cast<std::int64_t>(1000 / o.hz);
    int checked = 0;
    for (const TruthBoat& b : race.boats) {
      if (!b.finishTs || b.finishInGap || !b.finishingTs) continue;
      const auto fixes = rowsOf(ev, race, b.sn);
      std::optional<std::int64_t> first;
      const Row* prev = nullptr;
      for (const Row* f : fixes) {
        if (!cleanFix(*f) || f->ts < *b.finishingTs) continue;
        if (prev) {
          const geo::LatLon a = at(pin, f->ts), c = at(rc, f->ts);
          const double s0 = geo::sideOfLine(a, c, {prev->lat, prev->lon}), s1 = geo::sideOfLine(a, c, {f->lat, f->lon});
          const double u = s0 / (s0 - s1);
          const geo::LatLon x{prev->lat + (f->lat - prev->lat) * u, prev->lon + (f->lon - prev->lon) * u};
          if (s0 * s1 < 0 && geo::distanceToSegmentMeters(x, a, c) < 0.01) {
            first = prev->ts + std::llround(u * static_cast<double>(f->ts - prev->ts));
            break;
          }
        }
        prev = f;
      }
      ASSERT_TRUE(first) << cell << " " << b.sn;
      EXPECT_GE(*first, *b.finishTs - interval) << cell << " " << b.sn;
      ++checked;
    }
    EXPECT_GE(checked, 8) << cell;
  }
}

TEST(RegattaGen, GunStagesAndEarlyStarters) {
  const Event& ev = smallEvent();
  const TruthRace& race = ev.races[0];
  ASSERT_TRUE(race.stageGunTs);
  EXPECT_GE(*race.stageGunTs, race.gunTs);
  EXPECT_LT(*race.stageGunTs, race.gunTs + 1100);
  const auto pin = rowsOf(ev, race, markByRole(race, "pin").sn), rc = rowsOf(ev, race, markByRole(race, "rc").sn);
  const geo::LatLon a = at(pin, race.gunTs), c = at(rc, race.gunTs);
  int returned = 0, stayed = 0;
  for (const TruthBoat& b : race.boats) {
    const auto fixes = rowsOf(ev, race, b.sn);
    const Row* first = *std::find_if(fixes.begin(), fixes.end(), [&](const Row* r) { return r->ts >= race.gunTs; });
    const bool over = geo::sideOfLine(a, c, {first->lat, first->lon}) > 0;
    EXPECT_EQ(over, b.overEarly) << b.sn;
    for (const Row* r : fixes) {
      if (r->ts < race.gunTs) {
        EXPECT_NE(r->stage, 2) << "racing before the gun";
        EXPECT_EQ(r->status, 0);
        continue;
      }
      const bool flagged = b.overEarly && (!b.ocsClearTs || r->ts < *b.ocsClearTs);
      ASSERT_EQ(r->status, flagged ? 1 : 0) << b.sn << " at " << r->ts;
    }
    if (b.overEarly) (b.returned ? returned : stayed) += 1;
    if (b.returned) {
      ASSERT_TRUE(b.startTs && b.ocsClearTs);
      EXPECT_GT(*b.startTs, *b.ocsClearTs) << "starts again after clearing";
    }
  }
  EXPECT_EQ(returned, 1);
  EXPECT_EQ(stayed, 1);
  EXPECT_EQ(std::count_if(race.boats.begin(), race.boats.end(), [](const TruthBoat& b) { return b.retired; }), 1);
}

TEST(RegattaGen, CourseGeometry) {
  const Event& ev = smallEvent();
  const TruthRace& race = ev.races[0];
  const TruthMark &pin = markByRole(race, "pin"), &rc = markByRole(race, "rc"), &top = markByRole(race, "top"),
                  &off = markByRole(race, "offset"), &gl = markByRole(race, "left_gate"),
                  &gr = markByRole(race, "right_gate");
  const double line = distanceMeters(pin.lat, pin.lon, rc.lat, rc.lon);
  EXPECT_GT(line, 130);
  EXPECT_LT(line, 600);
  const geo::LatLon mid{(pin.lat + rc.lat) / 2, (pin.lon + rc.lon) / 2};
  const double beat = distanceMeters(mid.lat, mid.lon, top.lat, top.lon);
  EXPECT_GE(beat, 950);
  EXPECT_LE(beat, 2100);
  const double offset = distanceMeters(top.lat, top.lon, off.lat, off.lon);
  EXPECT_GT(offset, 55);
  EXPECT_LT(offset, 110);
  EXPECT_GT(geo::sideOfLine(mid, {top.lat, top.lon}, {off.lat, off.lon}), 0) << "the offset lies to port";
  const double gate = distanceMeters(gl.lat, gl.lon, gr.lat, gr.lon);
  EXPECT_GT(gate, 35);
  EXPECT_LT(gate, 66);
  ASSERT_TRUE(top.relaid);
  EXPECT_GT(distanceMeters(top.lat, top.lon, top.relayLat, top.relayLon), 25);
  // Every boat rounds the windward mark of the second lap at its new place.
  for (const TruthBoat& b : race.boats) {
    if (b.roundings.size() < 4) continue;
    EXPECT_GT(b.roundings[0].ts, top.relayToTs - 600000);
    EXPECT_LT(b.roundings[0].ts, top.relayFromTs) << b.sn << " rounds before the relay";
    EXPECT_GT(b.roundings[3].ts, top.relayToTs);
  }
}

TEST(RegattaGen, BoatsSailThePolarAnglesAndTackEveryFewMinutes) {
  const Event& ev = smallEvent();
  const TruthRace& race = ev.races[0];
  std::vector<double> twa, tackGaps, durations;
  for (const TruthBoat& b : race.boats) {
    if (b.roundings.empty()) continue;
    const std::int64_t from = b.startTs.value_or(race.gunTs) + 20000, to = b.roundings[0].ts - 20000;
    const auto fixes = rowsOf(ev, race, b.sn);
    for (const Row* f : fixes) {
      if (f->ts < from || f->ts > to || f->headingCell != Cell::Number || !cleanFix(*f)) continue;
      const TruthWind& w = race.wind[static_cast<std::size_t>((f->ts - race.begin) / 10000)];
      twa.push_back(std::fabs(std::remainder(f->heading - w.directionDeg, 360.0)));
    }
    std::int64_t last = 0;
    for (const TruthManoeuvre& m : b.manoeuvres) {
      if (m.ts < from || m.ts > to || m.kind != "tack") continue;
      if (last) tackGaps.push_back(static_cast<double>(m.ts - last) / 1000);
      last = m.ts;
      durations.push_back(m.durationS);
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  ASSERT_GT(twa.size(), 1000u);
  EXPECT_GT(median(twa), 36);
  EXPECT_LT(median(twa), 48);
  ASSERT_GT(tackGaps.size(), 5u);
  EXPECT_GT(median(tackGaps), 40);
  EXPECT_LT(median(tackGaps), 260);
  EXPECT_GE(*std::min_element(durations.begin(), durations.end()), 6);
  EXPECT_LE(*std::max_element(durations.begin(), durations.end()), 12);
}

TEST(RegattaGen, EveryFaultInTheTruthIsInTheRows) {
  const Event& ev = smallEvent();
  const TruthRace& race = ev.races[0];
  std::set<std::string> kinds;
  for (const TruthFault& f : race.faults) {
    kinds.insert(f.kind);
    const auto rows = rowsOf(ev, race, f.sn);
    auto rowAt = [&](std::int64_t ts) {
      std::vector<const Row*> out;
      for (const Row* r : rows)
        if (r->ts == ts) out.push_back(r);
      return out;
    };
    if (f.kind == "gap") {
      EXPECT_EQ(rowAt(f.ts).size(), 1u);
      EXPECT_EQ(rowAt(f.toTs).size(), 1u);
      EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [&](const Row* r) { return r->ts > f.ts && r->ts < f.toTs; }),
                0);
    } else if (f.kind == "spike") {
      const auto it = std::find_if(rows.begin(), rows.end(), [&](const Row* r) { return r->ts == f.ts; });
      ASSERT_TRUE(it != rows.end() && it != rows.begin());
      EXPECT_NEAR(distanceMeters((*it)->lat, (*it)->lon, (*(it - 1))->lat, (*(it - 1))->lon), 300, 15);
    } else if (f.kind == "bad_first_fix") {
      EXPECT_EQ(rows[0]->ts, f.ts);
      EXPECT_GT(distanceMeters(rows[0]->lat, rows[0]->lon, rows[1]->lat, rows[1]->lon), 5000);
    } else if (f.kind == "zero_fix") {
      EXPECT_EQ(rowAt(f.ts)[0]->lat, 0);
    } else if (f.kind == "nan_cell") {
      const Row* r = rowAt(f.ts)[0];
      EXPECT_TRUE(r->latCell == Cell::NaNText || r->lonCell == Cell::NaNText);
      EXPECT_NE(writeRow(ev, *r).find("\"NaN\""), std::string::npos);
    } else if (f.kind == "empty_cell") {
      EXPECT_EQ(rowAt(f.ts)[0]->sogCell, Cell::EmptyText);
    } else if (f.kind == "duplicate_ts") {
      EXPECT_EQ(rowAt(f.ts).size(), 2u);
    } else if (f.kind == "missing_heading") {
      for (const Row* r : rows)
        if (r->ts >= f.ts && r->ts < f.toTs) {
          EXPECT_EQ(r->headingCell, Cell::Null);
        }
    }
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"gap", "spike", "bad_first_fix", "zero_fix", "nan_cell", "empty_cell",
                                          "duplicate_ts", "missing_heading"}));
  std::vector<std::int64_t> gaps;
  for (const TruthFault& f : race.faults)
    if (f.kind == "gap") gaps.push_back(f.toTs - f.ts);
  EXPECT_EQ(gaps, (std::vector<std::int64_t>{20000, 25000, 60000}));
}

// Coverage counts only pauses over 20 s: a boat tracked throughout its race covers all of it, even though its first fix
// comes a moment after the gun and its last one a moment before its finish; a boat with a longer gap inside its race
// loses just that gap.
TEST(RegattaGen, CoverageLosesOnlyTheGapsOverTwentySeconds) {
  const Event& ev = smallEvent();
  const TruthRace& race = ev.races[0];
  int whole = 0, holed = 0;
  for (const TruthBoat& b : race.boats) {
    const std::int64_t to = b.finishTs ? *b.finishTs : b.retiredTs ? *b.retiredTs : race.end;
    double lost = 0;
    bool straddles = false;
    for (const TruthFault& f : race.faults) {
      if (f.sn != b.sn || f.kind != "gap" || f.toTs - f.ts <= 20000 || f.toTs <= race.gunTs || f.ts >= to) continue;
      straddles = straddles || f.ts < race.gunTs || f.toTs > to;
      lost += static_cast<double>(f.toTs - f.ts);
    }
    if (straddles) continue;
    const double want = 100 * (1 - lost / static_cast<double>(to - race.gunTs));
    EXPECT_NEAR(b.coveragePct, want, 1e-9) << b.sn;
    ++(lost > 0 ? holed : whole);
  }
  EXPECT_GE(whole, 5);
  EXPECT_GE(holed, 1);
}

TEST(RegattaGen, LabelsSerialsAndOtherDevices) {
  const Event& ev = smallEvent();
  const TruthRace& race = ev.races[0];
  std::map<std::string, int> sails;
  bool big = false;
  for (const TruthBoat& b : race.boats) {
    ++sails[b.sail];
    big = big || b.sn > 4294967295ULL;
  }
  EXPECT_TRUE(big);
  EXPECT_TRUE(sails.count(""));
  EXPECT_TRUE(std::any_of(sails.begin(), sails.end(), [](auto& s) { return s.second == 2; }));
  const std::string odd = "Bo's <\"Fast\"> & Co";
  ASSERT_TRUE(sails.count(odd));
  for (const Row& r : ev.rows) {
    if (ev.labels[r.label] != odd) continue;
    EXPECT_EQ(nlohmann::json::parse(writeRow(ev, r))[3].get<std::string>(), odd);
    break;
  }
  std::set<std::string> roles;
  for (const Row& r : ev.rows) roles.insert(ev.roles[r.role]);
  EXPECT_EQ(roles, (std::set<std::string>{"competitor", "mark", "committee", "coach", "spectator", ""}));
}

TEST(RegattaGen, DivisionsRacesAndTheSchema) {
  const Event& ev = demoEvent();
  const auto& divs = ev.summary["divisions"];
  ASSERT_EQ(divs.size(), 2u);
  EXPECT_EQ(divs[0]["division"], "J/70 Open");
  ASSERT_EQ(divs[0]["races"].size(), 3u);
  EXPECT_TRUE(divs[0]["races"][1]["start"].is_null());
  EXPECT_FALSE(divs[1]["races"][1]["start"].is_null());
  const TruthRace& empty = ev.races[2];
  EXPECT_FALSE(empty.hasRows);
  EXPECT_FALSE(std::any_of(ev.rows.begin(), ev.rows.end(), [&](const Row& r) {
    return r.division == 0 && r.ts >= empty.begin && r.ts <= empty.end;
  }));
  // The null-start race still has its gun in the stages.
  EXPECT_TRUE(ev.races[1].startNull);
  ASSERT_TRUE(ev.races[1].stageGunTs);
  EXPECT_LT(*ev.races[1].stageGunTs - ev.races[1].gunTs, 1100);
  std::set<std::string> stages[2];
  for (const Row& r : ev.rows) stages[r.division].insert(ev.stages[r.stage]);
  EXPECT_TRUE(stages[0].count("racing") && !stages[0].count("in_progress"));
  EXPECT_TRUE(stages[1].count("in_progress") && !stages[1].count("racing"));
  EXPECT_TRUE(stages[0].count("finishing") && stages[0].count("finished"));

  const auto& courses = ev.courses["courses"];
  ASSERT_EQ(courses.size(), 2u);
  std::map<std::string, int> kinds;
  for (const auto& m : courses[0]["marks"]) ++kinds[m["achievement_type"].get<std::string>()];
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"start_line", 2}, {"finish_line", 2}, {"gate_zone", 2},
                                               {"port_rounding_zone", 2}, {"repeater", 1}}));
}

TEST(RegattaGen, TenHertzFiveBoatsTrapezoidWithItsOwnFinish) {
  Options o;
  o.boats = 5;
  o.hz = 10;
  o.durationMin = 45;
  o.faults = false;
  o.shape = CourseShape::Trapezoid;
  o.seed = 5;
  const Event ev = generate(o);
  const TruthRace& race = ev.races[0];
  EXPECT_FALSE(race.finishIsStartLine);
  EXPECT_EQ(race.sequence, (std::vector<std::string>{"top", "gate", "top", "wing", "mark3p", "finish"}));
  for (const TruthBoat& b : race.boats) {
    const auto fixes = rowsOf(ev, race, b.sn);
    for (std::size_t i = 1; i < fixes.size(); ++i) ASSERT_EQ(fixes[i]->ts - fixes[i - 1]->ts, 100);
    if (!b.retired) {
      EXPECT_TRUE(b.finishTs) << b.sn;
    }
  }
  EXPECT_TRUE(markByRole(race, "finish_a").achievementType == "finish_line");
}

// Cells of the scenario matrix: each course shape sails its own sequence, each class its own speed, each rate its
// own fix interval; roundings mostly close, near-gun starters cross just after the gun, and the truth at the gun
// agrees with the fixes around it.
struct CellCase {
  const char* cell;
  std::vector<std::string> tokens;
  double minKn, maxKn;  // the fleet's median speed over ground while racing
};

class RegattaGenCell : public ::testing::TestWithParam<CellCase> {};

TEST_P(RegattaGenCell, SailsItsShapeClassAndRate) {
  const CellCase& c = GetParam();
  Options o;
  o.boats = 10;
  o.seed = 2;
  ASSERT_TRUE(applyCell(c.cell, o));
  const Event ev = generate(o);
  const TruthRace& race = ev.races[0];
  EXPECT_EQ(race.courseTokens, c.tokens);
  const std::int64_t period = std::llround(1000 / o.hz);
  int rounded = 0, close = 0, finished = 0, nearGun = 0;
  std::vector<double> speeds;
  for (const TruthBoat& b : race.boats) {
    const auto fixes = rowsOf(ev, race, b.sn);
    ASSERT_GT(fixes.size(), 2u);
    EXPECT_EQ(fixes[1]->ts - fixes[0]->ts, period) << b.sn;
    for (const Row* r : fixes)
      if (b.finishTs && r->ts > race.gunTs + 60000 && r->ts < *b.finishTs && r->sogCell == Cell::Number)
        speeds.push_back(r->sog);
    for (const TruthRounding& r : b.roundings) {
      ++rounded;
      if (r.distanceM <= 12) ++close;
      // Round the mark on one arc, however wide: a boat too fast for the arc it was given does not circle the mark.
      const auto mark = rowsOf(ev, race, r.markSn);
      double turned = 0, last = NAN;
      for (const Row* f : fixes) {
        if (!cleanFix(*f) || f->headingCell != Cell::Number || std::llabs(f->ts - r.ts) > 60000) continue;
        const geo::LatLon m = at(mark, f->ts);
        if (geo::distanceMeters(f->lat, f->lon, m.lat, m.lon) > 100) continue;
        if (!std::isnan(last)) turned += std::remainder(f->heading - last, 360.0);
        last = f->heading;
      }
      EXPECT_LT(std::fabs(turned), 360) << b.sn << " at " << r.role << " leg " << r.legIndex;
    }
    if (b.finishTs) ++finished;
    // The last leg crosses its own finish line squarely: a line in line with the leg would be crossed on its
    // extension, or along it, rather than between its ends.
    if (b.finishTs && !race.finishIsStartLine && !b.roundings.empty()) {
      const TruthMark &fa = markByRole(race, "finish_a"), &fb = markByRole(race, "finish_b");
      const double k = std::cos(geo::toRad(fa.lat));
      const double lx = (fb.lon - fa.lon) * k, ly = fb.lat - fa.lat;
      const double ax = (b.finishLon - b.roundings.back().lon) * k, ay = b.finishLat - b.roundings.back().lat;
      const double sine = std::fabs(lx * ay - ly * ax) / (std::hypot(lx, ly) * std::hypot(ax, ay));
      EXPECT_GT(sine, std::sin(geo::toRad(45))) << b.sn;
    }
    if (b.nearGun) {
      ++nearGun;
      ASSERT_TRUE(b.startTs) << b.sn;
      EXPECT_GT(*b.startTs, race.gunTs) << b.sn;
      EXPECT_LE(*b.startTs - race.gunTs, 500) << b.sn;
      // At the gun it is about as far from the line as it sails between the gun and its crossing (a slow boat's fixes
      // may place it a few centimetres over).
      const auto at = std::find_if(fixes.begin(), fixes.end(), [&](const Row* r) { return r->ts >= race.gunTs; });
      ASSERT_NE(at, fixes.end());
      const double sailed = (*at)->sog * (1852.0 / 3600) * static_cast<double>(*b.startTs - race.gunTs) / 1000.0;
      EXPECT_NE(b.gunSide, "unknown") << b.sn;
      EXPECT_LT(std::fabs(b.gunDistanceM), 1.5 + 1.2 * sailed) << b.sn;
    }
    if (b.overEarly) {
      EXPECT_EQ(b.gunSide, "course") << b.sn;
    }
    EXPECT_GE(b.coveragePct, 90) << b.sn;
    EXPECT_LE(b.coveragePct, 100) << b.sn;
  }
  EXPECT_EQ(nearGun, 2);
  EXPECT_GE(finished, 8);
  EXPECT_GE(close, rounded * 2 / 3) << close << " of " << rounded;
  ASSERT_FALSE(speeds.empty());
  std::nth_element(speeds.begin(), speeds.begin() + speeds.size() / 2, speeds.end());
  const double median = speeds[speeds.size() / 2];
  EXPECT_GE(median, c.minKn);
  EXPECT_LE(median, c.maxKn);
}

using V = std::vector<std::string>;
INSTANTIATE_TEST_SUITE_P(
    Matrix, RegattaGenCell,
    ::testing::Values(
        CellCase{"L2/keelboat/1hz", V{"start", "m1", "gate2", "m1", "finish"}, 5.5, 9},
        CellCase{"LA3s/dinghy/5hz", V{"start", "m1", "m1a", "gate2", "m1", "m1a", "gate2", "m1", "m1a", "finish"}, 4, 7},
        CellCase{"WA2/foiler/10hz", V{"start", "m1", "m1a", "gate2", "finish"}, 25, 45},
        CellCase{"W3/keelboat/5hz", V{"start", "m1", "gate2", "m1", "gate2", "finish"}, 5.5, 9},
        CellCase{"OTI2/dinghy/1hz", V{"start", "m1", "gate4", "m1", "m2", "gate3", "finish"}, 4, 7},
        CellCase{"OTO3/foiler/1hz",
                 V{"start", "m1", "m2", "gate3", "m1", "m2", "gate3", "m1", "m2", "gate3", "finish"}, 25, 45}),
    [](const ::testing::TestParamInfo<CellCase>& i) {
      std::string n = i.param.cell;
      std::replace(n.begin(), n.end(), '/', '_');
      return n;
    });

TEST(RegattaGen, MatrixNamesEveryCellAndRejectsOthers) {
  const auto cells = matrixCells();
  EXPECT_EQ(cells.size(), matrixShapes().size() * 9);
  for (const auto& c : cells) {
    Options o;
    EXPECT_TRUE(applyCell(c, o)) << c;
  }
  for (const auto& c : startCells()) {
    Options o;
    EXPECT_TRUE(applyCell(c, o)) << c;
  }
  for (const char* bad : {"L1/keelboat/1hz", "OTI2s/dinghy/1hz", "LA2/yacht/1hz", "LA2/keelboat/2hz", "LA2",
                          "L2/keelboat/1hz+sometimes"}) {
    Options o;
    EXPECT_FALSE(applyCell(bad, o)) << bad;
  }
}

// The start options as their truth shows them: a recall's first start in the summary and the rows racing, back at
// "starting" and racing again; boats over at the gun by a second's sailing; a boat with no fix for 6 s either side.
TEST(RegattaGen, StartOptionsShowInTheRowsAndTheTruth) {
  Options o;
  o.boats = 10;
  ASSERT_TRUE(applyCell("L2/keelboat/1hz+recall", o));
  const Event recalled = generate(o);
  const TruthRace& race = recalled.races[0];
  ASSERT_TRUE(race.recallGunTs);
  EXPECT_EQ(race.gunTs - *race.recallGunTs, 540000);
  EXPECT_EQ(recalled.summary["divisions"][0]["races"][0]["start"].get<std::int64_t>(), *race.recallGunTs);
  ASSERT_TRUE(race.stageGunTs);
  EXPECT_GE(*race.stageGunTs, race.gunTs);
  EXPECT_LT(*race.stageGunTs, race.gunTs + 1000);
  for (const TruthBoat& b : race.boats) {
    const auto rows = rowsOf(recalled, race, b.sn);
    const auto stageAt = [&](std::int64_t ts) {
      const auto r = std::find_if(rows.begin(), rows.end(), [&](const Row* x) { return x->ts >= ts; });
      return r == rows.end() ? std::string() : recalled.stages[(*r)->stage];
    };
    EXPECT_EQ(stageAt(*race.recallGunTs + 5000), "racing") << b.sn;
    EXPECT_EQ(stageAt(race.gunTs - 60000), "starting") << b.sn;
  }
  Options p;
  p.boats = 10;
  ASSERT_TRUE(applyCell("L2/keelboat/1hz+pregun+gungap", p));
  const Event ev = generate(p);
  int preGun = 0, silent = 0;
  for (const TruthBoat& b : ev.races[0].boats) {
    if (b.overEarly && b.lineCrossTs && *b.lineCrossTs > ev.races[0].gunTs - 1500) {
      ++preGun;
      EXPECT_EQ(b.gunSide, "course") << b.sn;
    }
    if (b.nearestFixS > 5) {
      ++silent;
      EXPECT_EQ(b.gunSide, "unknown") << b.sn;
      EXPECT_LE(b.nearestFixS, 7) << b.sn;
      EXPECT_TRUE(b.lineCrossTs) << b.sn;
    }
  }
  EXPECT_EQ(preGun, 2);
  EXPECT_EQ(silent, 1);
}

}  // namespace
}  // namespace selvane::regatta

namespace selvane::regatta {
namespace {

// The combined cell: the cell's race with a general recall, a 20 degree shift, 5 m receiver noise, dropouts, two
// penalty turns and a boat that never starts, on top of its own faults; the plain cell is left as it was.
TEST(RegattaGen, CombinedCellHasEverythingAtOnce) {
  Options plain, hard;
  plain.boats = hard.boats = 10;
  plain.seed = hard.seed = 4;
  ASSERT_TRUE(applyCell("LA3/keelboat/1hz", plain));
  ASSERT_TRUE(applyCell("LA3/keelboat/1hz/combined", hard));
  EXPECT_FALSE(applyCell("LA3/keelboat/1hz/everything", hard));
  const Event a = generate(plain), b = generate(hard);
  const TruthRace &ra = a.races[0], &rb = b.races[0];
  EXPECT_EQ(rb.courseTokens, ra.courseTokens);
  EXPECT_TRUE(rb.recallGunTs && !ra.recallGunTs);

  // The shift: the mean wind of the last ten minutes against the first ten, oscillations aside (4-8 degrees).
  auto meanDir = [](const TruthRace& r, bool late) {
    double s = 0, c = 0;
    const std::int64_t from = late ? r.end - 600000 : r.gunTs, to = late ? r.end : r.gunTs + 600000;
    for (const auto& w : r.wind)
      if (w.ts >= from && w.ts <= to) {
        s += std::sin(geo::toRad(w.directionDeg));
        c += std::cos(geo::toRad(w.directionDeg));
      }
    return std::atan2(s, c) * 180 / std::numbers::pi;
  };
  auto shift = [&](const TruthRace& r) {
    return std::fabs(std::remainder(meanDir(r, true) - meanDir(r, false), 360.0));
  };
  EXPECT_GT(shift(rb), 12);
  EXPECT_LT(shift(ra), 14);

  // One boat never starts and rounds nothing; the others start.
  int nonStarters = 0;
  for (const TruthBoat& t : rb.boats)
    if (!t.startTs && !t.overEarly) {
      ++nonStarters;
      EXPECT_TRUE(t.roundings.empty()) << t.sn;
      EXPECT_FALSE(t.finishTs) << t.sn;
    }
  EXPECT_EQ(nonStarters, 1);

  // Two boats turn two full circles on the first beat: within 40 s their heading runs 600 degrees or more one way.
  int circled = 0;
  for (const TruthBoat& t : rb.boats) {
    const auto rows = rowsOf(b, rb, t.sn);
    const std::int64_t beatEnd = t.roundings.empty() ? rb.gunTs : t.roundings.front().ts;
    bool found = false;
    for (std::size_t i = 0; i < rows.size() && !found; ++i) {
      if (rows[i]->ts < rb.gunTs || rows[i]->ts > beatEnd || rows[i]->headingCell != Cell::Number) continue;
      double turned = 0, last = rows[i]->heading;
      for (std::size_t j = i + 1; j < rows.size() && rows[j]->ts - rows[i]->ts <= 40000; ++j) {
        if (rows[j]->headingCell != Cell::Number) continue;
        turned += std::remainder(rows[j]->heading - last, 360.0);
        last = rows[j]->heading;
        found = found || std::fabs(turned) > 600;
      }
    }
    circled += found ? 1 : 0;
  }
  EXPECT_EQ(circled, 2);

  // Dropouts: every other boat loses its fixes twice more.
  auto gaps = [](const TruthRace& r) {
    return std::count_if(r.faults.begin(), r.faults.end(), [](const TruthFault& f) { return f.kind == "gap"; });
  };
  EXPECT_GE(gaps(rb), gaps(ra) + 8);

  // Receiver noise: a boat's fix-to-fix steps wander by metres (the plain cell's by centimetres).
  auto jitter = [](const Event& ev, const TruthRace& r) {
    std::vector<double> d;
    for (const TruthBoat& t : r.boats) {
      const auto rows = rowsOf(ev, r, t.sn);
      for (std::size_t i = 2; i < rows.size(); ++i) {
        if (!cleanFix(*rows[i]) || !cleanFix(*rows[i - 1]) || !cleanFix(*rows[i - 2])) continue;
        if (rows[i]->ts - rows[i - 2]->ts != 2000) continue;
        const double k = std::cos(geo::toRad(rows[i]->lat)) * 111320, m = 110540;
        const double ax = (rows[i]->lon - 2 * rows[i - 1]->lon + rows[i - 2]->lon) * k;
        const double ay = (rows[i]->lat - 2 * rows[i - 1]->lat + rows[i - 2]->lat) * m;
        d.push_back(std::hypot(ax, ay));
      }
    }
    std::nth_element(d.begin(), d.begin() + d.size() / 2, d.end());
    return d[d.size() / 2];
  };
  EXPECT_GT(jitter(b, rb), 1.0);
  EXPECT_LT(jitter(a, ra), 0.5);
}

// Every boat that races the course and does not retire finishes: one that misses the line past an end comes back
// round it to the course side and crosses between the ends, rather than circling beyond the line (LA3s/keelboat/10hz
// seed 1, boat 10002, found 2026-12-18: across the extension 2 m outside the committee boat, then round and round
// beyond it). A boat that never starts (the combined cell's) mills below the line and rounds nothing.
TEST(RegattaGen, EveryStarterThatDoesNotRetireFinishes) {
  std::vector<std::string> unfinished;
  for (const auto& [cell, seed] : std::vector<std::pair<std::string, std::uint64_t>>{
           {"LA3s/keelboat/10hz", 1}, {"W3/dinghy/1hz", 1}, {"OTO3/keelboat/1hz", 2}, {"L3/foiler/1hz/combined", 1}}) {
    Options o;
    o.boats = 10;
    o.seed = seed;
    ASSERT_TRUE(applyCell(cell, o)) << cell;
    const Event ev = generate(o);
    for (const TruthBoat& b : ev.races[0].boats)
      if (b.startTs && !b.roundings.empty() && !b.retired && !b.finishTs)
        unfinished.push_back(cell + " seed " + std::to_string(seed) + " boat " + std::to_string(b.sn));
  }
  EXPECT_TRUE(unfinished.empty()) << ::testing::PrintToString(unfinished);
}

// A boat on the course side at the gun started where it last came onto it, whatever it does after its finish; one
// that went back started after it cleared. In the first three races a boat over early drifts back over the line after
// finishing through it; in the fourth, foilers that carried on over the line at the gun later sail across its
// extension; in the last, the boat meant to return goes back before it means to and starts again.
TEST(RegattaGen, EveryStartComesBeforeTheFinish) {
  for (const auto& [cell, seed] : std::vector<std::pair<std::string, std::uint64_t>>{
           {"LA3s/keelboat/10hz", 1}, {"L2/dinghy/1hz", 1}, {"L2/dinghy/5hz", 3}, {"OTI2/foiler/5hz", 1},
           {"WA2s/foiler/1hz", 3}}) {
    Options o;
    o.boats = 10;
    o.seed = seed;
    ASSERT_TRUE(applyCell(cell, o)) << cell;
    const Event ev = generate(o);
    const TruthRace& race = ev.races[0];
    for (const TruthBoat& b : race.boats) {
      const std::string at = cell + " seed " + std::to_string(seed) + " boat " + std::to_string(b.sn);
      if (b.startTs && b.finishTs) {
        EXPECT_LT(*b.startTs, *b.finishTs) << at;
      }
      if (b.overEarly && !b.returned) {
        ASSERT_TRUE(b.startTs) << at;
        EXPECT_LT(*b.startTs, race.gunTs) << at;
      }
      if (b.returned) {
        ASSERT_TRUE(b.startTs && b.ocsClearTs) << at;
        EXPECT_GT(*b.startTs, *b.ocsClearTs) << at;
      }
    }
  }
}

TEST(RegattaGen, CombinedCellsAreTheThreeBeatShapes) {
  const auto cells = combinedCells();
  EXPECT_EQ(cells.size(), 10u * 3);
  for (const auto& c : cells) {
    Options o;
    EXPECT_TRUE(applyCell(c, o)) << c;
    EXPECT_EQ(o.laps, 3) << c;
    EXPECT_TRUE(o.recall && o.nonStarter && o.penaltyTurns && o.dropouts) << c;
  }
}

}  // namespace
}  // namespace selvane::regatta
