// The fleet-derived course engine, last stage and entry point: the race document from the race's tracks, the whole
// analysis, every boat's legs along the sailed course, and the view record the map shows.
//
// `runCourseEngineV2` chains the stages: cleaning, gun and wind axis (fleet_clean.h), rounding zones and mark names
// (fleet_zones.h), the course fit (course_shapes.h), then per boat the legs: from the gun to its pass of each mark of
// the sailed course in turn (its first fix within 60 m, else its closest fix when within 120 m), then to its crossing
// of the finish line. A leg with a fix more than 20 s after the one before is not measured. When no course of the
// catalogue fits the sailed sequence, the legs are unclassified: every boat is listed with no legs and no finish.
//
// Units as in fleet_clean.h; speeds made good are m/s / 0.51444 (knots). Nothing throws on weak data: what is
// missing shows as a warning, an empty list, a null or a boat whose course is incomplete.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/course/course_shapes.h"
#include "engine/course/fleet_clean.h"
#include "engine/course/fleet_zones.h"

namespace selvane::course::fleet {

// A waypoint's race stage, as the page codes its `state` text for the engine.
enum class StageCode : std::uint8_t { Other = 0, Racing = 1, Finishing = 2, Finished = 3, Starting = 4 };

// One track of the race as the playback service holds it; the columns are the track's own (missing values NaN).
struct FleetTrack {
  std::string id;                   // device id
  std::optional<std::string> sail;  // `sailNum`
  bool isMark = false, isRC = false, deleted = false;
  std::string semanticRole;
  std::span<const double> ts, lat, lon, sog, cog;  // sog and cog may be empty
  std::span<const std::uint8_t> stage;             // StageCode per fix; may be empty
  // Position of the track when all tracks are sorted by sail label in the page's locale order; -1 when the caller
  // has none, and the engine orders the labels itself (case-folded, then lower case first).
  int sailRank = -1;
};

inline constexpr double kPassNearM = 60;
inline constexpr double kPassFarM = 120;
inline constexpr double kLegGapSec = 20;
inline constexpr double kMsPerKnot = 0.51444;
// A boat's start is its first crossing of the start line within this long after the gun (ms).
inline constexpr double kStartCrossingMs = 300000;

struct LegStat {
  int n = 0;
  double ts0 = 0, ts1 = 0;
  double distM = 0;      // whole metres
  double madeGoodM = 0;  // whole metres
  double elapsedSec = 0;  // whole seconds
  std::optional<double> vmgKn;
  bool measured = true;
};

struct EngineBoatLegs {
  std::string id;
  std::optional<std::string> sail;
  std::optional<double> coveragePct, longestGapSec;
  std::vector<LegStat> legs;
  std::optional<double> finishTs;
  double totalDistM = 0;
  std::optional<double> totalTimeSec, overallVmgKn;
};

struct EngineMark {
  std::string name;
  double lat = 0, lon = 0;
  double confidence = 0;
  int boatsAgreeing = 0;
  bool predicted = false;
  std::optional<double> bearing, distanceM;  // from the start-line midpoint, whole degrees and metres
};

struct EngineDoc {
  RaceFacts facts;
  GunEstimate gun;
  std::vector<WindAxis> wind;  // deg in whole degrees
  std::vector<EngineMark> marks;
  CourseFit course;
  std::vector<EngineBoatLegs> boats;
  std::vector<std::string> warnings;
  // What the stages found, kept for inspection.
  std::optional<CleanSummary> cleaned;
  std::vector<EngineZone> zones;
  std::vector<EngineVisit> visits;
  std::vector<NamedMark> namedMarks;
};

struct ViewMark {
  std::string name;
  double lat = 0, lon = 0;
  std::optional<double> bearing, distanceM;
  double confidence = 0;
  int boatsAgreeing = 0;
  std::string provenance;  // "predicted-then-confirmed" or "fleet"
};

struct Winner {
  std::optional<std::string> sail;
  double finishTs = 0;
  double distM = 0;
};

struct EngineView {
  std::vector<ViewMark> marks;
  std::optional<CourseFit> course;
  std::vector<EngineBoatLegs> boats;
  std::optional<Winner> winner;
  std::optional<double> leg1MedianM;
  std::vector<std::string> warnings;
  std::optional<GunEstimate> gun;
  std::vector<WindAxis> wind;
};

struct EngineRun {
  EngineDoc doc;
  EngineView app;
};

inline constexpr std::string_view kNoAxisWarning = "no wind axis — no start line to anchor it";

RaceDoc raceDocFromTracks(std::span<const FleetTrack> tracks, const RaceFacts& facts);
EngineDoc analyseRace(const RaceDoc& doc);
EngineView appView(const EngineDoc* doc);
std::vector<EngineBoatLegs> boatLegs(std::span<const NamedMark> marks, const RaceDoc& cleaned, const GunEstimate& gun,
                                     const CourseFit& course);
EngineRun runCourseEngineV2(std::span<const FleetTrack> tracks, const RaceFacts& facts);

LegStat legStat(std::span<const EngineFix> fixes, int n, double ts0, std::optional<geo::LatLon> pos0, double ts1);
double distanceInWindow(std::span<const EngineFix> fixes, double from, double to);
std::optional<geo::LatLon> interpolatePosition(std::span<const EngineFix> fixes, double ts);
std::optional<double> markPassTs(std::span<const EngineFix> fixes, geo::LatLon mark, double from,
                                 std::optional<double> to);
double lineSide(geo::LatLon a, geo::LatLon b, geo::LatLon p);
// The first crossing of the line between its ends a and b: the time of the first fix on the far side.
std::optional<double> lineCrossTs(std::span<const EngineFix> fixes, geo::LatLon a, geo::LatLon b, double from,
                                  std::optional<double> to);
bool hasGapInWindow(std::span<const EngineFix> fixes, double from, double to);
// When a boat finished, from its race stages: its last crossing of the finish line between its first "finishing"
// fix and its first "finished" fix, else that "finished" fix; none for a boat whose rows never say "finished".
std::optional<double> boatFinishTs(const EngineBoat& boat, const std::optional<Line>& finishLine);
// The document with every boat's fixes before its start (its first crossing of the start line within 5 minutes of
// the gun) and after its finish left out: the turns the zones and the axis look at.
RaceDoc racingPart(const RaceDoc& cleaned, const GunEstimate& gun);

}  // namespace selvane::course::fleet
