/*
 * Decides which saved positions and roles to keep for a race. For positions, the fleet's sampled
 * fixes give both the course size, which sets the tolerance, and each boat's closest approach,
 * whose median is tested against it. For roles, the course definition gives each device a type,
 * and the type a list of allowed roles. Both screens keep an entry when evidence is lacking, and
 * report through checked and why whether they ran.
 */
#include "engine/course/screens.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "engine/core/geodesy.h"
#include "engine/core/js_number.h"

namespace selvane::course {
namespace {

constexpr std::size_t kExtentStride = 25;
constexpr std::size_t kApproachStride = 5;


const AllowedRoles* allowedFor(std::string_view type) {
  for (const auto& a : ALLOWED_ROLES) {
    if (a.type == type) return &a;
  }
  return nullptr;
}

bool contains(std::span<const std::string_view> list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

bool hasLatLon(double lat, double lon) { return std::isfinite(lat) && std::isfinite(lon); }

double fleetExtentMeters(std::span<const FixColumns> fleet) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Inverted infinities let the first usable fix set all four bounds.
  double minLat = kInf, maxLat = -kInf, minLon = kInf, maxLon = -kInf;
  bool any = false;
  for (const auto& f : fleet) {
    // The shorter column sets the limit, so neither index runs past its end.
    const std::size_t n = std::min(f.lat.size(), f.lon.size());
    for (std::size_t i = 0; i < n; i += kExtentStride) {
      if (!hasLatLon(f.lat[i], f.lon[i])) continue;
      any = true;
      minLat = std::min(minLat, f.lat[i]);
      maxLat = std::max(maxLat, f.lat[i]);
      minLon = std::min(minLon, f.lon[i]);
      maxLon = std::max(maxLon, f.lon[i]);
    }
  }
  // Without a usable fix the bounds are still infinite and must not reach the distance call.
  return any ? geo::distanceMeters(minLat, minLon, maxLat, maxLon) : 0;
}

double largestPositionSpread(std::span<const SavedPosition> positions) {
  double best = 0;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (!hasLatLon(positions[i].lat, positions[i].lon)) continue;
    // Starting at i + 1 measures each pair once and never a position against itself.
    for (std::size_t j = i + 1; j < positions.size(); ++j) {
      if (!hasLatLon(positions[j].lat, positions[j].lon)) continue;
      best = std::max(best, geo::distanceMeters(positions[i].lat, positions[i].lon, positions[j].lat, positions[j].lon));
    }
  }
  return best;
}

std::optional<double> medianClosestApproach(double lat, double lon, std::span<const FixColumns> fleet) {
  if (!hasLatLon(lat, lon)) return std::nullopt;
  std::vector<double> perBoat;
  for (const auto& f : fleet) {
    const std::size_t n = std::min(f.lat.size(), f.lon.size());
    double best = std::numeric_limits<double>::infinity();
    bool any = false;
    for (std::size_t i = 0; i < n; i += kApproachStride) {
      if (!hasLatLon(f.lat[i], f.lon[i])) continue;
      any = true;
      best = std::min(best, geo::distanceMeters(lat, lon, f.lat[i], f.lon[i]));
    }
    // A boat without a usable sampled fix is left out, so its infinite distance cannot shift the
    // median.
    if (any) perBoat.push_back(best);
  }
  if (perBoat.empty()) return std::nullopt;
  std::sort(perBoat.begin(), perBoat.end());
  // For an even count this takes the upper middle value: with 4 boats index 2, the third smallest;
  // with 3 boats index 1.
  return perBoat[perBoat.size() / 2];
}

PositionScreen screenPositions(std::span<const SavedPosition> positions, std::span<const FixColumns> fleetIn,
                               const ScreenOptions& o) {
  PositionScreen s;
  // Empty tracks are removed first, so they do not count towards minBoats.
  std::vector<FixColumns> fleet;
  for (const auto& f : fleetIn) {
    if (f.size() > 0) fleet.push_back(f);
  }
  const bool anyCandidate = std::any_of(positions.begin(), positions.end(),
                                        [](const SavedPosition& p) { return hasLatLon(p.lat, p.lon); });
  s.scaleM = fleetExtentMeters(fleet);
  // When the fleet gives no extent, the saved positions themselves supply the scale.
  if (s.scaleM == 0) s.scaleM = largestPositionSpread(positions);
  // With the defaults a 2000 m course allows 120 m, while a 1000 m course would give 60 m and gets
  // the 80 m floor.
  s.toleranceM = std::max(o.floorM, s.scaleM * o.scaleFraction);

  if (static_cast<double>(fleet.size()) < o.minBoats || !anyCandidate) {
    s.kept.assign(positions.begin(), positions.end());
    s.checked = false;
    s.why = static_cast<double>(fleet.size()) < o.minBoats
                ? fmt::format("only {} boat track(s) — too few to ask the fleet", fleet.size())
                : "nothing to screen";
    return s;
  }

  for (const auto& p : positions) {
    // Once the screen runs, an entry without coordinates lands in neither kept nor dropped.
    if (!hasLatLon(p.lat, p.lon)) continue;
    const auto approach = medianClosestApproach(p.lat, p.lon, fleet);
    // No approach means no evidence against the position, so it is kept; testing this first also
    // guards the dereference.
    if (!approach || *approach <= s.toleranceM) {
      s.kept.push_back(p);
    } else {
      s.dropped.push_back({p.key, p.role, core::jsRound(*approach)});
    }
  }
  // Rounded only after the loop, so the comparisons above use the exact tolerance.
  s.toleranceM = core::jsRound(s.toleranceM);
  s.scaleM = core::jsRound(s.scaleM);
  s.checked = true;
  s.why = fmt::format("a mark of this course has boats passing within {} m ({}% of the {} m course, floor {} m)",
                      core::numberToText(s.toleranceM), core::numberToText(core::jsRound(o.scaleFraction * 100)), core::numberToText(s.scaleM),
                      core::numberToText(o.floorM));
  return s;
}

RoleCheck checkRolesAgainstSchema(std::span<const SavedRole> roles, std::span<const SchemaMark> marks) {
  RoleCheck c;
  std::map<std::string, std::string, std::less<>> typeOf;
  for (const auto& m : marks) {
    if (!m.sn || m.sn->empty() || m.achievementType.empty()) continue;
    typeOf[*m.sn] = m.achievementType;  // a later mark with the same id wins
  }
  if (typeOf.empty()) {
    c.kept.assign(roles.begin(), roles.end());
    c.checked = false;
    c.why = "no course schema for this division — nothing to check against";
    return c;
  }
  for (const auto& r : roles) {
    const auto it = typeOf.find(r.sn);
    const AllowedRoles* allowed = it == typeOf.end() ? nullptr : allowedFor(it->second);
    // The order matters: the end and null tests must precede the uses of it->second and
    // allowed->roles. Line roles are interchangeable between start and finish lines, so "finish_a"
    // on a start_line stays, while "top" on a gate_zone is dropped.
    const bool keep = r.role.empty() || r.role == "ignored" || r.role == "competitor" || r.role == "reference" ||
                      r.sn.starts_with("manual_") || it == typeOf.end() || !allowed ||
                      (contains(LINE_ROLES, r.role) && (it->second == "start_line" || it->second == "finish_line")) ||
                      contains(allowed->roles, r.role);
    if (keep) {
      c.kept.push_back(r);
      continue;
    }
    // A role gets here only with a schema entry and an allowed list, so both can be read.
    DroppedRole d{r.sn, r.role, it->second, {}};
    for (auto a : allowed->roles) d.allowed.emplace_back(a);
    c.dropped.push_back(std::move(d));
  }
  c.checked = true;
  c.why = "a role that contradicts the event's own course schema is not a role, it is a mistake";
  return c;
}

std::string describeDroppedRoles(std::span<const DroppedRole> dropped) {
  std::string out;
  for (const auto& d : dropped) {
    // Adding the separator before every clause but the first avoids a trailing one.
    if (!out.empty()) out += "; ";
    std::string allowed;
    for (const auto& a : d.allowed) {
      if (!allowed.empty()) allowed += ", ";
      allowed += a;
    }
    out += fmt::format("sn {} was saved as \"{}\", but DoroZuded calls it {} (only {} make sense there)", d.sn, d.role,
                       d.type, allowed);
  }
  return out;
}

}  // namespace selvane::course
