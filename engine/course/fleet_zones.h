// The fleet-derived course engine, second stage: rounding zones and mark names.
//
// A rounding zone is a place where a good share of the fleet turned (a turn cluster with at least the larger of
// 5 boats and a quarter of the fleet); its visits are the busiest minutes there. The zones are named as marks by
// where they lie against the start line and the wind axis: Mark 1 farthest upwind (its `up` is the length of leg 1,
// L), Mark 1a close to Mark 1 and turned by half the fleet, the leeward gate on the axis nearest the line, the outer
// gate farthest off the axis, and, only with both gates, a Mark 2 predicted from the catalogue's geometry and kept
// when half the fleet is seen turning there.
//
// Units as in fleet_clean.h. Nothing throws: a missing start line, axis or zone gives fewer marks.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/course/fleet_clean.h"

namespace selvane::course::fleet {

struct EngineZone {
  int id = 0;  // 0, 1, 2, ... in the order the zones were formed
  double lat = 0, lon = 0;
  int boats = 0;
};

struct EngineVisit {
  int zoneId = 0;
  double ts0 = 0, ts1 = 0;  // the visit minute (ms)
  int boats = 0;            // turn points in the zone in that minute
};

struct VisitPeak {
  double ts0 = 0, ts1 = 0;
  int n = 0;
};

struct NamedMark {
  std::string name;
  double lat = 0, lon = 0;
  double confidence = 0;  // 0..1
  int boatsAgreeing = 0;
  std::optional<int> zoneId;      // zone marks
  bool predicted = false;         // Mark 2 only
  std::optional<double> visitTs;  // Mark 2 only: median time of the turning fixes seen there (ms)
};

struct Mark2Probe {
  int passing = 0;  // boats with a fix inside the probe circle
  int turning = 0;  // boats turning inside it
  std::optional<geo::LatLon> medianPos;
  std::optional<double> medianTs;
};

struct ZoneScan {
  std::vector<EngineZone> zones;
  std::vector<EngineVisit> visits;
};

// A zone needs the larger of 5 boats and this share of the fleet (rounded up).
inline constexpr int kZoneMinBoats = 5;
inline constexpr double kZoneFleetFraction = 0.25;
inline constexpr double kVisitBucketMs = 60000;
inline constexpr double kVisitPeakFraction = 0.6;
// Zones nearer than this to the start-line midpoint are the line's ends, not marks; a predicted Mark 2 must lie this
// far from every named mark (metres).
inline constexpr double kMarkClearM = 80;
// Mark 1a within, a gate "on the axis" within, and the Mark 2 probe radius: this fraction of leg 1.
inline constexpr double kLeg1NearFraction = 0.1;
inline constexpr double kHalfFleet = 0.5;
inline constexpr double kMark2MinRadiusM = 60;
inline constexpr int kMark2TurnFixes = 10;
inline constexpr double kMark2TurnDeg = 40;

std::vector<VisitPeak> zoneVisitPeaks(std::span<const TurnPoint> points, const EngineZone& zone);
ZoneScan roundingZonesV2(const RaceDoc& cleaned, const GunEstimate& gun);
// The same from turn points already found over the zone window.
ZoneScan roundingZonesOf(const RaceDoc& cleaned, std::span<const TurnPoint> points);
// The turn window of the zones: from the gun (0 without one) to the document's end.
std::vector<TurnPoint> zoneTurnPoints(const RaceDoc& cleaned, const GunEstimate& gun);

std::vector<NamedMark> nameMarks(std::span<const EngineZone> zones, const RaceDoc& cleaned, const WindAxis& axis,
                                 const GunEstimate& gun);
std::optional<NamedMark> predictMark2(std::span<const NamedMark> marks, const RaceDoc& cleaned, const WindAxis& axis,
                                      const GunEstimate& gun, double leg1M);
Mark2Probe probeMark2(const RaceDoc& cleaned, geo::LatLon probe, double from, std::optional<double> to,
                      double radiusM);

}  // namespace selvane::course::fleet
