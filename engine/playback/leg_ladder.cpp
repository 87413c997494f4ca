// Leg tracking: every track that is not a mark climbs a ladder of fixed leg states, each ended by a rounding test
// against one mark (see the table in race_build.h's companion notes below). The finish is a crossing of the finish
// line, chosen from the manual ends, the official course, the gates or the start line, in that order, timed between
// the fixes either side of it.
//
//   state 0 before the start, 1 to the top mark, 1.5 to the offset mark, 2 to the leeward gate, 3 to the (second) top
//   mark, 3.5 to the (second) offset mark, 4 to the finish, 5 finished.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/angles.h"
#include "engine/core/app_constants.h"
#include "engine/core/geodesy.h"
#include "engine/playback/build_context.h"
#include "engine/playback/js_text.h"
#include "engine/playback/mark_pass.h"

namespace selvane::playback::detail {

namespace {

// A boat this close to a mark and heading away from it has rounded it (metres).
constexpr double kRoundingDistM = constants::ROUNDING_DIST_M;
// Heading away: the course over ground differs from the bearing to the mark by more than this (degrees).
constexpr double kAwayDeg = constants::ROUNDING_BEARING_OFFSET_DEG;
// A change of side of a line counts as a crossing only this close to the line's segment (metres).
constexpr double kLineProximityM = constants::LINE_CROSSING_PROXIMITY_M;
// Further than this from wherever the finish line's ends can be, a boat is further than kLineProximityM from the line's
// segment, whatever the earth's curvature does to the flat measure (metres).
constexpr double kFarFromFinishM = 1.5 * kLineProximityM + 50;
// Receding from a closest approach: +10 m after coming within 150 m (marks), +15 m within 300 m (offsets, gates).
constexpr double kRecedeTopM = 10, kNearTopM = 150;
constexpr double kRecedeM = 15, kNearM = 300;
// Further than this and heading away: the rounding fell into a gap in the telemetry.
constexpr double kGoneByM = constants::ROUNDING_GONE_BY_M;

int sign(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }
geo::LatLon ll(const Position& p) { return {p.lat, p.lon}; }


struct CourseDevices {
  std::string rc, pin, top, offset, top2, offset2, leftGate, rightGate, finA, finB;
};

CourseDevices findCourseDevices(const BuildContext& ctx) {
  CourseDevices d;
  std::vector<const Track*> gates;
  auto first = [](std::string& slot, const Track& t, bool match) {
    if (slot.empty() && match) slot = t.id;
  };
  for (const auto& t : ctx.out.tracks) {
    const std::string& l = t.sailNum;
    const std::string& r = t.semanticRole;
    first(d.rc, t, isCommitteeLike(t));
    first(d.pin, t, isPinLike(t));
    first(d.top, t, r == "top" || (contains(l, "Top") && !contains(l, "Offset") && r != "top2"));
    first(d.offset, t, r == "offset" || (contains(l, "Offset") && r != "offset2"));
    first(d.top2, t, r == "top2");
    first(d.offset2, t, r == "offset2");
    first(d.finA, t, r == "finish_a");
    first(d.finB, t, r == "finish_b");
    const bool candidate = (r == "left_gate" || r == "right_gate" || contains(l, "Gate") || contains(l, "Bottom") ||
                            contains(l, "Leeward")) &&
                           !contains(l, "Top") && !contains(l, "Offset") && !contains(l, "Pin") &&
                           !contains(l, "Committee") && !contains(l, "Repeater");
    if (candidate) gates.push_back(&t);
  }
  for (const Track* g : gates)
    if (d.leftGate.empty() && (g->semanticRole == "left_gate" || contains(g->sailNum, "Left"))) d.leftGate = g->id;
  // With numbered gates the right end is the left end's partner, not the first right end of any gate.
  auto ordinal = [&](const std::string& id) {
    auto it = ctx.gateOrdinal.find(id);
    return it == ctx.gateOrdinal.end() ? 0 : it->second;
  };
  const int leftOrdinal = d.leftGate.empty() ? 0 : ordinal(d.leftGate);
  auto isRight = [](const Track* g) { return g->semanticRole == "right_gate" || contains(g->sailNum, "Right"); };
  for (const Track* g : gates)
    if (d.rightGate.empty() && isRight(g) && ordinal(g->id) == leftOrdinal) d.rightGate = g->id;
  for (const Track* g : gates)
    if (d.rightGate.empty() && isRight(g)) d.rightGate = g->id;
  if (d.leftGate.empty() && !gates.empty()) d.leftGate = gates[0]->id;
  if (d.rightGate.empty() && !gates.empty()) d.rightGate = (gates.size() > 1 ? gates[1] : gates[0])->id;
  return d;
}

void chooseFinishLine(BuildContext& ctx, const CourseDevices& d) {
  auto& out = ctx.out;
  std::vector<std::pair<double, std::string>> official;
  for (const auto& m : ctx.in.schemaMarks)
    if (m.achievementType == "finish_line" && !m.sn.empty() && ctx.lookup.track(m.sn))
      official.emplace_back(std::isnan(m.markIndex) ? 0 : m.markIndex, m.sn);
  std::stable_sort(official.begin(), official.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (!d.finA.empty() && !d.finB.empty()) {
    out.activeFinSn1 = d.finA;
    out.activeFinSn2 = d.finB;
    ctx.log("🏁 Finish line: MANUAL override (finish_a + finish_b)");
    ctx.laidFinishLine = true;
  } else if (official.size() >= 2) {
    out.activeFinSn1 = official[0].second;
    out.activeFinSn2 = official[1].second;
    ctx.laidFinishLine = true;
    ctx.log("🏁 Finish line: OFFICIAL DoroZuded course (sn " + out.activeFinSn1 + " + sn " + out.activeFinSn2 + ")");
  } else if (!d.leftGate.empty() && !d.rightGate.empty()) {
    out.activeFinSn1 = d.leftGate;
    out.activeFinSn2 = d.rightGate;
    ctx.log("🏁 Finish line: GATES (Left Gate + Right Gate)");
  } else {
    const std::string a = !d.rc.empty() ? d.rc : d.leftGate;
    const std::string b = !d.pin.empty() ? d.pin : d.rightGate;
    if (!a.empty() && !b.empty()) {
      out.activeFinSn1 = a;
      out.activeFinSn2 = b;
      ctx.log("🏁 Finish line: RC/PIN fallback");
    }
  }
  if (!out.activeFinSn1.empty()) {
    if (auto p = ctx.lookup.at(out.activeFinSn1, ctx.gun)) out.frozenFin1 = *p;
    if (auto p = ctx.lookup.at(out.activeFinSn2, ctx.gun)) out.frozenFin2 = *p;
  }
}

// One boat up the ladder, fix by fix: the finish line's crossings and the race stages are read once per fix, then
// the state's own rounding test runs. A rounding placed back at an earlier fix sends the walk back over the fixes
// after it for the next mark only.
class Climb {
 public:
  Climb(BuildContext& ctx, Track& t, const CourseDevices& d)
      : ctx_(ctx),
        out_(ctx.out),
        t_(t),
        f_(t.fixes),
        cos_(ctx.cosOf(t)),
        d_(d),
        hasOffset_(!d.offset.empty()),
        hasGate_(!d.leftGate.empty() || !d.rightGate.empty()),
        top3_(!d.top2.empty() ? d.top2 : d.top),
        off3_(!d.offset2.empty() ? d.offset2 : d.offset),
        finishLine_(!ctx.out.activeFinSn1.empty() && !ctx.out.activeFinSn2.empty()),
        frozenEnds_(ctx.out.frozenFin1 && ctx.out.frozenFin2),
        fin1_(resolve(ctx.out.activeFinSn1)),
        fin2_(resolve(ctx.out.activeFinSn2)),
        leftGateDev_(resolve(d.leftGate)),
        rightGateDev_(resolve(d.rightGate)) {
    stageIs_.reserve(out_.stages.size());
    for (const std::string& s : out_.stages)
      stageIs_.push_back(s == "finishing" ? kFinishing : s == "finished" ? kFinished : kOtherStage);
  }

  void run() {
    t_.tracked = true;
    for (i_ = 0; i_ < f_.size(); ++i_) {
      ts_ = f_.ts[i_];
      p_ = {f_.lat[i_], f_.lon[i_]};
      if (switchAt_ && i_ == *switchAt_) {
        state_ = switchTo_;
        closest_ = kInf;
        notBefore_ = 0;
        legFrom_ = i_;
        switchAt_.reset();
      }
      f_.leg[i_] = state_;
      if (ts_ < ctx_.gun) continue;
      readCourse();
      const bool fresh = i_ >= read_;
      if (fresh) {
        read_ = i_ + 1;
        readFinishLine();
        readStage();
      }
      if (finished()) continue;
      if (switchAt_) continue;
      if (state_ == 0) startStep();
      else if (state_ == 1 || state_ == 3) topStep();
      else if (state_ == 1.5) offsetStep();
      else if (state_ == 2) gateStep();
      else if (state_ == 3.5) secondOffsetStep();
    }
  }

 private:
  struct Shown {
    double ts, lat, lon;
  };
  // The boat's distances from each mark (or pair of ends) it was measured against, by the mark's id.
  struct Nears {
    const std::string* a;
    const std::string* b;
    PositionLookup::Device devA, devB;
    bool single;  // one mark, measured once
    NearSpan span;
    LatitudeCos cosA, cosB;
  };

  // A device by its id, for the lookups below; none for no id.
  PositionLookup::Device resolve(const std::string& id) const {
    return id.empty() ? PositionLookup::Device{} : ctx_.lookup.device(id, true);
  }
  std::optional<Position> at(const PositionLookup::Device& dev, double ts) const { return ctx_.lookup.at(dev, ts); }
  std::optional<Position> at(const std::string& id, double ts) const {
    if (id.empty()) return std::nullopt;
    return at(device(id), ts);
  }

  // The course's devices, each looked up by its id once per boat.
  const PositionLookup::Device& device(const std::string& id) const {
    for (const auto& [key, dev] : devices_)
      if (key == &id) return dev;
    return devices_.emplace_back(&id, ctx_.lookup.device(id, true)).second;
  }

  // Distance from a fix to a mark (the nearer end for the gate), and where that mark was: measured once per fix, as
  // the rounding tests look back over the leg and ahead of the fix for the same mark.
  MarkNear near(const std::string& a, const std::string& b, std::size_t j) const {
    Nears* found = nullptr;
    for (auto& n : nears_)
      if (n.a == &a && n.b == &b) {
        found = &n;
        break;
      }
    if (!found) found = &nears_.emplace_back(Nears{&a, &b, resolve(a), resolve(b), b == a, {}, {}, {}});
    return found->span.at(j, [&](std::size_t x) { return measureNear(*found, x); });
  }

  MarkNear measureNear(Nears& of, std::size_t j) const {
    MarkNear n;
    const auto nearer = [&](const PositionLookup::Device& dev, LatitudeCos& markCos) {
      const auto m = at(dev, f_.ts[j]);
      if (!m) return;
      const double dm = geo::distanceMetersCos(f_.lat[j], f_.lon[j], m->lat, m->lon, cos_(j), markCos(m->lat));
      if (dm < n.dist || std::isnan(n.dist)) n = {dm, ll(*m)};
    };
    nearer(of.devA, of.cosA);
    // A single mark is measured once.
    if (!of.single) nearer(of.devB, of.cosB);
    return n;
  }

  // Whether the crossing between fix i and the one before it passed between the line's ends: where the straight line
  // between the two fixes meets it. A boat that sails across the line's extension has not crossed the line.
  bool betweenEnds(std::size_t i, geo::LatLon e1, geo::LatLon e2) const {
    return crossedBetweenEnds(i > 0 ? geo::LatLon{f_.lat[i - 1], f_.lon[i - 1]} : geo::LatLon{f_.lat[i], f_.lon[i]},
                              {f_.lat[i], f_.lon[i]}, e1, e2);
  }

  // When and where the boat crossed the finish line between fix i and the one before it: where its distance from the
  // line, with the line's ends where their own fixes put them at each fix's time (a committee boat swings, a buoy
  // drifts), passes zero. Without the ends or the fix before, fix i itself.
  Shown finishCrossing(std::size_t i) const {
    const Shown fix{f_.ts[i], f_.lat[i], f_.lon[i]};
    if (i == 0) return fix;
    const auto a0 = at(fin1_, f_.ts[i - 1]), b0 = at(fin2_, f_.ts[i - 1]);
    const auto a1 = at(fin1_, f_.ts[i]), b1 = at(fin2_, f_.ts[i]);
    if (!a0 || !b0 || !a1 || !b1) return fix;
    const double d0 = onLine({f_.lat[i - 1], f_.lon[i - 1]}, ll(*a0), ll(*b0)).left;
    const double d1 = onLine({f_.lat[i], f_.lon[i]}, ll(*a1), ll(*b1)).left;
    if (!(d0 != d1) || !std::isfinite(d0) || !std::isfinite(d1)) return fix;
    const double u = std::clamp(d0 / (d0 - d1), 0.0, 1.0);
    // To the whole millisecond, as every other time.
    return {jsRound(f_.ts[i - 1] + (f_.ts[i] - f_.ts[i - 1]) * u), f_.lat[i - 1] + (f_.lat[i] - f_.lat[i - 1]) * u,
            f_.lon[i - 1] + (f_.lon[i] - f_.lon[i - 1]) * u};
  }

  // When the boat went through the gate between the fix before and this one: across a gap, where the straight line
  // between them meets the gate's line (`l` to `r`, where the ends are at this fix; see straightAcrossGap); else at
  // this fix.
  double gateCrossing(const Position& l, const Position& r) const {
    if (i_ == 0 || !straightAcrossGap(f_, i_ - 1, i_)) return ts_;
    const double k = std::cos(geo::toRad(l.lat));
    const double before = onLine({f_.lat[i_ - 1], f_.lon[i_ - 1]}, ll(l), ll(r), k).left;
    const double now = onLine(p_, ll(l), ll(r), k).left;
    if (!(before != now)) return ts_;
    return tsBetween(f_, i_ - 1, i_, std::clamp(before / (before - now), 0.0, 1.0));
  }

  // Whether, after fix i, the boat comes back to the mark before it is clear of it (see detail::comesBack). Nothing
  // before the fix it comes back at is then its rounding.
  bool comesBack(const std::string& a, const std::string& b, std::size_t i) {
    if (i < notBefore_) return true;
    const auto back = detail::comesBack(f_, [&](std::size_t j) { return near(a, b, j); }, i, closest_, kAwayDeg);
    if (back) notBefore_ = *back;
    return back.has_value();
  }

  // The leg runs from the middle of the marks it began at (the start line's ends, the gate's, the mark before), else
  // from where the boat began it.
  geo::LatLon legOrigin(const std::string& a, const std::string& b, std::size_t from) const {
    const double ts = std::max(f_.ts[from], ctx_.gun);
    const auto pa = at(a, ts), pb = at(b, ts);
    if (pa && pb) return {(pa->lat + pb->lat) / 2, (pa->lon + pb->lon) / 2};
    if (pa || pb) return ll(pa ? *pa : *pb);
    return {f_.lat[from], f_.lon[from]};
  }

  // Seconds since the fix before, when both are after the gun.
  double gapS() const { return i_ > 0 && f_.ts[i_ - 1] >= ctx_.gun ? jsRound((ts_ - f_.ts[i_ - 1]) / 1000) : 0; }

  // Where the finish line's ends can be: every position a lookup gives lies between their fixes (it interpolates
  // and clamps). Nothing when an end has neither a fixed position nor a fix.
  struct Box {
    double latMin = kInf, latMax = -kInf, lonMin = kInf, lonMax = -kInf;
    double metresPerDegLon = 0;  // at the box's widest latitude and a degree beyond: never more than at a fix near it
    bool add(double lat, double lon) {
      if (!std::isfinite(lat) || !std::isfinite(lon)) return false;
      latMin = std::min(latMin, lat), latMax = std::max(latMax, lat);
      lonMin = std::min(lonMin, lon), lonMax = std::max(lonMax, lon);
      return true;
    }
    // Whether `p` is further than `m` metres from every point of the box: squared, with a metre to spare for the
    // rounding of the sum.
    bool beyond(geo::LatLon p, double m) const {
      const double dy = std::max({0.0, latMin - p.lat, p.lat - latMax}) * geo::kMetresPerDegLat;
      const double dx = std::max({0.0, lonMin - p.lon, p.lon - lonMax}) * metresPerDegLon;
      return dx * dx + dy * dy > (m + 1) * (m + 1);
    }
    // Each end's own box, where every position a lookup gives lies in it (each of its fixes finite, in time order),
    // widened by a hair for the rounding of the interpolation.
    struct Span {
      double lo, hi;
    };
    struct EndBox {
      Span lat, lon;
    };
    std::optional<std::array<EndBox, 2>> ends;
    // The sign of sideOfLine(e2, e1, p) wherever in their boxes the ends e1 and e2 are; 0 where that is not certain.
    int certainSide(geo::LatLon p) const {
      if (!ends) return 0;
      const EndBox &b = (*ends)[0], &a = (*ends)[1];
      const auto times = [](Span x, Span y) {
        const double p1 = x.lo * y.lo, p2 = x.lo * y.hi, p3 = x.hi * y.lo, p4 = x.hi * y.hi;
        return Span{std::min({p1, p2, p3, p4}), std::max({p1, p2, p3, p4})};
      };
      const Span first = times({b.lon.lo - a.lon.hi, b.lon.hi - a.lon.lo}, {p.lat - a.lat.hi, p.lat - a.lat.lo});
      const Span second = times({b.lat.lo - a.lat.hi, b.lat.hi - a.lat.lo}, {p.lon - a.lon.hi, p.lon - a.lon.lo});
      const double lo = first.lo - second.hi, hi = first.hi - second.lo;
      // Far more than the rounding of either sum: a NaN or an infinity leaves it uncertain.
      const auto size = [](Span x) { return std::max(std::fabs(x.lo), std::fabs(x.hi)); };
      const double margin = 1e-12 * (size(first) + size(second));
      return lo > margin ? 1 : hi < -margin ? -1 : 0;
    }
  };
  std::optional<Box> finishBox() const {
    Box b;
    std::array<Box::EndBox, 2> ends{};
    bool sure = true;
    for (std::size_t k = 0; k < 2; ++k) {
      const PositionLookup::Device& d = device(k == 0 ? out_.activeFinSn1 : out_.activeFinSn2);
      bool any = false;
      Box own;
      if (d.fixed) {
        any = b.add(d.fixed->lat, d.fixed->lon);
        sure = own.add(d.fixed->lat, d.fixed->lon) && sure;
      } else if (d.track) {
        const Fixes& f = d.track->fixes;
        for (std::size_t j = 0; j < f.size(); ++j) {
          any = b.add(f.lat[j], f.lon[j]) || any;
          sure = own.add(f.lat[j], f.lon[j]) && std::isfinite(f.ts[j]) && (j == 0 || f.ts[j - 1] <= f.ts[j]) && sure;
        }
      }
      if (!any) return std::nullopt;
      constexpr double kHairDeg = 1e-9;
      ends[k] = {{own.latMin - kHairDeg, own.latMax + kHairDeg}, {own.lonMin - kHairDeg, own.lonMax + kHairDeg}};
      sure = sure && std::isfinite(own.latMin);
    }
    if (sure) b.ends = ends;
    const double widest = std::min(90.0, std::max(std::fabs(b.latMin), std::fabs(b.latMax)) + 1);
    b.metresPerDegLon = geo::kMetresPerDegLat * std::cos(geo::toRad(widest));
    return b;
  }

  // Every crossing of the finish line near its segment, whatever the state: the finish tables read them. A boat far
  // from wherever the line's ends can be crosses no segment there: its side is settled only once it comes near.
  void readFinishLine() {
    if (!finishLine_) return;
    if (!boxRead_) boxRead_ = true, box_ = finishBox();
    if (box_ && box_->beyond(p_, kFarFromFinishM)) {
      if (!unreadFrom_) unreadFrom_ = i_;
      return;
    }
    if (unreadFrom_) settleSide(*unreadFrom_);
    // On the side it was on, wherever the ends are: no crossing, and the ends need not be looked up.
    if (const int side = box_ ? box_->certainSide(p_) : 0; side != 0 && (!earlierSide_ || *earlierSide_ == side)) {
      earlierSide_ = side;
      return;
    }
    const auto e1 = at(fin1_, ts_), e2 = at(fin2_, ts_);
    if (!e1 || !e2) return;
    const int side = sign(geo::sideOfLine(ll(*e2), ll(*e1), p_));
    if (earlierSide_ && side != 0 && *earlierSide_ != 0 && side != *earlierSide_ &&
        geo::distanceToSegmentMeters(p_, ll(*e1), ll(*e2)) < kLineProximityM) {
      const Shown c = finishCrossing(i_);
      t_.crossings.push_back({c.ts, c.lat, c.lon, betweenEnds(i_, ll(*e1), ll(*e2))});
    }
    if (side != 0) earlierSide_ = side;
  }

  // The side of the finish line the boat was on at the last fix from `from` to the one before this that has one:
  // the fixes it was too far from the line to read.
  void settleSide(std::size_t from) {
    unreadFrom_.reset();
    for (std::size_t j = i_; j-- > from;) {
      const auto e1 = at(fin1_, f_.ts[j]), e2 = at(fin2_, f_.ts[j]);
      if (!e1 || !e2) continue;
      if (const int side = sign(geo::sideOfLine(ll(*e2), ll(*e1), {f_.lat[j], f_.lon[j]})); side != 0) {
        earlierSide_ = side;
        return;
      }
    }
  }

  // The first "finishing" row, and the first "finished" row after it.
  void readStage() {
    const std::size_t code = static_cast<std::size_t>(f_.stage[i_]);
    if (std::isnan(t_.finishingTs)) {
      if (stageIs_[code] == kFinishing) t_.finishingTs = ts_;
    } else if (std::isnan(t_.finishedTs) && stageIs_[code] == kFinished) {
      t_.finishedTs = ts_;
    }
  }

  // On the last leg: through the frozen finish line between its ends finishes the boat.
  bool finished() {
    if (!frozenEnds_ || state_ < 4) return false;
    const geo::LatLon f1 = ll(*out_.frozenFin1), f2 = ll(*out_.frozenFin2);
    const int side = sign(geo::sideOfLine(f2, f1, p_));
    if (!t_.finishLineSide) {
      t_.finishLineSide = side;
      return false;
    }
    if (side == 0 || side == *t_.finishLineSide) return false;
    t_.finishLineSide = side;
    if (geo::distanceToSegmentMeters(p_, f1, f2) >= kLineProximityM || !betweenEnds(i_, f1, f2)) return false;
    state_ = 5;
    if (std::isnan(t_.finishTs)) {
      const Shown c = finishCrossing(i_);
      t_.finishTs = c.ts;
      t_.finishLat = c.lat;
      t_.finishLon = c.lon;
    }
    f_.leg[i_] = 5;
    return true;
  }

  // The mark's position and the distance to it, keeping the closest approach; nothing where the mark has no position.
  std::optional<Position> measure(const std::string& mark, double& dist) {
    const MarkNear n = near(mark, mark, i_);
    if (std::isnan(n.dist) && std::isnan(n.mark.lat)) return std::nullopt;
    dist = n.dist;
    if (dist < closest_) {
      closest_ = dist;
      closestAt_ = i_;
    }
    return Position{n.mark.lat, n.mark.lon};
  }

  // The boat's course at this fix (see CourseOf). Sent back to an earlier fix, the fixes are asked in turn again
  // from the one before it.
  void readCourse() {
    if (i_ != courseNext_) {
      course_ = CourseOf(f_);
      if (i_ > 0) course_.at(i_ - 1);
    }
    cog_ = course_.at(i_);
    courseNext_ = i_ + 1;
  }

  // Whether the boat heads away from the mark: asked only where the distance makes it matter, as a bearing costs.
  bool away(const Position& m) const {
    return core::absAngleDiffDeg(cog_, geo::bearingDeg(p_.lat, p_.lon, m.lat, m.lon)) > kAwayDeg;
  }

  void advance(double next) {
    state_ = next;
    closest_ = kInf;
    notBefore_ = 0;
    legFrom_ = i_;
  }

  // Rounded on receding from a closest approach within the rounding distance: the boat was at the mark there, so
  // the next leg starts at that approach, and the fixes after it are looked at again for the next mark. A boat that
  // stayed wider rounded somewhere along its arc, where the closest point says little: its leg starts as it recedes.
  // `passTs`: when the boat passed the mark, where that is inside a gap before fix `from`.
  void advanceFrom(std::size_t from, double next, double passTs = kNaN) {
    if (std::isfinite(passTs) && passTs != f_.ts[from]) t_.legPasses.push_back({from, next, passTs});
    if (from > i_) {
      switchAt_ = from;
      switchTo_ = next;
      return;
    }
    advance(next);
    for (std::size_t j = from; j <= i_; ++j) f_.leg[j] = next;
    legFrom_ = from;
    if (from < i_) i_ = from;
  }

  // Across a gap next to the closest fix, the boat came nearest the mark (`a`, or the nearer of `a` and `b`) between
  // the fixes either side.
  void advanceFromClosest(double next, const std::string& a, const std::string& b) {
    if (closest_ > kRoundingDistM) return advance(next);
    std::vector<geo::LatLon> points;
    for (const std::string* id : {&a, &b})
      if (const auto m = at(*id, f_.ts[closestAt_])) points.push_back(ll(*m));
    advanceFrom(closestAt_, next, nearestTs(f_, closestAt_, points, legFrom_, i_));
  }

  // Rounded a mark (close and turned away, or receded): the next leg starts where the boat passed it. One that
  // turned away short of passing it has yet to round it; without a crossing in its fixes, as before.
  void advancePast(const std::string& mark, double next, bool turned) {
    const std::string& before = state_ == 1.5 ? d_.top : state_ == 2 ? (hasOffset_ ? d_.offset : d_.top) : top3_;
    const std::string& a = state_ == 1 ? d_.rc : state_ == 3 ? d_.leftGate : before;
    const std::string& b = state_ == 1 ? d_.pin : state_ == 3 ? d_.rightGate : before;
    const auto nearAt = [&](std::size_t j) { return near(mark, mark, j); };
    const MarkPass pass = markPass(f_, nearAt, legOrigin(a, b, legFrom_), legFrom_, i_, closest_ + kRoundingDistM);
    if (pass.at) return advanceFrom(*pass.at, next, pass.ts);
    if (turned && pass.shortOf) return;
    if (turned) advance(next);
    else advanceFromClosest(next, mark, mark);
  }

  // Started once after the gun (an early starter once it has cleared).
  void startStep() {
    if (t_.isOCS && ts_ < t_.ocsClearTs) return;
    advance(1);
    f_.leg[i_] = 1;
  }

  // The top mark, first or second time.
  void topStep() {
    const std::string& mark = state_ == 1 ? d_.top : top3_;
    double dist = 0;
    const auto m = measure(mark, dist);
    if (!m) return;
    const double next = state_ == 1 ? (hasOffset_ ? 1.5 : hasGate_ ? 2 : 4) : (!off3_.empty() ? 3.5 : 4);
    const bool turned = dist <= kRoundingDistM && away(*m);
    if ((turned || (dist > closest_ + kRecedeTopM && closest_ < kNearTopM)) && !comesBack(mark, mark, i_))
      advancePast(mark, next, turned);
  }

  void offsetStep() {
    double dist = 0;
    const auto m = measure(d_.offset, dist);
    if (!m) return;
    // Gone by before receding: a boat seen near the mark and next far past it crossed a gap in its fixes, and
    // that leg was not measured.
    if (dist > kGoneByM && away(*m)) {
      t_.unmeasuredLegs.push_back({1, gapS(), ts_, jsRound(dist)});
      advance(2);
    } else if (dist > closest_ + kRecedeM && closest_ < kNearM && !comesBack(d_.offset, d_.offset, i_)) {
      advancePast(d_.offset, 2, false);
    }
  }

  void gateStep() {
    const auto l = at(leftGateDev_, ts_), r = at(rightGateDev_, ts_);
    if (!l && !r) return;
    // The nearer end, as near() measures it, without the headings it takes.
    double dist = kNaN;
    const double cosAt = cos_(i_);
    for (const auto& [e, endCos] : {std::pair{&l, &leftCos_}, std::pair{&r, &rightCos_}}) {
      if (!*e) continue;
      const double dm = geo::distanceMetersCos(p_.lat, p_.lon, (*e)->lat, (*e)->lon, cosAt, (*endCos)((*e)->lat));
      if (dm < dist || std::isnan(dist)) dist = dm;
    }
    if (dist < closest_) {
      closest_ = dist;
      closestAt_ = i_;
    }
    bool crossed = false;
    if (l && r) {
      const int side = sign(geo::sideOfLine(ll(*l), ll(*r), p_));
      if (!leg2Started_) {
        leg2Started_ = true;
        t_.leg2StartSide = side;
      } else if (side != 0 && side != *t_.leg2StartSide && dist < kLineProximityM) {
        // Through the gate between its marks; across the line's extension the boat has yet to pass it.
        crossed = side != gateSide_ && betweenEnds(i_, ll(*l), ll(*r));
      }
      if (side != 0) gateSide_ = side;
    }
    if (crossed) {
      // Through the gate inside a gap: the next leg begins at the fix after it, from where the boat crossed.
      if (const double ts = gateCrossing(*l, *r); ts != ts_) advanceFrom(i_, 3, ts);
      else advance(3);
    } else if (dist > closest_ + kRecedeM && closest_ < kNearM && !comesBack(d_.leftGate, d_.rightGate, i_)) {
      // A single leeward mark is passed as any other mark.
      if (d_.leftGate == d_.rightGate || !l || !r) advancePast(l ? d_.leftGate : d_.rightGate, 3, false);
      else advanceFromClosest(3, d_.leftGate, d_.rightGate);
    }
  }

  void secondOffsetStep() {
    double dist = 0;
    const auto m = measure(off3_, dist);
    if (!m) return;
    if (dist > kGoneByM && away(*m)) {
      t_.unmeasuredLegs.push_back({3, gapS(), ts_, jsRound(dist)});
      advance(4);
      return;
    }
    const bool turned = dist <= kRoundingDistM && away(*m);
    if ((turned || (dist > closest_ + kRecedeM && closest_ < kNearM)) && !comesBack(off3_, off3_, i_))
      advancePast(off3_, 4, turned);
  }

  BuildContext& ctx_;
  RaceBuildResult& out_;
  Track& t_;
  Fixes& f_;
  FixCos cos_;
  const CourseDevices& d_;
  const bool hasOffset_, hasGate_;
  const std::string& top3_;
  const std::string& off3_;
  const bool finishLine_, frozenEnds_;
  const PositionLookup::Device fin1_, fin2_, leftGateDev_, rightGateDev_;

  // Per stage code: whether its text is "finishing" or "finished", read once instead of at every fix.
  enum StageIs : unsigned char { kOtherStage, kFinishing, kFinished };
  std::vector<StageIs> stageIs_;
  mutable std::vector<std::pair<const std::string*, PositionLookup::Device>> devices_;
  mutable std::vector<Nears> nears_;
  LatitudeCos leftCos_, rightCos_;  // the gate's ends

  std::size_t i_ = 0;  // the fix being read
  double ts_ = 0;
  CourseOf course_{f_};
  std::size_t courseNext_ = 0;  // the fix course_ is asked of next
  double cog_ = kNaN;           // the boat's course at fix i_
  geo::LatLon p_{};
  double state_ = 0, closest_ = kInf;
  std::size_t closestAt_ = 0, notBefore_ = 0;
  std::optional<int> earlierSide_;
  bool boxRead_ = false;
  std::optional<Box> box_;
  std::optional<std::size_t> unreadFrom_;  // the first of the fixes since read too far from the finish line
  bool leg2Started_ = false;
  int gateSide_ = 0;  // the boat's side of the gate line at its last fix off the line
  std::size_t legFrom_ = 0;
  // A rounding whose pass comes after the fix that showed it: the next leg starts at that later fix.
  std::optional<std::size_t> switchAt_;
  double switchTo_ = 0;
  // Fixes up to here have had their crossings and race stages read; a rounding taken back to its closest approach
  // goes over the fixes after it again for the next mark only.
  std::size_t read_ = 0;
};

}  // namespace

void trackLegs(BuildContext& ctx) {
  ctx.takeFixCos();
  const CourseDevices d = findCourseDevices(ctx);
  ctx.out.leftGateSn = d.leftGate;
  ctx.out.rightGateSn = d.rightGate;
  ctx.ladderRc = d.rc;
  ctx.ladderPin = d.pin;
  chooseFinishLine(ctx, d);
  for (auto& t : ctx.out.tracks)
    if (!t.isMark) Climb(ctx, t, d).run();
}

}  // namespace selvane::playback::detail
