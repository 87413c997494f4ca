// Rounding zones from the fleet's own turns, with nothing taken from the course definition.
//
// Each boat's turns are found by comparing its mean heading over the windowSec before a fix with the mean over the
// windowSec after it. The fleet's turns are then clustered (each turn joins the nearest cluster within the zone
// radius; a centre is the upper median of its turns' latitudes and, separately, longitudes). A cluster that enough
// different boats turned in is a rounding zone; looser ones are tacks and are rejected. A zone's turns split into
// visits (the fleet passing once) at pauses, and all visits are ordered in time. Mark devices near a zone were rounded.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/course/fixes.h"

namespace selvane::course {

struct ZoneScanOptions {
  double windowSec = 40;            // before and after a fix, over which headings are averaged (seconds)
  double minTurnDeg = 55;           // smallest heading change that counts as a turn (degrees)
  double minSogKn = 0.5;            // a fix's own course is its heading only at this speed or above (knots)
  double separationSec = 25;        // candidates of one boat further apart than this are separate turns (seconds)
  double clusterFraction = 0.02;    // zone radius as a fraction of the fleet's extent
  double clusterFloorM = 35;        // smallest zone radius (metres)
  double fleetFraction = 0.3;       // fraction of the fleet that must have turned in a cluster for a zone
  double minBoatsForZone = 3;       // fewest boats for a zone, and fewest tracks for a scan
  double visitGapFraction = 0.15;   // a pause longer than this fraction of a zone's time span separates visits
  double visitGapFloorSec = 240;    // smallest pause that separates visits (seconds)
};
inline constexpr ZoneScanOptions ZONE_SCAN_DEFAULTS{};

struct Turn {
  double ts = 0;  // (ms) the fix where the boat turned
  double lat = 0;
  double lon = 0;
  double turnDeg = 0;  // whole degrees
  double inDeg = 0;    // mean incoming heading, whole degrees
  double outDeg = 0;   // mean outgoing heading, whole degrees
};

// A fix whose incoming and outgoing mean headings differ by at least minTurnDeg (unrounded).
struct TurnCandidate {
  std::size_t index = 0;  // position in the fixes given
  double ts = 0;
  double lat = 0;
  double lon = 0;
  double angle = 0;
  double in = 0;
  double out = 0;
};

struct RoundingZone {
  int id = 0;  // 1, 2, ... in the order the zones were formed
  double lat = 0;
  double lon = 0;
  int boats = 0;              // distinct boats that turned in it
  double fleetShare = 0;      // boats / fleet size, two decimals
  int turns = 0;
  double medianTurnDeg = 0;   // upper median of its turn angles, whole degrees
  double spreadM = 0;         // upper median of its turns' distances to the centre, whole metres
  int visits = 0;
};

struct ZoneVisit {
  int zoneId = 0;
  double lat = 0;  // the zone's centre
  double lon = 0;
  double ts = 0;   // upper median of the visit's turn times (ms)
  int boats = 0;
  double medianTurnDeg = 0;
  int order = 0;   // 1, 2, ... over all visits in time order
};

struct RejectedCluster {
  double lat = 0;
  double lon = 0;
  int boats = 0;
};

struct RoundingZoneScan {
  std::vector<RoundingZone> zones;
  // Every visit of every zone in time order; none when the scan stopped early (too few tracks, or no turns).
  std::optional<std::vector<ZoneVisit>> visits;
  std::vector<RejectedCluster> rejected;
  int fleetSize = 0;
  double radiusM = 0;  // whole metres
  double extentM = 0;  // whole metres
};

// A mark device at its position (NaN = none).
struct MarkDevice {
  std::string sn;
  double lat = kNaN;
  double lon = kNaN;
};

struct ZoneMatch {
  std::string sn;
  std::optional<RoundingZone> zone;  // the nearest zone, only when rounded
  std::optional<std::size_t> zoneIndex;  // its position in the zones given
  std::optional<double> distM;       // to the nearest zone, whole metres; none without zones or position
  bool rounded = false;
};

// Direction (0..360) of the sum of the unit vectors of the finite entries; none when there is none or the sum is 0.
std::optional<double> circularMeanDeg(std::span<const double> directions);

// Turn candidates of one boat in the order of its fixes.
std::vector<TurnCandidate> turnCandidates(const FixColumns& fixes, const ZoneScanOptions& options = ZONE_SCAN_DEFAULTS);
// Candidates chained in time (a gap over separationSec starts a new turn); each turn is its sharpest candidate.
std::vector<Turn> groupTurnCandidates(std::span<const TurnCandidate> candidates,
                                      const ZoneScanOptions& options = ZONE_SCAN_DEFAULTS);
std::vector<Turn> detectTurns(const FixColumns& fixes, const ZoneScanOptions& options = ZONE_SCAN_DEFAULTS);

// One fix list per competitor, in the fleet's track order (which decides boat numbering and cluster order).
RoundingZoneScan scanRoundingZones(std::span<const FixColumns> fleet, const ZoneScanOptions& options = ZONE_SCAN_DEFAULTS);

// One match per device in the order given; a missing device gives a match with an empty sn. A device was rounded when
// the nearest zone lies at most twice radiusM away.
std::vector<ZoneMatch> matchMarksToZones(std::span<const std::optional<MarkDevice>> devices,
                                         std::span<const RoundingZone> zones, double radiusM);

}  // namespace selvane::course
