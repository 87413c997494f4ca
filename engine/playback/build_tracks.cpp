// Rows to tracks: the gun, the devices, their labels from the course schema and the overrides, one track per device,
// the speed-spike filter, early starts, the start-line check and the marks placed by hand.
#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include "engine/core/angles.h"
#include "engine/core/app_constants.h"
#include "engine/core/geodesy.h"
#include "engine/core/start_sequence.h"
#include "engine/core/stats.h"
#include "engine/course/fleet_clean.h"
#include "engine/course/roles.h"
#include "engine/course/screens.h"
#include "engine/playback/build_context.h"
#include "engine/playback/js_text.h"
#include "engine/playback/race_build.h"

namespace selvane::playback {

namespace {

using detail::BuildContext;
using detail::DeviceInfo;
using detail::Label;

// A race's recording is searched for the racing stage this long after begin when it has no end (six hours).
constexpr double kStageSearchMs = 21600000;
// Trackers stamp the racing stage on their first fix after the gun, so the fleet's first racing row trails the true
// gun by up to a fix interval: a transition this soon after the summary start is that start, not a later gun (a 1 Hz
// tracker that missed one fix; a restart or a postponement moves the gun by minutes).
constexpr double kStageLagMs = 2000;
// Devices whose fix nearest the gun is further away than this do not count towards the fleet's position at the gun.
constexpr double kCentroidWindowMs = 1800000;
// Gate marks of the schema closer than this to a cluster's first mark belong to that gate.
constexpr double kGateClusterM = 250;
// Radius of the fleet's rounding zone as a share of its distance from the fleet's position at the gun.
constexpr double kPortRoundingZoneFraction = constants::PORT_ROUNDING_ZONE_FRACTION;
// Faster than the fleet's spike threshold from the last kept fix is a position spike: the larger of this floor
// (knots) and a multiple of the fleet's 99th-percentile segment speed, as the fleet-derived engine measures it, so a
// fleet of foilers keeps its fixes while a slow fleet keeps exactly the floor's result.
constexpr double kSpikeKn = course::fleet::kSpikeFloorKn;
constexpr std::size_t kSpikeFleetMinSegments = 1000;
constexpr double kKnotsPerMps = 1.943844;
// A device without a sail that never went faster than this never moved (knots).
constexpr double kNeverMovedKn = 0.2;
// A start line up to this long is always plausible, and it may be this long per competing boat (metres).
constexpr double kMinPlausibleLineM = constants::MIN_PLAUSIBLE_LINE_M;
constexpr double kMaxPlausibleLineFactor = constants::MAX_PLAUSIBLE_LINE_FACTOR;
// The far end time of a hand-placed mark without a telemetry range.
constexpr double kFarFutureMs = 9999999999999;
// The fetch starts this long before the race's start (ms).
constexpr double kFetchWindowMs = constants::FETCH_WINDOW_MS;

constexpr std::array<std::string_view, 15> kMarkRoles{"top",        "offset", "top2",  "offset2", "left_gate",
                                                      "right_gate", "pin",    "repeater", "wing", "wing2",
                                                      "mark3p",     "mark3s", "mark5", "finish_a", "finish_b"};
constexpr std::array<std::string_view, 12> kOtherBoatRoles{"mark",   "buoy",    "coach",  "committee",
                                                           "rc",     "spectator", "media", "support",
                                                           "safety", "vip",     "umpire", "judge"};
constexpr std::array<std::string_view, 6> kOtherBoatSails{"coach", "spectator", "media", "umpire", "safety",
                                                          "repeater"};

bool finite(double v) { return std::isfinite(v); }
// A position a map can draw: latitude within ±90°, longitude within ±180°. One flipped bit in a logger's
// latitude gives 214.7°, and a single such fix used to break the map for every later load.
bool inRange(double lat, double lon) { return std::fabs(lat) <= 90 && std::fabs(lon) <= 180; }
bool validFix(double ts, double lat, double lon) {
  return finite(ts) && finite(lat) && finite(lon) && !(lat == 0 && lon == 0) && inRange(lat, lon);
}
// The stable key order of a JavaScript object: array-index keys ascending, then the others in creation order.
template <class T, class KeyOf>
void sortJsOrder(std::vector<T>& items, KeyOf key) {
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
    const bool ia = isArrayIndexKey(key(a)), ib = isArrayIndexKey(key(b));
    if (ia != ib) return ia;
    if (!ia) return false;
    const auto& ka = key(a);
    const auto& kb = key(b);
    if (ka.size() != kb.size()) return ka.size() < kb.size();
    return ka < kb;
  });
}
bool isOtherBoatRole(const std::string& role) {
  const std::string r = lower(role);
  return std::find(kOtherBoatRoles.begin(), kOtherBoatRoles.end(), r) != kOtherBoatRoles.end();
}
bool isOtherBoatSail(const std::string& sail) {
  const std::string s = lower(sail);
  if (s == "tov") return true;
  for (auto w : kOtherBoatSails)
    if (contains(s, w)) return true;
  return false;
}

// The role a label's text implies, first match wins.
std::string roleFromLabel(const std::string& label, bool isMark, bool isRC) {
  if (label == "Pin end" || label == "Pin Mark" || label == "Pin") return "pin";
  if (label == "Race Committee" || contains(label, "Committee")) return "rc";
  if (label == "Top Mark" || (contains(label, "Top") && !contains(label, "Offset"))) return "top";
  if (contains(label, "Offset")) return "offset";
  if (contains(label, "Left Gate") || (isMark && contains(label, "Left"))) return "left_gate";
  if (contains(label, "Right Gate") || (isMark && contains(label, "Right"))) return "right_gate";
  if (isRC) return "rc";
  if (isMark) return "";
  return "ignored";
}

std::string colorFor(const std::string& id, const std::string& label, bool isMark, bool isRC) {
  if (contains(label, "Left") || label == "Pin end" || label == "Finish Pin") return "#ef4444";
  if (contains(label, "Right")) return "#22c55e";
  if (contains(label, "GPS extension") || contains(label, "Repeater") ||
      (contains(label, "Top") && !contains(label, "Offset")))
    return "#f97316";
  if (contains(label, "Offset")) return "#eab308";
  if (isRC) return "#10b981";
  if (isMark) return "#f59e0b";
  return getBoatColor(id);
}

// Haversine in its arcsine form, as the spike test has always measured.
double spikeDistanceM(double lat1, double lon1, double lat2, double lon2) {
  const double dPhi = geo::toRad(lat2 - lat1), dLam = geo::toRad(lon2 - lon1);
  const double h = std::sin(dPhi / 2) * std::sin(dPhi / 2) +
                   std::cos(geo::toRad(lat1)) * std::cos(geo::toRad(lat2)) * std::sin(dLam / 2) * std::sin(dLam / 2);
  return 2 * geo::kEarthRadiusM * std::asin(std::sqrt(std::min(1.0, h)));
}

const std::string& stageAt(const RowColumns& rows, std::size_t r) {
  static const std::string kEmpty;
  if (rows.race_stage.present) return rows.race_stage.at(r);
  if (rows.state.present) return rows.state.at(r);
  return kEmpty;
}

// ---- Columns, times and the gun ----------------------------------------------------------------------------------

struct StageGun {
  double ts = kNaN;
  bool recalled = false;
};

// The start of the last start sequence the fleet raced from (core::StartSequence), between `from` and `to`.
StageGun stageGun(const RowColumns& rows, double from, double to) {
  core::StartSequence sequence(rows.sn.values.size());
  for (std::size_t r = 0; r < rows.rows; ++r) {
    const double t = rows.ts.values[r];
    const int32_t device = rows.sn.present ? rows.sn.codes[r] : -1;
    sequence.add(t, device, core::trackerStage(stageAt(rows, r)), t >= from && t <= to);
  }
  return {sequence.gunTs().value_or(kNaN), sequence.recalled()};
}

void findTimesAndGun(BuildContext& ctx) {
  const auto& in = ctx.in;
  const auto& rows = in.rows;
  auto& out = ctx.out;
  ctx.begin = finite(in.race.begin) ? in.race.begin : in.race.start;
  const double start = finite(in.race.start) ? in.race.start : ctx.begin;
  ctx.fetchStart = start - kFetchWindowMs;
  ctx.isVkx = in.deviceSession;

  if (rows.rows > 0 && rows.ts.present) {
    out.minTs = rows.ts.values.front();
    out.maxTs = rows.ts.values.back();
  }
  out.sessionWindow = in.sessionWindow;
  ctx.sessionInForce = in.sessionWindow.has_value();
  out.effStart = out.minTs;
  out.effEnd = out.maxTs;
  if (in.sessionWindow) {
    if (finite(in.sessionWindow->start))
      out.effStart = std::isnan(out.minTs) ? in.sessionWindow->start : std::max(out.minTs, in.sessionWindow->start);
    if (finite(in.sessionWindow->stop))
      out.effEnd = std::isnan(out.maxTs) ? in.sessionWindow->stop : std::min(out.maxTs, in.sessionWindow->stop);
  }
  ctx.state("sessionWindow");
  ctx.state("timeRange");

  double gun = finite(in.race.start) ? in.race.start : ctx.begin;
  std::string how = finite(in.race.start) ? "summary start" : "recording begin";
  const bool hasStage = rows.race_stage.present || rows.state.present;
  if (hasStage && rows.ts.present) {
    const double end = finite(in.race.end) ? in.race.end : ctx.begin + kStageSearchMs;
    const StageGun sg = stageGun(rows, ctx.begin, end);
    if (finite(sg.ts) && !(finite(in.race.start) && sg.ts > in.race.start && sg.ts - in.race.start <= kStageLagMs)) {
      gun = sg.ts;
      how = sg.recalled ? "race_stage transition after a general recall" : "race_stage transition";
    }
  }
  if (finite(gun)) {
    std::string line = "🔫 Gun for race " + in.race.raceNumberText + ": " + isoTime(gun) + " (" + how;
    if (finite(ctx.begin)) line += ", " + jsNumber(jsRound((gun - ctx.begin) / 1000)) + "s after recording began";
    ctx.log(line + ")");
  } else {
    ctx.warn("🔫 No start time for race " + in.race.raceNumberText +
             " — summary start is null and no race_stage transition was found. Start analysis is unavailable for "
             "this race.");
  }
  ctx.gun = gun;
  out.gunTs = gun;
  out.currentTs = course::playbackStartTs(gun, out.minTs, ctx.fetchStart);
  if (ctx.isVkx && ctx.sessionInForce) {
    ctx.gun = out.gunTs = out.currentTs = out.effStart;
  }
  ctx.state("raceInfo");
  out.markPosOverrides = in.markPosOverrides;
  ctx.lookup.setOverrides(in.markPosOverrides);
  ctx.lookup.setFrozen(in.frozenCoursePositions);
}

// ---- Devices --------------------------------------------------------------------------------------------------

void scanDevices(BuildContext& ctx) {
  const auto& rows = ctx.in.rows;
  ctx.devices.assign(rows.sn.values.size(), DeviceInfo{});
  for (std::size_t i = 0; i < rows.sn.values.size(); ++i) ctx.codeOf.emplace(rows.sn.values[i], static_cast<int>(i));
  if (!rows.sn.present) return;
  const double gun = std::isnan(ctx.gun) ? 0 : ctx.gun;  // a missing gun measures from 0, as the page always did
  for (std::size_t r = 0; r < rows.rows; ++r) {
    const int32_t code = rows.sn.codes[r];
    if (code < 0) continue;
    DeviceInfo& d = ctx.devices[static_cast<std::size_t>(code)];
    if (rows.role.present && !rows.role.at(r).empty()) d.role = rows.role.at(r);
    if (d.sailNum.empty() && rows.sail_number.present) d.sailNum = trim(rows.sail_number.at(r));
    if (rows.sog.present && finite(rows.sog.values[r])) d.maxSog = std::max(d.maxSog, rows.sog.values[r]);
    if (!rows.ts.present || !rows.latitude.present || !rows.longitude.present) continue;
    const double t = rows.ts.values[r], lat = rows.latitude.values[r], lon = rows.longitude.values[r];
    if (!validFix(t, lat, lon)) continue;
    const double dt = std::fabs(t - gun);
    if (!d.hasNearest || dt < d.nearestDt) {
      d.hasNearest = true;
      d.nearestDt = dt;
      d.nearestLat = lat;
      d.nearestLon = lon;
    }
  }
  double sumLat = 0, sumLon = 0;
  int n = 0;
  for (const auto& d : ctx.devices) {
    if (!d.hasNearest || d.role == "mark" || d.role == "committee") continue;
    if (d.nearestDt < kCentroidWindowMs) {
      sumLat += d.nearestLat;
      sumLon += d.nearestLon;
      ++n;
    }
  }
  if (n > 0) {
    ctx.hasCentroid = true;
    ctx.centroidLat = sumLat / n;
    ctx.centroidLon = sumLon / n;
  }
}

int deviceCode(const BuildContext& ctx, const std::string& sn) {
  const auto it = ctx.codeOf.find(sn);
  return it == ctx.codeOf.end() ? -1 : it->second;
}

// ---- Labels from the course schema ----------------------------------------------------------------------------

struct Labels {
  std::vector<std::pair<std::string, Label>> items;  // creation order
  Label* find(const std::string& sn) {
    for (auto& [k, v] : items)
      if (k == sn) return &v;
    return nullptr;
  }
  void set(const std::string& sn, Label l) {
    if (Label* e = find(sn)) {
      *e = std::move(l);
    } else {
      items.emplace_back(sn, std::move(l));
    }
  }
  void erase(const std::string& sn) {
    items.erase(std::remove_if(items.begin(), items.end(), [&](const auto& p) { return p.first == sn; }),
                items.end());
  }
};

void numberGates(BuildContext& ctx) {
  const auto& marks = ctx.in.schemaMarks;
  std::vector<const SchemaMark*> gates;
  for (const auto& m : marks)
    if (m.achievementType == "gate_zone" && !m.sn.empty()) gates.push_back(&m);
  ctx.out.hasGateOrdinals = false;
  if (gates.size() <= 2) return;
  struct Cluster {
    double lat, lon;
    std::vector<std::string> sns;
  };
  std::vector<Cluster> clusters;
  for (const SchemaMark* g : gates) {
    const int code = deviceCode(ctx, g->sn);
    if (code < 0 || !ctx.devices[static_cast<std::size_t>(code)].hasNearest) continue;
    const auto& d = ctx.devices[static_cast<std::size_t>(code)];
    bool joined = false;
    for (auto& c : clusters) {
      if (geo::distanceMeters(c.lat, c.lon, d.nearestLat, d.nearestLon) <= kGateClusterM) {
        c.sns.push_back(g->sn);
        joined = true;
        break;
      }
    }
    if (!joined) clusters.push_back({d.nearestLat, d.nearestLon, {g->sn}});
  }
  if (clusters.size() <= 1) return;
  const DeviceInfo* startMark = nullptr;
  for (const auto& m : marks) {
    if (m.achievementType != "start_line" || m.sn.empty()) continue;
    const int code = deviceCode(ctx, m.sn);
    if (code >= 0 && ctx.devices[static_cast<std::size_t>(code)].hasNearest) {
      startMark = &ctx.devices[static_cast<std::size_t>(code)];
      break;
    }
  }
  std::vector<std::size_t> order(clusters.size());
  std::iota(order.begin(), order.end(), 0);
  if (startMark) {
    std::vector<double> dist(clusters.size());
    for (std::size_t i = 0; i < clusters.size(); ++i)
      dist[i] = geo::distanceMeters(startMark->nearestLat, startMark->nearestLon, clusters[i].lat, clusters[i].lon);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return dist[a] < dist[b]; });
  }
  std::string items;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const auto& c = clusters[order[k]];
    for (const auto& sn : c.sns) {
      ctx.gateOrdinal[sn] = static_cast<int>(k + 1);
      ctx.out.gateOrdinalBySn.emplace_back(sn, static_cast<int>(k + 1));
    }
    if (k) items += ", ";
    items += "gate " + std::to_string(k + 1) + ": " + std::to_string(c.sns.size()) + " mark(s)";
  }
  ctx.out.hasGateOrdinals = true;
  ctx.log("🚩 " + std::to_string(clusters.size()) + " gates on this course, " + items +
          ". Numbered by distance from the start line. On a trapezoid the far one is the outer-loop gate (Mark "
          "3p/3s), the near one the leeward gate (Mark 4p/4s) — assign the roles by right-click.");
}

void labelPortMarks(BuildContext& ctx, Labels& labels, const std::vector<std::string>& portMarks) {
  const auto& rows = ctx.in.rows;
  std::vector<std::string> withFix, withoutFix;
  for (const auto& sn : portMarks) {
    const int code = deviceCode(ctx, sn);
    (code >= 0 && ctx.devices[static_cast<std::size_t>(code)].hasNearest ? withFix : withoutFix).push_back(sn);
  }
  if (!withoutFix.empty()) {
    std::string list;
    for (std::size_t i = 0; i < withoutFix.size(); ++i) list += (i ? ", " : "") + withoutFix[i];
    ctx.warn("⚡ Port-rounding mark(s) with no GPS near the gun — left unlabelled: " + list);
  }

  // Every fix of each port-rounding mark, and every other boat's fix farthest from the fleet at the gun.
  const std::size_t nDev = ctx.devices.size();
  std::vector<int> portIndex(nDev, -1);
  for (std::size_t i = 0; i < portMarks.size(); ++i) {
    const int code = deviceCode(ctx, portMarks[i]);
    if (code >= 0) portIndex[static_cast<std::size_t>(code)] = static_cast<int>(i);
  }
  std::vector<std::vector<double>> markLats(portMarks.size()), markLons(portMarks.size());
  std::vector<double> farDist(nDev, -1), farLat(nDev, kNaN), farLon(nDev, kNaN);
  // Once a boat is on its way to the finish or past it, where it sails is no rounding: a windward finish beside the
  // top mark, or a fast boat carrying on beyond the line, would move the fleet's turning place off the top mark.
  const bool hasStage = rows.race_stage.present || rows.state.present;
  std::vector<char> finishing(nDev, 0);
  if (rows.ts.present && rows.latitude.present && rows.longitude.present && rows.sn.present) {
    for (std::size_t r = 0; r < rows.rows; ++r) {
      const int32_t code = rows.sn.codes[r];
      if (code < 0) continue;
      const double t = rows.ts.values[r], lat = rows.latitude.values[r], lon = rows.longitude.values[r];
      if (!validFix(t, lat, lon)) continue;
      const auto c = static_cast<std::size_t>(code);
      if (portIndex[c] >= 0) {
        markLats[static_cast<std::size_t>(portIndex[c])].push_back(lat);
        markLons[static_cast<std::size_t>(portIndex[c])].push_back(lon);
        continue;
      }
      const auto& role = ctx.devices[c].role;
      if (role == "mark" || role == "committee" || !ctx.hasCentroid) continue;
      if (hasStage && !finishing[c]) {
        const std::string& stage = stageAt(rows, r);
        finishing[c] = stage == "finishing" || stage == "finished";
      }
      if (finishing[c]) continue;
      const double d = geo::distanceMeters(ctx.centroidLat, ctx.centroidLon, lat, lon);
      if (d > farDist[c]) {
        farDist[c] = d;
        farLat[c] = lat;
        farLon[c] = lon;
      }
    }
  }
  auto markPos = [&](const std::string& sn) -> Position {
    for (std::size_t i = 0; i < portMarks.size(); ++i)
      if (portMarks[i] == sn && !markLats[i].empty())
        return {*core::upperMedian(markLats[i]), *core::upperMedian(markLons[i])};
    const int code = deviceCode(ctx, sn);
    if (code >= 0) return {ctx.devices[static_cast<std::size_t>(code)].nearestLat,
                           ctx.devices[static_cast<std::size_t>(code)].nearestLon};
    return {};
  };
  auto setTop = [&](const std::string& sn) { labels.set(sn, Label{"Top Mark", true, false, "schema", "top"}); };
  auto setOffset = [&](const std::string& sn) {
    labels.set(sn, Label{"Offset Mark", true, false, "schema", "offset"});
  };

  std::vector<double> fLats, fLons;
  for (std::size_t c = 0; c < nDev; ++c)
    if (farDist[c] >= 0) {
      fLats.push_back(farLat[c]);
      fLons.push_back(farLon[c]);
    }
  bool measured = false;
  if (fLats.size() >= 3 && ctx.hasCentroid) {
    const Position zone{*core::upperMedian(fLats), *core::upperMedian(fLons)};
    const double d = geo::distanceMeters(ctx.centroidLat, ctx.centroidLon, zone.lat, zone.lon);
    if (d > 0) {
      measured = true;
      const double radius = d * kPortRoundingZoneFraction;
      std::vector<std::string> atZone;
      for (const auto& sn : withFix) {
        const Position p = markPos(sn);
        if (geo::distanceMeters(p.lat, p.lon, zone.lat, zone.lon) <= radius) atZone.push_back(sn);
      }
      if (atZone.size() == 1) {
        const std::string mark = atZone[0];
        const Position mp = markPos(mark);
        std::string best;
        double bestD = kInf;
        for (std::size_t c = 0; c < nDev; ++c) {
          const auto& dev = ctx.devices[c];
          const std::string& sn = rows.sn.values[c];
          // A device the course names already (a finish mark beside a windward finish) is not the offset.
          if (!dev.hasNearest || farDist[c] >= 0 || dev.role == "committee" || sn == mark || labels.find(sn)) continue;
          const Position p = markPos(sn);
          const double dm = geo::distanceMeters(p.lat, p.lon, mp.lat, mp.lon);
          if (dm < bestD) {
            bestD = dm;
            best = sn;
          }
        }
        if (!best.empty() && bestD <= radius) {
          atZone.push_back(best);
          ctx.log("⚡ sn " + best + " sits " + jsNumber(jsRound(bestD)) + " m from sn " + mark +
                  " — too close to be anything but its offset, so the two are the pair. (sn " + best +
                  " is not in the API's course; it reports a position and nothing more.)");
        }
      }
      if (atZone.size() == 1) {
        setTop(atZone[0]);
        ctx.log("⚡ Port rounding by fleet: Top Mark = sn " + atZone[0] + " (only mark at the rounding zone)");
      } else if (atZone.size() == 2) {
        const Position a = markPos(atZone[0]), b = markPos(atZone[1]);
        const double approach = geo::bearingDeg(ctx.centroidLat, ctx.centroidLon, zone.lat, zone.lon);
        const double exit = std::fmod(approach - 90 + 360, 360.0);
        const bool aTop = core::absAngleDiffDeg(geo::bearingDeg(a.lat, a.lon, b.lat, b.lon), exit) <=
                          core::absAngleDiffDeg(geo::bearingDeg(b.lat, b.lon, a.lat, a.lon), exit);
        const std::string& top = aTop ? atZone[0] : atZone[1];
        const std::string& off = aTop ? atZone[1] : atZone[0];
        setTop(top);
        setOffset(off);
        ctx.log("⚡ Port rounding by fleet: approach " + jsNumber(jsRound(approach)) + "°, port-exit " +
                jsNumber(jsRound(exit)) + "° → Top Mark = sn " + top + ", Offset Mark = sn " + off);
      } else {
        ctx.warn("⚡ " + std::to_string(atZone.size()) +
                 " port-rounding marks at the fleet's rounding zone — cannot tell which is which, so none are "
                 "labelled. Assign by right-click.");
      }
    }
  }
  if (!measured) {
    if (withFix.size() == 2) {
      const auto& da = ctx.devices[static_cast<std::size_t>(deviceCode(ctx, withFix[0]))];
      const auto& db = ctx.devices[static_cast<std::size_t>(deviceCode(ctx, withFix[1]))];
      const double cLat = ctx.hasCentroid ? ctx.centroidLat : kNaN, cLon = ctx.hasCentroid ? ctx.centroidLon : kNaN;
      const double cross = (da.nearestLon - cLon) * (db.nearestLat - da.nearestLat) -
                           (da.nearestLat - cLat) * (db.nearestLon - da.nearestLon);
      const bool aTop = cross >= 0;
      const std::string& top = aTop ? withFix[0] : withFix[1];
      const std::string& off = aTop ? withFix[1] : withFix[0];
      setTop(top);
      setOffset(off);
      ctx.log("⚡ Port rounding (no fleet tracks yet, cross-product): Top Mark = sn " + top + ", Offset Mark = sn " +
              off);
    } else if (withFix.size() == 1) {
      // Too few boats to find where the fleet turns (a match race): the course's one port-rounding mark is its top
      // mark, as it would be were it the only mark at the rounding zone.
      setTop(withFix[0]);
      ctx.log("⚡ Port rounding (too few boats to measure the rounding zone): Top Mark = sn " + withFix[0] +
              " (the course's only port-rounding mark)");
    } else {
      ctx.warn("⚡ No fleet tracks to measure the rounding and " + std::to_string(withFix.size()) +
               " port-rounding marks — none labelled. Assign by right-click.");
    }
  }
  for (const auto& sn : portMarks) {
    if (labels.find(sn)) continue;
    const RoleEntry* r = ctx.role(sn);
    if (r && !r->role.empty() && r->role != "competitor" && r->role != "ignored" && r->role != "unresolved") {
      const int code = deviceCode(ctx, sn);
      const bool hasFix = code >= 0 && ctx.devices[static_cast<std::size_t>(code)].hasNearest;
      labels.set(sn, Label{r->sail && !r->sail->empty() ? *r->sail : "Mark " + sn, isMarkRole(r->role),
                           r->role == "rc", hasFix ? "schema" : "manual", r->role});
      ctx.log("⚡ Port-rounding mark sn " + sn + " restored from your earlier naming for this event: " + r->role);
    } else {
      labels.set(sn, Label{"Mark " + sn, true, false, "schema", "unresolved"});
    }
  }
}

void labelFromSchema(BuildContext& ctx, Labels& labels) {
  if (!ctx.in.hasCourse) return;
  std::vector<course::SavedRole> roles;
  for (const auto& r : ctx.roleMap) roles.push_back({r.sn, r.role});
  std::vector<course::SchemaMark> marks;
  for (const auto& m : ctx.in.schemaMarks)
    marks.push_back({m.sn.empty() ? std::nullopt : std::optional<std::string>(m.sn), m.achievementType});
  const course::RoleCheck check = course::checkRolesAgainstSchema(roles, marks);
  if (check.checked && !check.dropped.empty()) {
    for (const auto& d : check.dropped) {
      std::erase_if(ctx.roleMap, [&](const RoleEntry& r) { return r.sn == d.sn; });
      ctx.out.effects.push_back({EffectKind::RemoveRole, {}, d.sn, {}, {}});
      ctx.out.effects.push_back({EffectKind::ClearRoleFromAllRaces, {}, d.sn, d.role, {}});
    }
    ctx.out.effects.push_back({EffectKind::SaveRoles, {}, {}, {}, {}});
    ctx.warn("🚫 Saved role(s) that contradict this event's own course schema — dropped: " +
             course::describeDroppedRoles(check.dropped) +
             ". Name them again if the committee really did use them that way.");
  }
  numberGates(ctx);
  std::vector<std::string> portMarks;
  for (const auto& m : ctx.in.schemaMarks) {
    if (m.sn.empty()) continue;
    const bool first = std::isnan(m.markIndex) || m.markIndex == 0;
    const std::string& t = m.achievementType;
    auto gateSuffix = [&]() -> std::string {
      auto it = ctx.gateOrdinal.find(m.sn);
      return it == ctx.gateOrdinal.end() ? "" : " " + std::to_string(it->second);
    };
    if (t == "repeater") {
      labels.set(m.sn, Label{"GPS extension (ignore)", true, false, "schema", std::nullopt});
    } else if (t == "start_line") {
      labels.set(m.sn, first ? Label{"Pin end", true, false, "schema", std::nullopt}
                             : Label{"Race Committee", false, true, "schema", std::nullopt});
    } else if (t == "gate_zone") {
      labels.set(m.sn, Label{(first ? "Left Gate" : "Right Gate") + gateSuffix(), true, false, "schema",
                             std::nullopt});
    } else if (t == "finish_line") {
      if (!labels.find(m.sn))
        labels.set(m.sn, first ? Label{"Finish Pin", true, false, "schema", "finish_a"}
                               : Label{"Finish RC", false, true, "schema", "finish_b"});
    } else if (t == "port_rounding_zone") {
      if (std::find(portMarks.begin(), portMarks.end(), m.sn) == portMarks.end()) portMarks.push_back(m.sn);
    }
  }
  if (!portMarks.empty()) labelPortMarks(ctx, labels, portMarks);
  ctx.log("⚡ Using official Vakaros API course schema marks strictly without imaginary dummy marks.");
}

void applyMarkOverrides(BuildContext& ctx, Labels& labels) {
  for (const auto& o : ctx.in.markOverrides) {
    if (o.action == "set_mark") {
      labels.set(o.id, Label{o.label && !o.label->empty() ? *o.label : "Mark " + o.id, true, false, "manual",
                             std::nullopt});
    } else if (o.action == "hide") {
      labels.set(o.id, Label{o.label && !o.label->empty() ? *o.label : "Hidden " + o.id, true, false, "manual",
                             std::nullopt});
    } else if (o.action == "set_competitor") {
      labels.erase(o.id);
    }
  }
  auto ordered = labels.items;
  sortJsOrder(ordered, [](const auto& p) -> const std::string& { return p.first; });
  std::string summary;
  for (std::size_t i = 0; i < ordered.size(); ++i)
    summary += (i ? ", " : "") + ordered[i].second.label + " (sn " + ordered[i].first + ", " +
               ordered[i].second.markSource + ")";
  ctx.log("🏁 Course Resolution Summary: " + summary);
}

// ---- Tracks -----------------------------------------------------------------------------------------------------

const ManualOverride* manualOverride(const BuildContext& ctx, const std::string& key) {
  if (key.empty()) return nullptr;
  for (const auto& m : ctx.in.manualOverrides)
    if (m.key == key) return &m;
  return nullptr;
}

// Decides the track of a device met for the first time; false when the device gets no track.
bool openTrack(BuildContext& ctx, Labels& labels, const std::string& id, const std::string& rowSail,
               const DeviceInfo& info, Track& t) {
  t.id = id;
  const Label* label = labels.find(id);
  if (label) {
    t.sailNum = label->label;
    t.isMark = label->isMark;
    t.isRC = label->isRC;
    t.markSource = label->markSource;
    t.semanticRole = label->semanticRole && !label->semanticRole->empty()
                         ? *label->semanticRole
                         : roleFromLabel(label->label, label->isMark, label->isRC);
  } else {
    const bool hasOverride = manualOverride(ctx, id) || manualOverride(ctx, rowSail);
    const bool telemetryMark = info.role == "mark" || info.role == "committee";
    const bool neverMoved = info.sailNum.empty() && info.maxSog <= kNeverMovedKn;
    if (!hasOverride && telemetryMark) {
      t.sailNum = rowSail.empty() ? "Mark " + id : rowSail;
      t.isMark = true;
      t.markSource = "telemetry";
      t.semanticRole = "";
    } else if (!hasOverride && (isOtherBoatRole(info.role) || isOtherBoatSail(rowSail) || neverMoved)) {
      return false;
    } else {
      t.sailNum = rowSail.empty() ? "Boat " + id : rowSail;
      t.semanticRole = "competitor";
    }
  }
  const ManualOverride* mo = manualOverride(ctx, id);
  if (!mo) mo = manualOverride(ctx, t.sailNum);
  if (mo) {
    if (mo->deleted || (mo->semanticRole && *mo->semanticRole == "ignored")) return false;
    if (mo->sailNum && !mo->sailNum->empty()) t.sailNum = *mo->sailNum;
    if (mo->semanticRole && !mo->semanticRole->empty()) {
      t.semanticRole = *mo->semanticRole;
      t.isMark = isMarkRole(t.semanticRole);
      t.isRC = t.semanticRole == "rc";
      ctx.setRole(id, t.semanticRole, t.sailNum);
    }
  } else if (!label) {
    const RoleEntry* r = ctx.role(id);
    if (r && !r->role.empty() && r->role != "competitor" && r->role != "ignored") {
      t.semanticRole = r->role;
      if (r->sail && !r->sail->empty()) t.sailNum = *r->sail;
      t.isMark = isMarkRole(t.semanticRole);
      t.isRC = t.semanticRole == "rc";
      t.markSource = "manual";
    }
  }
  if (t.semanticRole == "ignored") return false;
  t.color = colorFor(id, t.sailNum, t.isMark, t.isRC);
  return true;
}

void buildTrackFixes(BuildContext& ctx, Labels& labels) {
  const auto& rows = ctx.in.rows;
  auto& out = ctx.out;
  if (!rows.sn.present) return;
  // Stage texts: the rows' dictionary plus "Unknown" for empty or missing cells.
  const TextColumn* stageCol = rows.race_stage.present ? &rows.race_stage : rows.state.present ? &rows.state : nullptr;
  out.stages = stageCol ? stageCol->values : std::vector<std::string>{};
  const auto unknownCode = static_cast<int32_t>(out.stages.size());
  out.stages.push_back("Unknown");
  std::vector<int32_t> stageMap(out.stages.size() - 1);
  for (std::size_t i = 0; i + 1 < out.stages.size(); ++i)
    stageMap[i] = out.stages[i].empty() ? unknownCode : static_cast<int32_t>(i);

  const std::size_t nDev = rows.sn.values.size();
  std::vector<int> trackOf(nDev, -2);  // -2 not met yet, -1 no track
  std::vector<Track> tracks;
  // Each kept row's track (-1: none), and per track its rows counted and whether they come in time order.
  std::vector<int32_t> trackOfRow(rows.rows, -1);
  std::vector<std::size_t> rowCount;
  std::vector<double> lastTs;
  std::vector<char> inOrder;
  const bool positions = rows.ts.present && rows.latitude.present && rows.longitude.present;
  std::size_t outOfRange = 0;
  for (std::size_t r = 0; r < rows.rows; ++r) {
    const int32_t code = rows.sn.codes[r];
    if (code < 0) continue;
    const auto c = static_cast<std::size_t>(code);
    if (trackOf[c] == -2) {
      Track t;
      const std::string sail = rows.sail_number.present ? trim(rows.sail_number.at(r)) : std::string();
      if (openTrack(ctx, labels, rows.sn.values[c], sail, ctx.devices[c], t)) {
        trackOf[c] = static_cast<int>(tracks.size());
        tracks.push_back(std::move(t));
        rowCount.push_back(0);
        lastTs.push_back(-kInf);
        inOrder.push_back(1);
      } else {
        trackOf[c] = -1;
      }
    }
    if (trackOf[c] < 0 || !positions) continue;
    const double lat = rows.latitude.values[r], lon = rows.longitude.values[r];
    const double ts = rows.ts.values[r];
    if (!validFix(ts, lat, lon)) {
      if (finite(lat) && finite(lon) && !inRange(lat, lon)) ++outOfRange;
      continue;
    }
    const auto k = static_cast<std::size_t>(trackOf[c]);
    trackOfRow[r] = trackOf[c];
    ++rowCount[k];
    if (ts < lastTs[k]) inOrder[k] = 0;
    lastTs[k] = ts;
  }
  if (outOfRange > 0)
    ctx.warn("⚠️ " + std::to_string(outOfRange) + " position" + (outOfRange > 1 ? "s" : "") +
             " outside ±90° latitude or ±180° longitude dropped");
  const auto push = [&](Fixes& f, std::size_t r) {
    const double heading = rows.heading.present ? rows.heading.values[r] : kNaN;
    double sog = rows.sog.present ? rows.sog.values[r] : kNaN;
    sog = finite(sog) ? std::max(0.0, sog) : 0;
    const double roll = rows.roll.present && finite(rows.roll.values[r]) ? rows.roll.values[r] : kNaN;
    const double pitch = rows.pitch.present && finite(rows.pitch.values[r]) ? rows.pitch.values[r] : kNaN;
    const double status = rows.status.present ? rows.status.values[r] : kNaN;
    const int32_t sc = stageCol ? stageCol->codes[r] : -1;
    f.push(rows.ts.values[r], rows.latitude.values[r], rows.longitude.values[r], finite(heading) ? heading : 0, sog,
           roll, pitch, status, sc < 0 ? unknownCode : stageMap[static_cast<std::size_t>(sc)]);
  };
  for (std::size_t k = 0; k < tracks.size(); ++k) tracks[k].fixes.reserve(rowCount[k]);
  // Telemetry arrives in time order: its tracks take their fixes in one pass down the rows, each column read in
  // order. Only a track whose rows do not is sorted first, its rows stable in time.
  for (std::size_t r = 0; r < rows.rows; ++r) {
    const int32_t k = trackOfRow[r];
    if (k >= 0 && inOrder[static_cast<std::size_t>(k)]) push(tracks[static_cast<std::size_t>(k)].fixes, r);
  }
  for (std::size_t k = 0; k < tracks.size(); ++k) {
    if (inOrder[k]) continue;
    std::vector<std::size_t> idx;
    idx.reserve(rowCount[k]);
    for (std::size_t r = 0; r < rows.rows; ++r)
      if (trackOfRow[r] == static_cast<int32_t>(k)) idx.push_back(r);
    std::stable_sort(idx.begin(), idx.end(),
                     [&](std::size_t a, std::size_t b) { return rows.ts.values[a] < rows.ts.values[b]; });
    for (std::size_t r : idx) push(tracks[k].fixes, r);
  }
  sortJsOrder(tracks, [](const Track& t) -> const std::string& { return t.id; });
  out.tracks = std::move(tracks);
}

// Speed from fix a to fix b (knots), or NaN when b is not later than a.
double spikeSpeedKn(const Fixes& f, std::size_t a, std::size_t b) {
  const double dt = (f.ts[b] - f.ts[a]) / 1000;
  return dt > 0 ? spikeDistanceM(f.lat[a], f.lon[a], f.lat[b], f.lon[b]) / dt * kKnotsPerMps : NAN;
}

double spikeThresholdKn(const std::vector<Track>& tracks) {
  std::vector<double> speeds;
  for (const auto& t : tracks) {
    if (t.isMark || t.isRC) continue;
    for (std::size_t i = 1; i < t.fixes.size(); ++i) {
      const double s = spikeSpeedKn(t.fixes, i - 1, i);
      if (finite(s)) speeds.push_back(s);
    }
  }
  // A percentile of a handful of segments is their fastest one, the spike itself: too few to follow the fleet.
  if (speeds.size() < kSpikeFleetMinSegments) return kSpikeKn;
  const std::size_t n = speeds.size();
  const std::size_t k = std::min(n - 1, static_cast<std::size_t>(std::floor(static_cast<double>(n) * 0.99)));
  std::nth_element(speeds.begin(), speeds.begin() + static_cast<std::ptrdiff_t>(k), speeds.end());
  return std::max(kSpikeKn, course::fleet::kSpikeP99Factor * speeds[k]);
}

void removeSpikes(Fixes& f, double thresholdKn) {
  if (f.size() < 2) return;
  // A tracker's first fix before it has a lock can lie kilometres off. Kept as the reference, it would throw away
  // every good fix until the boat seemed slow enough to have come from it: a first fix that is too fast to reach
  // its successor, where the successor and the fix after it agree, is the spike.
  std::size_t first = 0;
  while (first + 2 < f.size() && spikeSpeedKn(f, first, first + 1) > thresholdKn &&
         spikeSpeedKn(f, first + 1, first + 2) <= thresholdKn)
    ++first;
  std::vector<std::size_t> keep{first};
  for (std::size_t i = first + 1; i < f.size(); ++i) {
    if (spikeSpeedKn(f, keep.back(), i) > thresholdKn) continue;
    keep.push_back(i);
  }
  if (keep.size() == f.size()) return;
  Fixes k;
  k.reserve(keep.size());
  for (std::size_t i : keep)
    k.push(f.ts[i], f.lat[i], f.lon[i], f.cog[i], f.sog[i], f.heel[i], f.trim[i], f.status[i], f.stage[i]);
  f = std::move(k);
}

void flagEarlyStarts(Track& t) {
  if (t.isMark || t.isRC) return;
  const Fixes& f = t.fixes;
  std::size_t last = f.size();
  for (std::size_t i = 0; i < f.size(); ++i)
    if (f.status[i] == 1) last = i;
  if (last == f.size()) {
    t.isOCS = false;
    t.ocsClearTs = kInf;
    t.ocsLastFlaggedTs = kNaN;
    return;
  }
  t.isOCS = true;
  t.ocsLastFlaggedTs = f.ts[last];
  t.ocsClearTs = last + 1 < f.size() ? f.ts[last + 1] : kInf;
}

void checkStartLine(BuildContext& ctx) {
  // The start boat: the role "rc" first, then "coach", then any other committee boat (a finish boat last), so that a
  // separate finish boat is not taken for the committee end of the start line.
  const Track* rc = nullptr;
  const Track* pin = nullptr;
  int rcRank = 3;
  for (const auto& t : ctx.out.tracks) {
    const int rank = t.semanticRole == "rc" ? 0
                     : t.semanticRole == "coach" ? 1
                     : t.isRC || t.sailNum == "Race Committee" || t.sailNum == "Start Committee" ? 2
                                                                                                  : 3;
    if (rank < 3 && rank <= rcRank) {
      rc = &t;
      rcRank = rank;
    }
    if (detail::isPinLike(t)) pin = &t;
  }
  if (!rc || !pin) return;
  const auto a = ctx.lookup.at(rc->id, ctx.gun), b = ctx.lookup.at(pin->id, ctx.gun);
  if (!a || !b) return;
  int n = 0, flagged = 0;
  for (const auto& t : ctx.out.tracks) {
    if (t.isMark) continue;
    ++n;
    if (t.isOCS) ++flagged;
  }
  const double length = geo::distanceMeters(a->lat, a->lon, b->lat, b->lon);
  const double plausible = std::max(kMinPlausibleLineM, n * kMaxPlausibleLineFactor);
  ctx.out.startLineLength = jsRound(length);
  ctx.out.maxPlausibleLine = plausible;
  ctx.state("courseWarnings");
  const std::string len = jsNumber(jsRound(length)), pl = jsNumber(plausible), boats = std::to_string(n);
  if (length > plausible) {
    ctx.warn("Start line " + len + "m exceeds plausible " + pl + "m for " + boats +
             " boats — check the line marks (official OCS flags kept).");
  } else {
    ctx.log("Start line " + len + "m plausible (≤ " + pl + "m for " + boats + " boats). Official DoroZuded OCS: " +
            std::to_string(flagged) + "/" + boats + " boats flagged.");
  }
}

std::string roleFromManualKey(const std::string& key) {
  static constexpr std::pair<std::string_view, std::string_view> kRules[] = {
      {"offset2", "offset2"}, {"top2", "top2"},       {"offset", "offset"}, {"top", "top"},
      {"left", "left_gate"},  {"right", "right_gate"}, {"coach", "coach"},   {"rc", "rc"},
      {"finish_a", "finish_a"}, {"finish_b", "finish_b"}, {"pin", "pin"}};
  for (const auto& [part, role] : kRules)
    if (contains(key, part)) return std::string(role);
  return "mark";
}

}  // namespace

namespace detail {
void placeManualMarks(BuildContext& ctx) {
  auto& tracks = ctx.out.tracks;
  for (const auto& o : ctx.out.markPosOverrides) {
    if (o.key.rfind("manual_", 0) != 0) continue;
    // A placement without a finite position cannot become fixes: a track never holds a non-finite fix.
    if (!finite(o.lat) || !finite(o.lon)) continue;
    const std::string role = o.semanticRole && !o.semanticRole->empty() ? *o.semanticRole : roleFromManualKey(o.key);
    const std::string label = o.label && !o.label->empty() ? *o.label
                              : role == "offset"           ? "Offset Mark"
                                                           : "Mark " + o.key;
    const double t0 = finite(ctx.out.minTs) && ctx.out.minTs != 0 ? ctx.out.minTs : 0;
    const double t1 = finite(ctx.out.maxTs) && ctx.out.maxTs != 0 ? ctx.out.maxTs : kFarFutureMs;
    auto it = std::find_if(tracks.begin(), tracks.end(), [&](const Track& t) { return t.id == o.key; });
    if (it != tracks.end()) {
      it->sailNum = label;
      it->semanticRole = role;
      if (it->fixes.size() == 0) {
        it->fixes.push(t0, o.lat, o.lon, kNaN, kNaN, kNaN, kNaN, kNaN, -1);
        it->fixes.push(t1, o.lat, o.lon, kNaN, kNaN, kNaN, kNaN, kNaN, -1);
        it->positionsOnly = true;
      } else {
        std::fill(it->fixes.lat.begin(), it->fixes.lat.end(), o.lat);
        std::fill(it->fixes.lon.begin(), it->fixes.lon.end(), o.lon);
      }
      continue;
    }
    Track t;
    t.id = o.key;
    t.sailNum = label;
    t.color = "#eab308";
    t.isMark = true;
    t.semanticRole = role;
    t.markSource = "manual";
    t.positionsOnly = true;
    t.fixes.push(t0, o.lat, o.lon, kNaN, kNaN, kNaN, kNaN, kNaN, -1);
    t.fixes.push(t1, o.lat, o.lon, kNaN, kNaN, kNaN, kNaN, kNaN, -1);
    tracks.push_back(std::move(t));
  }
}
}  // namespace detail

const std::string& TextColumn::at(std::size_t row) const {
  static const std::string kEmpty;
  const int32_t c = codes[row];
  return c < 0 ? kEmpty : values[static_cast<std::size_t>(c)];
}

void Fixes::reserve(std::size_t n) {
  for (auto* v : {&ts, &lat, &lon, &cog, &sog, &heel, &trim, &status, &leg}) v->reserve(n);
  stage.reserve(n);
}

void Fixes::push(double t, double la, double lo, double c, double s, double he, double tr, double st, int32_t stg) {
  ts.push_back(t);
  lat.push_back(la);
  lon.push_back(lo);
  cog.push_back(c);
  sog.push_back(s);
  heel.push_back(he);
  trim.push_back(tr);
  status.push_back(st);
  leg.push_back(kNaN);
  stage.push_back(stg);
}

std::string getBoatColor(std::string_view id) {
  double v = kNaN;
  if (!id.empty()) {
    std::string s(id);
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size()) v = kNaN;
  }
  return "hsl(" + jsNumber(std::fmod(v * 137.5, 360.0)) + ", 80%, 50%)";
}

bool isMarkRole(std::string_view role) {
  return std::find(kMarkRoles.begin(), kMarkRoles.end(), role) != kMarkRoles.end();
}

namespace detail {

void BuildContext::setRole(const std::string& sn, const std::string& role, const std::string& sail) {
  if (sn.empty() || role.empty()) return;
  const std::string s = sail.empty() ? role : sail;
  bool found = false;
  for (auto& r : roleMap)
    if (r.sn == sn) {
      r.role = role;
      r.sail = s;
      found = true;
    }
  if (!found) roleMap.push_back({sn, role, s});
  out.effects.push_back({EffectKind::SetRole, {}, sn, role, s});
}

bool isCommitteeLike(const Track& t) {
  return t.semanticRole == "rc" || t.semanticRole == "coach" || t.sailNum == "Race Committee" ||
         t.sailNum == "Start Committee";
}

bool isPinLike(const Track& t) {
  return t.semanticRole == "pin" || t.sailNum == "Pin end" || t.sailNum == "Pin Mark" || t.sailNum == "Pin";
}

void buildTracks(BuildContext& ctx) {
  findTimesAndGun(ctx);
  scanDevices(ctx);
  Labels labels;
  labelFromSchema(ctx, labels);
  applyMarkOverrides(ctx, labels);
  buildTrackFixes(ctx, labels);
  const double spikeKn = spikeThresholdKn(ctx.out.tracks);
  for (auto& t : ctx.out.tracks) {
    removeSpikes(t.fixes, spikeKn);
    flagEarlyStarts(t);
  }
  screenLegacyPositions(ctx);
  ctx.lookup.setTracks(&ctx.out.tracks);
  checkStartLine(ctx);
  placeManualMarks(ctx);
  ctx.lookup.setTracks(&ctx.out.tracks);
}

}  // namespace detail

}  // namespace selvane::playback
