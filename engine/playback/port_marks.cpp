#include "engine/playback/port_marks.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/core/angles.h"
#include "engine/core/app_constants.h"
#include "engine/core/geodesy.h"
#include "engine/core/start_sequence.h"
#include "engine/core/stats.h"
#include "engine/playback/device_scan.h"
#include "engine/playback/js_text.h"
#include "engine/playback/race_build.h"
#include "engine/playback/row_feed.h"
#include "engine/playback/telemetry_rows.h"

namespace selvane::playback::detail {

namespace {

// Radius of the fleet's rounding zone as a share of its distance from the fleet's position at the gun.
constexpr double kPortRoundingZoneFraction = constants::PORT_ROUNDING_ZONE_FRACTION;
// Fewer boats' farthest fixes than this do not show where the fleet turns.
constexpr std::size_t kMinBoatsForZone = 3;

// What one pass over the rows gives the port-mark step.
struct PortScan {
  std::vector<std::optional<Position>> markAt;  // per port mark: the upper median of its fixes
  std::vector<double> farDist;                  // per device: its farthest fix from the fleet (-1: none)
  std::vector<Position> far;
};

struct Zone {
  Position at;
  double radiusM = 0;
  double approachDeg = 0;  // from the fleet's position at the gun to the zone
};

void warnMarksWithoutFix(BuildContext& ctx, const std::vector<std::string>& portMarks) {
  std::string list;
  for (const auto& sn : portMarks)
    if (!deviceWithFix(ctx, sn)) list += (list.empty() ? "" : ", ") + sn;
  if (!list.empty()) ctx.warn("⚡ Port-rounding mark(s) with no GPS near the gun — left unlabelled: " + list);
}

// Every fix of each port-rounding mark, and every other boat's fix farthest from the fleet at the gun. Once a boat
// is on its way to the finish or past it, where it sails is no rounding: a windward finish beside the top mark, or a
// fast boat carrying on beyond the line, would move the fleet's turning place off the top mark.
PortScan scanPortFixes(const BuildContext& ctx, const std::vector<std::string>& portMarks) {
  const auto& rows = ctx.in.rows;
  const std::size_t nDev = ctx.devices.size();
  std::vector<int> portIndex(nDev, -1);
  for (std::size_t i = 0; i < portMarks.size(); ++i) {
    const int code = deviceCode(ctx, portMarks[i]);
    if (code >= 0) portIndex[static_cast<std::size_t>(code)] = static_cast<int>(i);
  }
  std::vector<std::vector<double>> markLats(portMarks.size()), markLons(portMarks.size());
  PortScan scan{std::vector<std::optional<Position>>(portMarks.size()), std::vector<double>(nDev, -1),
                std::vector<Position>(nDev)};
  // Each stage text of the column's dictionary told once, not at every row.
  const TextColumn* stageCol = stageColumn(rows);
  std::vector<char> doneStage;
  if (stageCol)
    for (const auto& v : stageCol->values) doneStage.push_back(core::trackerStage(v) == core::TrackerStage::Done);
  std::vector<char> finishing(nDev, 0);
  // The devices whose farthest fix counts: neither marks nor committee boats, and only with the fleet's position.
  std::vector<char> farFrom(nDev, 0);
  for (std::size_t c = 0; c < nDev; ++c)
    farFrom[c] = ctx.hasCentroid && ctx.devices[c].role != "mark" && ctx.devices[c].role != "committee";
  const double centroidCos = geo::latitudeCos(ctx.centroidLat);
  // Per device, the haversine term of its farthest distance yet: a fix whose term cannot reach it (from sin x <= x, and
  // the cosine of its latitude within the latitudes' difference of the fleet's) is nearer, unmeasured.
  std::vector<double> farH(nDev, -1);
  const bool bounded = centroidCos >= 0;
  const bool finiteCentre = std::isfinite(ctx.centroidLat) && std::isfinite(ctx.centroidLon);
  constexpr double kSlack = 1e-9;  // far beyond the rounding of either side
  // One valid fix of device c, in the order of its rows, with the cosine of its latitude where it is known (NaN where
  // not); false once the device's fixes count no more.
  const auto take = [&](std::size_t c, double lat, double lon, int32_t stage, double knownCos) {
    if (portIndex[c] >= 0) {
      markLats[static_cast<std::size_t>(portIndex[c])].push_back(lat);
      markLons[static_cast<std::size_t>(portIndex[c])].push_back(lon);
      return true;
    }
    if (!farFrom[c]) return false;
    if (!finishing[c]) finishing[c] = stage >= 0 && doneStage[static_cast<std::size_t>(stage)];
    if (finishing[c]) return false;
    if (bounded) {
      const double halfLat = geo::toRad(lat - ctx.centroidLat) / 2, halfLon = geo::toRad(lon - ctx.centroidLon) / 2;
      const double most = halfLat * halfLat + centroidCos * (centroidCos + 2 * std::fabs(halfLat)) * halfLon * halfLon;
      if (most * (1 + kSlack) < farH[c] * (1 - kSlack)) return true;
    }
    const double cosLat = std::isnan(knownCos) ? geo::latitudeCos(lat) : knownCos;
    // The term the distance is measured from stands for it in the bound.
    const double h = geo::haversineTerm(ctx.centroidLat, ctx.centroidLon, lat, lon, centroidCos, cosLat);
    const double d = finiteCentre ? geo::haversineMeters(h)
                                  : geo::distanceMetersCos(ctx.centroidLat, ctx.centroidLon, lat, lon, centroidCos, cosLat);
    if (d > scan.farDist[c]) {
      scan.farDist[c] = d;
      scan.far[c] = {lat, lon};
      farH[c] = h;
    }
    return true;
  };
  if (rows.ts.present && rows.latitude.present && rows.longitude.present && rows.sn.present) {
    if (ctx.in.fed) {
      // The feed gathered each device's valid fixes in the order of its rows, with their stages: device by device.
      const FedDevices& fed = *ctx.in.fed;
      for (std::size_t c = 0; c < std::min(nDev, fed.devices.size()); ++c) {
        const FedDevice& device = fed.devices[c];
        const Fixes& f = device.fixes;
        const bool cosTaken = device.cos.size() == f.size();
        for (std::size_t i = 0; i < f.size(); ++i)
          if (!take(c, f.lat[i], f.lon[i], stageCol ? f.stage[i] : -1,
                    cosTaken ? device.cos[i] : kNaN))
            break;
      }
    } else {
      for (std::size_t r = 0; r < rows.rows; ++r) {
        const int32_t code = rows.sn.codes[r];
        if (code < 0) continue;
        const double t = rows.ts.values[r], lat = rows.latitude.values[r], lon = rows.longitude.values[r];
        if (!validFix(t, lat, lon)) continue;
        take(static_cast<std::size_t>(code), lat, lon, stageCol ? stageCol->codes[r] : -1, kNaN);
      }
    }
  }
  for (std::size_t i = 0; i < portMarks.size(); ++i)
    if (!markLats[i].empty())
      scan.markAt[i] = Position{*core::upperMedian(markLats[i]), *core::upperMedian(markLons[i])};
  return scan;
}

// A device's position for this step: a port mark's median of its fixes, else the device's fix nearest the gun.
Position markPosition(const BuildContext& ctx, const std::vector<std::string>& portMarks, const PortScan& scan,
                      const std::string& sn) {
  for (std::size_t i = 0; i < portMarks.size(); ++i)
    if (portMarks[i] == sn && scan.markAt[i]) return *scan.markAt[i];
  const int code = deviceCode(ctx, sn);
  if (code < 0) return {};
  const DeviceInfo& d = ctx.devices[static_cast<std::size_t>(code)];
  return {d.nearestLat, d.nearestLon};
}

// The fleet's rounding zone; none with too few boats, without the fleet's position, or on top of it.
std::optional<Zone> roundingZone(const BuildContext& ctx, const PortScan& scan) {
  if (!ctx.hasCentroid) return std::nullopt;
  std::vector<double> lats, lons;
  for (std::size_t c = 0; c < scan.farDist.size(); ++c)
    if (scan.farDist[c] >= 0) {
      lats.push_back(scan.far[c].lat);
      lons.push_back(scan.far[c].lon);
    }
  if (lats.size() < kMinBoatsForZone) return std::nullopt;
  const Position at{*core::upperMedian(lats), *core::upperMedian(lons)};
  const double d = geo::distanceMeters(ctx.centroidLat, ctx.centroidLon, at.lat, at.lon);
  if (!(d > 0)) return std::nullopt;
  return Zone{at, d * kPortRoundingZoneFraction, geo::bearingDeg(ctx.centroidLat, ctx.centroidLon, at.lat, at.lon)};
}

// The device nearest a lone mark at the zone, within the zone's radius, that is no boat of the fleet, no committee
// boat and not named by the course already (a finish mark beside a windward finish is not the offset).
void addOffsetPartner(BuildContext& ctx, Labels& labels, const std::vector<std::string>& portMarks,
                      const PortScan& scan, const Zone& zone, std::vector<std::string>& atZone) {
  const auto& rows = ctx.in.rows;
  const std::string mark = atZone[0];
  const Position mp = markPosition(ctx, portMarks, scan, mark);
  std::string best;
  double bestD = kInf;
  for (std::size_t c = 0; c < ctx.devices.size(); ++c) {
    const auto& dev = ctx.devices[c];
    const std::string& sn = rows.sn.values[c];
    if (!dev.hasNearest || scan.farDist[c] >= 0 || dev.role == "committee" || sn == mark || labels.find(sn)) continue;
    const Position p = markPosition(ctx, portMarks, scan, sn);
    const double dm = geo::distanceMeters(p.lat, p.lon, mp.lat, mp.lon);
    if (dm < bestD) {
      bestD = dm;
      best = sn;
    }
  }
  if (best.empty() || !(bestD <= zone.radiusM)) return;
  atZone.push_back(best);
  ctx.log("⚡ sn " + best + " sits " + jsNumber(jsRound(bestD)) + " m from sn " + mark +
          " — too close to be anything but its offset, so the two are the pair. (sn " + best +
          " is not in the API's course; it reports a position and nothing more.)");
}

void setTop(Labels& labels, const std::string& sn) { labels.set(sn, Label{"Top Mark", true, false, "schema", "top"}); }
void setOffset(Labels& labels, const std::string& sn) {
  labels.set(sn, Label{"Offset Mark", true, false, "schema", "offset"});
}

// The marks at the fleet's rounding zone told apart by where the fleet went.
void labelAtZone(BuildContext& ctx, Labels& labels, const std::vector<std::string>& portMarks, const PortScan& scan,
                 const std::vector<std::string>& withFix, const Zone& zone) {
  std::vector<std::string> atZone;
  for (const auto& sn : withFix) {
    const Position p = markPosition(ctx, portMarks, scan, sn);
    if (geo::distanceMeters(p.lat, p.lon, zone.at.lat, zone.at.lon) <= zone.radiusM) atZone.push_back(sn);
  }
  if (atZone.size() == 1) addOffsetPartner(ctx, labels, portMarks, scan, zone, atZone);
  if (atZone.size() == 1) {
    setTop(labels, atZone[0]);
    ctx.log("⚡ Port rounding by fleet: Top Mark = sn " + atZone[0] + " (only mark at the rounding zone)");
  } else if (atZone.size() == 2) {
    const Position a = markPosition(ctx, portMarks, scan, atZone[0]);
    const Position b = markPosition(ctx, portMarks, scan, atZone[1]);
    const double exit = std::fmod(zone.approachDeg - 90 + 360, 360.0);
    const bool aTop = core::absAngleDiffDeg(geo::bearingDeg(a.lat, a.lon, b.lat, b.lon), exit) <=
                      core::absAngleDiffDeg(geo::bearingDeg(b.lat, b.lon, a.lat, a.lon), exit);
    const std::string& top = aTop ? atZone[0] : atZone[1];
    const std::string& off = aTop ? atZone[1] : atZone[0];
    setTop(labels, top);
    setOffset(labels, off);
    ctx.log("⚡ Port rounding by fleet: approach " + jsNumber(jsRound(zone.approachDeg)) + "°, port-exit " +
            jsNumber(jsRound(exit)) + "° → Top Mark = sn " + top + ", Offset Mark = sn " + off);
  } else {
    ctx.warn("⚡ " + std::to_string(atZone.size()) +
             " port-rounding marks at the fleet's rounding zone — cannot tell which is which, so none are "
             "labelled. Assign by right-click.");
  }
}

// Too few boats to find where the fleet turns: two marks by the side of the fleet's line they lie on, one mark as
// the top mark (a match race: the course's one port-rounding mark is its top mark, as it would be were it the only
// mark at the rounding zone).
void labelWithoutZone(BuildContext& ctx, Labels& labels, const std::vector<std::string>& withFix) {
  if (withFix.size() == 2) {
    const DeviceInfo& da = *deviceWithFix(ctx, withFix[0]);
    const DeviceInfo& db = *deviceWithFix(ctx, withFix[1]);
    const double cLat = ctx.hasCentroid ? ctx.centroidLat : kNaN, cLon = ctx.hasCentroid ? ctx.centroidLon : kNaN;
    const double cross = (da.nearestLon - cLon) * (db.nearestLat - da.nearestLat) -
                         (da.nearestLat - cLat) * (db.nearestLon - da.nearestLon);
    const bool aTop = cross >= 0;
    const std::string& top = aTop ? withFix[0] : withFix[1];
    const std::string& off = aTop ? withFix[1] : withFix[0];
    setTop(labels, top);
    setOffset(labels, off);
    ctx.log("⚡ Port rounding (no fleet tracks yet, cross-product): Top Mark = sn " + top + ", Offset Mark = sn " +
            off);
  } else if (withFix.size() == 1) {
    setTop(labels, withFix[0]);
    ctx.log("⚡ Port rounding (too few boats to measure the rounding zone): Top Mark = sn " + withFix[0] +
            " (the course's only port-rounding mark)");
  } else {
    ctx.warn("⚡ No fleet tracks to measure the rounding and " + std::to_string(withFix.size()) +
             " port-rounding marks — none labelled. Assign by right-click.");
  }
}

// A mark still unlabelled keeps the role the event's role map gives it, else it is unresolved.
void labelTheRest(BuildContext& ctx, Labels& labels, const std::vector<std::string>& portMarks) {
  for (const auto& sn : portMarks) {
    if (labels.find(sn)) continue;
    const RoleEntry* r = ctx.role(sn);
    if (r && !r->role.empty() && r->role != "competitor" && r->role != "ignored" && r->role != "unresolved") {
      labels.set(sn, Label{r->sail && !r->sail->empty() ? *r->sail : "Mark " + sn, isMarkRole(r->role),
                           r->role == "rc", deviceWithFix(ctx, sn) ? "schema" : "manual", r->role});
      ctx.log("⚡ Port-rounding mark sn " + sn + " restored from your earlier naming for this event: " + r->role);
    } else {
      labels.set(sn, Label{"Mark " + sn, true, false, "schema", "unresolved"});
    }
  }
}

}  // namespace

void labelPortMarks(BuildContext& ctx, Labels& labels, const std::vector<std::string>& portMarks) {
  warnMarksWithoutFix(ctx, portMarks);
  std::vector<std::string> withFix;
  for (const auto& sn : portMarks)
    if (deviceWithFix(ctx, sn)) withFix.push_back(sn);
  const PortScan scan = scanPortFixes(ctx, portMarks);
  if (const auto zone = roundingZone(ctx, scan)) {
    labelAtZone(ctx, labels, portMarks, scan, withFix, *zone);
  } else {
    labelWithoutZone(ctx, labels, withFix);
  }
  labelTheRest(ctx, labels, portMarks);
}

}  // namespace selvane::playback::detail
