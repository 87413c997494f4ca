#include "engine/course/fleet_legs.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>
#include <numeric>
#include <queue>

#include "engine/core/js_number.h"
#include "engine/core/start_sequence.h"

namespace selvane::course::fleet {
namespace {

double dist(geo::LatLon a, geo::LatLon b) { return geo::distanceMeters(a.lat, a.lon, b.lat, b.lon); }

// Labels in an order close to the page's locale order for plain labels: case-folded first, then lower case first.
bool sailLess(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int x = std::tolower(static_cast<unsigned char>(a[i])), y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return std::islower(static_cast<unsigned char>(a[i])) != 0;
  }
  return false;
}

// Index of the first fix with ts >= t.
std::size_t lowerIndex(std::span<const EngineFix> f, double t) {
  return static_cast<std::size_t>(
      std::lower_bound(f.begin(), f.end(), t, [](const EngineFix& x, double v) { return x.ts < v; }) - f.begin());
}

core::TrackerStage trackerStageOf(std::uint8_t code) {
  switch (static_cast<StageCode>(code)) {
    case StageCode::Racing: return core::TrackerStage::Racing;
    case StageCode::Starting: return core::TrackerStage::Starting;
    case StageCode::Finishing:
    case StageCode::Finished: return core::TrackerStage::Done;
    default: return core::TrackerStage::Other;
  }
}

struct StageFix {
  double ts = 0;
  std::uint8_t code = 0;
};

// The gun of the last start sequence over every competitor's fixes in time order (ties in track order).
std::optional<double> stageGunOf(const std::vector<std::vector<StageFix>>& byTrack) {
  using Head = std::pair<double, std::size_t>;  // a track's next fix: its time, the track
  std::priority_queue<Head, std::vector<Head>, std::greater<>> heads;
  std::vector<std::size_t> next(byTrack.size(), 0);
  for (std::size_t k = 0; k < byTrack.size(); ++k) {
    if (!byTrack[k].empty()) heads.emplace(byTrack[k].front().ts, k);
  }
  core::StartSequence sequence(byTrack.size());
  while (!heads.empty()) {
    const std::size_t k = heads.top().second;
    heads.pop();
    const StageFix& f = byTrack[k][next[k]++];
    sequence.add(f.ts, static_cast<int>(k), trackerStageOf(f.code));
    if (next[k] < byTrack[k].size()) heads.emplace(byTrack[k][next[k]].ts, k);
  }
  return sequence.gunTs();
}

}  // namespace

// --- Document ------------------------------------------------------------------------------------------------------

RaceDoc raceDocFromTracks(std::span<const FleetTrack> tracks, const RaceFacts& facts) {
  RaceDoc doc;
  doc.facts = facts;
  std::optional<double> finishing, finished;
  std::vector<std::vector<StageFix>> stages;  // per competitor's track, its fixes' stages
  struct Taken {
    EngineBoat boat;
    int rank;
    std::size_t order;
  };
  std::vector<Taken> taken;
  bool allRanked = true;
  for (std::size_t k = 0; k < tracks.size(); ++k) {
    const FleetTrack& t = tracks[k];
    if (t.isMark || t.isRC || t.semanticRole == "ignored" || t.deleted) continue;
    EngineBoat b;
    b.id = t.id;
    b.sail = t.sail;
    const std::size_t n = std::min(t.ts.size(), std::min(t.lat.size(), t.lon.size()));
    b.fixes.reserve(n);
    auto& stageFixes = stages.emplace_back();
    for (std::size_t i = 0; i < n; ++i) {
      // A fix without a finite time cannot be ordered; like one without a position it is left out.
      if (!std::isfinite(t.lat[i]) || !std::isfinite(t.lon[i]) || !std::isfinite(t.ts[i])) continue;
      const double sog = i < t.sog.size() ? t.sog[i] : std::nan("");
      const double cog = i < t.cog.size() ? t.cog[i] : std::nan("");
      b.fixes.push_back({t.ts[i], t.lat[i], t.lon[i], sog, cog});
      if (i < t.stage.size()) {
        const auto s = static_cast<StageCode>(t.stage[i]);
        const double ts = t.ts[i];
        stageFixes.push_back({ts, t.stage[i]});
        if (s == StageCode::Finishing && (!finishing || ts > *finishing)) finishing = ts;
        if (s == StageCode::Finished && (!finished || ts > *finished)) finished = ts;
        if (s == StageCode::Finishing && (!b.finishingTs || ts < *b.finishingTs)) b.finishingTs = ts;
        if (s == StageCode::Finished && (!b.finishedTs || ts < *b.finishedTs)) b.finishedTs = ts;
      }
    }
    const auto stageByTime = [](const StageFix& x, const StageFix& y) { return x.ts < y.ts; };
    if (!std::is_sorted(stageFixes.begin(), stageFixes.end(), stageByTime)) {
      std::stable_sort(stageFixes.begin(), stageFixes.end(), stageByTime);
    }
    if (b.fixes.size() < 2) continue;
    const auto byTime = [](const EngineFix& x, const EngineFix& y) { return x.ts < y.ts; };
    if (!std::is_sorted(b.fixes.begin(), b.fixes.end(), byTime)) std::stable_sort(b.fixes.begin(), b.fixes.end(), byTime);
    allRanked = allRanked && t.sailRank >= 0;
    taken.push_back({std::move(b), t.sailRank, k});
  }
  std::stable_sort(taken.begin(), taken.end(), [&](const Taken& x, const Taken& y) {
    if (allRanked) return x.rank < y.rank;
    return sailLess(x.boat.sail.value_or(""), y.boat.sail.value_or(""));
  });
  for (auto& t : taken) doc.boats.push_back(std::move(t.boat));
  doc.raceStage.gunTs = stageGunOf(stages);
  doc.raceStage.endTs = finishing ? finishing : finished;
  return doc;
}

// --- Leg measures --------------------------------------------------------------------------------------------------

double distanceInWindow(std::span<const EngineFix> fixes, double from, double to) {
  double sum = 0;
  for (std::size_t i = lowerIndex(fixes, from) + 1; i < fixes.size() && fixes[i].ts <= to; ++i) {
    sum += dist({fixes[i - 1].lat, fixes[i - 1].lon}, {fixes[i].lat, fixes[i].lon});
  }
  return sum;
}

std::optional<geo::LatLon> interpolatePosition(std::span<const EngineFix> fixes, double ts) {
  if (fixes.empty()) return std::nullopt;
  if (ts <= fixes.front().ts) return geo::LatLon{fixes.front().lat, fixes.front().lon};
  if (ts >= fixes.back().ts) return geo::LatLon{fixes.back().lat, fixes.back().lon};
  const std::size_t j = lowerIndex(fixes, ts);
  const EngineFix& a = fixes[j - 1];
  const EngineFix& b = fixes[j];
  const double r = (ts - a.ts) / (b.ts - a.ts);
  return geo::LatLon{a.lat + (b.lat - a.lat) * r, a.lon + (b.lon - a.lon) * r};
}

bool hasGapInWindow(std::span<const EngineFix> fixes, double from, double to) {
  for (std::size_t i = std::max<std::size_t>(1, lowerIndex(fixes, from)); i < fixes.size() && fixes[i].ts <= to;
       ++i) {
    if (fixes[i].ts - fixes[i - 1].ts > kLegGapSec * 1000) return true;
  }
  return false;
}

std::optional<double> markPassTs(std::span<const EngineFix> fixes, geo::LatLon mark, double from,
                                 std::optional<double> to) {
  std::optional<double> closestTs;
  double closest = 0;
  // Latitude alone bounds the distance from below: fixes this far off cannot pass.
  const double reach = kPassFarM / geo::kEarthRadiusM * 180 / std::numbers::pi;
  for (std::size_t i = lowerIndex(fixes, from); i < fixes.size() && (!to || fixes[i].ts <= *to); ++i) {
    if (!(std::fabs(fixes[i].lat - mark.lat) < reach)) continue;
    const double d = dist({fixes[i].lat, fixes[i].lon}, mark);
    if (d < kPassNearM) return fixes[i].ts;
    if (!closestTs || d < closest) {
      closest = d;
      closestTs = fixes[i].ts;
    }
  }
  if (closestTs && closest < kPassFarM) return closestTs;
  return std::nullopt;
}

double lineSide(geo::LatLon a, geo::LatLon b, geo::LatLon p) {
  return (b.lat - a.lat) * (p.lon - a.lon) - (b.lon - a.lon) * (p.lat - a.lat);
}

std::optional<double> lineCrossTs(std::span<const EngineFix> fixes, geo::LatLon a, geo::LatLon b, double from,
                                  std::optional<double> to) {
  const std::size_t first = lowerIndex(fixes, from);
  // The last fix off the line so far: a fix lying exactly on the line is passed over, so the crossing it sits in is
  // still seen between the fixes either side of it.
  std::optional<std::size_t> prev;
  if (first > 0) prev = first - 1;
  for (std::size_t i = first; i < fixes.size(); ++i) {
    if (prev && to && fixes[*prev].ts > *to) break;
    if (!prev && to && fixes[i].ts > *to) break;
    const geo::LatLon q{fixes[i].lat, fixes[i].lon};
    const double sq = lineSide(a, b, q);
    if (sq == 0) continue;
    if (prev) {
      const geo::LatLon p{fixes[*prev].lat, fixes[*prev].lon};
      const double sp = lineSide(a, b, p);
      if (sp == 0) {
        prev = i;
        continue;
      }
      if (sp * sq < 0) {
        // Only between the line's ends: the segment p-q must separate a from b (or touch one of them).
        const double sa = lineSide(p, q, a), sb = lineSide(p, q, b);
        if (sa * sb <= 0) return fixes[i].ts;
      }
    }
    prev = i;
  }
  return std::nullopt;
}

LegStat legStat(std::span<const EngineFix> fixes, int n, double ts0, std::optional<geo::LatLon> pos0, double ts1) {
  LegStat s;
  s.n = n;
  s.ts0 = ts0;
  s.ts1 = ts1;
  s.distM = core::jsRound(distanceInWindow(fixes, ts0, ts1));
  const auto end = interpolatePosition(fixes, ts1);
  s.madeGoodM = pos0 && end ? core::jsRound(dist(*pos0, *end)) : 0;
  const double sec = (ts1 - ts0) / 1000;
  s.elapsedSec = core::jsRound(sec);
  if (sec > 0) s.vmgKn = s.madeGoodM / sec / kMsPerKnot;
  s.measured = !hasGapInWindow(fixes, ts0, ts1);
  return s;
}

std::vector<EngineBoatLegs> boatLegs(std::span<const NamedMark> marks, const RaceDoc& cleaned, const GunEstimate& gun,
                                     const CourseFit& course) {
  std::vector<std::string_view> names;
  for (Token t : course.sequence) {
    const auto name = tokenMarkName(t);
    if (!name.empty()) names.push_back(name);
  }
  const auto end = cleaned.raceStage.endTs;
  std::vector<EngineBoatLegs> out;
  out.reserve(cleaned.boats.size());
  for (const auto& b : cleaned.boats) {
    EngineBoatLegs r;
    r.id = b.id;
    r.sail = b.sail;
    r.coveragePct = b.coveragePct;
    r.longestGapSec = b.longestGapSec;
    // Without a named course the legs are unclassified: a guessed rounding order would measure them to wrong marks.
    if (!course.letter) {
      out.push_back(std::move(r));
      continue;
    }
    double start = gun.ts ? *gun.ts : (b.fixes.empty() ? 0 : b.fixes.front().ts);
    auto pos = interpolatePosition(b.fixes, start);
    bool complete = true;
    for (auto name : names) {
      const auto m = std::find_if(marks.begin(), marks.end(), [&](const NamedMark& x) { return x.name == name; });
      const auto pass = m == marks.end() ? std::nullopt : markPassTs(b.fixes, {m->lat, m->lon}, start, end);
      if (!pass) {
        complete = false;
        break;
      }
      r.legs.push_back(legStat(b.fixes, static_cast<int>(r.legs.size()) + 1, start, pos, *pass));
      start = *pass;
      pos = interpolatePosition(b.fixes, start);
    }
    if (complete && cleaned.facts.finishLine) {
      const auto& fl = *cleaned.facts.finishLine;
      if (const auto cross = lineCrossTs(b.fixes, fl.a, fl.b, start, end)) {
        r.legs.push_back(legStat(b.fixes, static_cast<int>(r.legs.size()) + 1, start, pos, *cross));
        r.finishTs = *cross;
      }
    }
    double distSum = 0, madeGood = 0;
    for (const auto& l : r.legs) {
      distSum += l.distM;
      madeGood += l.madeGoodM;
    }
    r.totalDistM = core::jsRound(distSum);
    if (r.finishTs && gun.ts) {
      const double sec = (*r.finishTs - *gun.ts) / 1000;
      r.totalTimeSec = core::jsRound(sec);
      if (sec > 0) r.overallVmgKn = core::roundTo(madeGood / sec / kMsPerKnot, 1);
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::optional<double> boatFinishTs(const EngineBoat& b, const std::optional<Line>& finishLine) {
  if (!b.finishedTs || b.fixes.empty()) return std::nullopt;
  if (!finishLine) return b.finishedTs;
  std::optional<double> last;
  double from = b.finishingTs.value_or(b.fixes.front().ts);
  // The crossing may end at a fix just after the first "finished" one, when that one lies on the line.
  while (const auto c = lineCrossTs(b.fixes, finishLine->a, finishLine->b, from, *b.finishedTs)) {
    last = c;
    // Past the crossing's own fix, so the next search starts with the pair after it.
    from = *c + 0.5;
  }
  return last ? last : b.finishedTs;
}

RaceDoc racingPart(const RaceDoc& cleaned, const GunEstimate& gun) {
  RaceDoc out = cleaned;
  const auto& start = cleaned.facts.startLine;
  for (auto& b : out.boats) {
    const auto end = boatFinishTs(b, cleaned.facts.finishLine);
    // Its turns onto the line at the gun are no rounding: from its first crossing of the start line soon after the
    // gun (a boat over early that never came back has none then; its next crossing is its finish).
    const auto began =
        start && gun.ts ? lineCrossTs(b.fixes, start->a, start->b, *gun.ts, *gun.ts + kStartCrossingMs) : std::nullopt;
    std::erase_if(b.fixes, [&](const EngineFix& f) { return (end && f.ts > *end) || (began && f.ts < *began); });
  }
  return out;
}

// --- Analysis ------------------------------------------------------------------------------------------------------

EngineDoc analyseRace(const RaceDoc& doc) {
  EngineDoc out;
  out.facts = doc.facts;
  const RaceDoc cleaned = cleanTracks(doc);
  out.cleaned = cleaned.cleaned;
  out.gun = findGun(cleaned);
  if (!out.gun.ts) out.warnings.push_back(out.gun.how);

  // The axis and the zones look at the same turns when there is a gun: find them once, and only while the boats race.
  const RaceDoc racing = racingPart(cleaned, out.gun);
  const std::vector<TurnPoint> points = zoneTurnPoints(racing, out.gun);
  const std::vector<WindAxis> axis = windAxisOf(racing, out.gun, points);
  if (axis.empty()) {
    if (!cleaned.facts.startLine) {
      out.warnings.emplace_back(kNoAxisWarning);
    } else if (!out.gun.ts) {
      out.warnings.emplace_back("no wind axis — no gun time to anchor it");
    } else {
      out.warnings.emplace_back("no wind axis — fewer than 5 boats turned at one place after the gun");
    }
  }
  for (const auto& a : axis) {
    WindAxis w = a;
    w.deg = core::jsRound(a.deg);
    out.wind.push_back(std::move(w));
  }

  ZoneScan scan = roundingZonesOf(racing, points, axis.empty() ? std::nullopt : std::optional<double>(axis.front().deg));
  std::vector<NamedMark> marks;
  if (!axis.empty()) marks = nameMarks(scan.zones, scan.visits, racing, axis.front(), out.gun, points);

  std::vector<ClassifyMark> cm;
  for (const auto& m : marks) cm.push_back({m.name, m.zoneId, m.predicted, m.visitTs, m.passTs});
  std::vector<ClassifyVisit> cv;
  for (const auto& v : scan.visits) cv.push_back({v.zoneId, v.midTs});
  // A pass of the other half of Mark 1's arc (or of its place in another lap) is a pass of Mark 1 where the fleet
  // went on from it to the offset: the lap whose Mark 1 turns all fell there. Elsewhere it is a boat's tack beside
  // the mark or a turn on the last leg.
  if (!marks.empty() && marks.front().zoneId && !marks.front().sameMarkZones.empty()) {
    const NamedMark& m1 = marks.front();
    auto same = [&](int zone) {
      return std::find(m1.sameMarkZones.begin(), m1.sameMarkZones.end(), zone) != m1.sameMarkZones.end();
    };
    auto offset = std::find_if(marks.begin(), marks.end(), [](const NamedMark& m) { return m.name == kMark1aName; });
    for (auto& v : cv) {
      if (!same(v.zoneId) || offset == marks.end() || !offset->zoneId) continue;
      const ClassifyVisit* next = nullptr;
      for (const auto& w : cv) {
        const bool named =
            std::any_of(marks.begin(), marks.end(), [&](const NamedMark& m) { return m.zoneId == w.zoneId; });
        if (!named || same(w.zoneId) || !(w.ts0 > v.ts0)) continue;
        if (!next || w.ts0 < next->ts0) next = &w;
      }
      if (next && next->zoneId == *offset->zoneId) v.zoneId = *m1.zoneId;
    }
  }
  out.course = classifyCourse(cm, cv);
  if (!marks.empty() && marks.front().offsetInDoubt) out.course = withOffsetInDoubt(std::move(out.course));
  if (!marks.empty() && marks.front().outerGateInDoubt) out.course = withOuterGateInDoubt(std::move(out.course));
  // A weak offset puts in doubt only a course that rounds it.
  const bool weakOffset = std::any_of(marks.begin(), marks.end(), [](const NamedMark& m) {
    return m.name == kMark1aName && m.inDoubt;
  });
  if (weakOffset && std::find(out.course.sequence.begin(), out.course.sequence.end(), Token::M1a) !=
                        out.course.sequence.end()) {
    out.course = withOffsetInDoubt(std::move(out.course));
  }

  const auto& line = cleaned.facts.startLine;
  for (const auto& m : marks) {
    EngineMark e;
    e.name = m.name;
    e.lat = m.lat;
    e.lon = m.lon;
    e.confidence = m.confidence;
    e.boatsAgreeing = m.boatsAgreeing;
    e.predicted = m.predicted;
    if (line) {
      const geo::LatLon mid = midpoint(line->a, line->b);
      e.bearing = core::jsRound(geo::bearingDeg(mid.lat, mid.lon, m.lat, m.lon));
      e.distanceM = core::jsRound(dist(mid, {m.lat, m.lon}));
    }
    out.marks.push_back(std::move(e));
  }
  if (!axis.empty()) out.boats = boatLegs(marks, cleaned, out.gun, out.course);
  out.zones = std::move(scan.zones);
  out.visits = std::move(scan.visits);
  out.namedMarks = std::move(marks);
  return out;
}

EngineView appView(const EngineDoc* doc) {
  EngineView v;
  if (!doc) return v;
  for (const auto& m : doc->marks) {
    v.marks.push_back({m.name, m.lat, m.lon, m.bearing, m.distanceM, m.confidence, m.boatsAgreeing,
                       m.predicted ? "predicted-then-confirmed" : "fleet"});
  }
  v.course = doc->course;
  v.boats = doc->boats;
  v.warnings = doc->warnings;
  v.gun = doc->gun;
  v.wind = doc->wind;
  if (!doc->course.letter) return v;

  int lastLeg = 0;
  for (const auto& b : doc->boats) {
    for (const auto& l : b.legs) lastLeg = std::max(lastLeg, l.n);
  }
  // Only a boat that crossed the finish line can win: without finishers the last leg is a mark leg.
  for (const auto& b : doc->boats) {
    if (!b.finishTs) continue;
    const auto leg = std::find_if(b.legs.begin(), b.legs.end(), [&](const LegStat& l) { return l.n == lastLeg; });
    if (leg == b.legs.end()) continue;
    if (!v.winner || leg->ts1 < v.winner->finishTs) {
      double sum = 0;
      for (const auto& l : b.legs) sum += l.distM;
      v.winner = Winner{b.sail, leg->ts1, sum};
    }
  }
  std::vector<double> leg1;
  for (const auto& b : doc->boats) {
    for (const auto& l : b.legs) {
      if (l.n == 1 && l.measured && std::isfinite(l.distM)) leg1.push_back(l.distM);
    }
  }
  if (!leg1.empty()) {
    std::sort(leg1.begin(), leg1.end());
    v.leg1MedianM = leg1[leg1.size() / 2];
  }
  return v;
}

EngineRun runCourseEngineV2(std::span<const FleetTrack> tracks, const RaceFacts& facts) {
  EngineRun r;
  r.doc = analyseRace(raceDocFromTracks(tracks, facts));
  r.app = appView(&r.doc);
  return r;
}

}  // namespace selvane::course::fleet
