// The fleet-derived course engine, first stage: the race document, track cleaning, the gun and the wind axis.
//
// The engine works out a race's course from the competitors' tracks alone, given the start and finish lines. It is a
// chain of pure functions over one record, the race document (`RaceDoc`): clean the tracks (drop spikes, measure
// coverage), find the gun (the race-stage time, checked against the moment the fleet leaves the start line), find the
// wind axis (the bearing from the start-line midpoint to the place where most boats turned far upwind). Later stages:
// fleet_zones.h (rounding zones, mark names), course_shapes.h (classifier), fleet_legs.h (legs, the view).
//
// Units: positions in degrees, distances in metres (great circle on a sphere of 6371000 m), bearings in degrees
// clockwise from true north in [0, 360), times in ms since the epoch, speeds in knots (m/s x 1.943844). Every position
// in a document is finite. Nothing here throws on weak data: an absence shows as an empty result or in a `how` text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/core/geodesy.h"

namespace selvane::course::fleet {

inline constexpr double kKnotsPerMs = 1.943844;

struct EngineFix {
  double ts = 0;   // (ms)
  double lat = 0;  // (degrees)
  double lon = 0;
  double sog = 0;  // (knots) NaN when missing
  double cog = 0;  // (degrees) NaN when missing
};

struct EngineBoat {
  std::string id;                   // device id
  std::optional<std::string> sail;  // sail label
  std::vector<EngineFix> fixes;     // time order, at least two
  std::optional<double> coveragePct, longestGapSec;  // filled by cleanTracks
  // The first fixes it sent in the "finishing" and "finished" stages (ms), when its rows carry stages: what it sails
  // after its finish is drift, not racing.
  std::optional<double> finishingTs, finishedTs;
};

struct Line {
  geo::LatLon a, b;  // start line: a = committee-boat end, b = pin end
};

struct RaceFacts {
  std::optional<Line> startLine, finishLine;
  std::optional<std::string> division;
  std::optional<int> raceNumber;  // from 1
};

struct RaceStage {
  std::optional<double> gunTs;  // the start of the last start sequence the boats' stages show (core::StartSequence)
  std::optional<double> endTs;  // end of racing, the end of every search window (ms)
};

struct CleanSummary {
  int rejected = 0;        // fixes removed over all boats
  double p99Kt = 0;        // the fleet's 99th-percentile segment speed (knots)
  double thresholdKt = 0;  // spike threshold used (knots)
};

struct RaceDoc {
  std::string source = "dorozuded";
  RaceFacts facts;
  RaceStage raceStage;
  std::vector<EngineBoat> boats;      // competitors, sorted by sail label
  std::optional<CleanSummary> cleaned;  // set by cleanTracks
};

struct GunEstimate {
  std::optional<double> ts;
  std::string how;
  double confidence = 0;  // 1, 0.9, 0.5 or 0
};

struct TurnPoint {
  double lat = 0, lon = 0, ts = 0;
  int boat = 0;  // index of the boat in the document
};

struct TurnCluster {
  geo::LatLon center;
  double sumLat = 0, sumLon = 0;
  int n = 0;
  std::vector<int> boats;  // distinct boat indexes, in order of first appearance
  int boatCount = 0;
  double ts0 = 0, ts1 = 0;
};

struct WindAxis {
  double fromTs = 0;           // the gun
  std::optional<double> toTs;  // none: the axis holds to the end
  double deg = 0;              // direction the wind blows from (degrees)
  std::string how;
};

struct AxisOffsets {
  double up = 0;      // (metres) along the axis
  double across = 0;  // (metres) positive clockwise of the axis
};

// Spike threshold: the larger of this and 3 x the fleet's 99th-percentile segment speed (knots).
inline constexpr double kSpikeFloorKn = 25;
inline constexpr double kSpikeP99Factor = 3;
// A time step longer than this counts as missing coverage (seconds).
inline constexpr double kCoverageGapSec = 20;
// The pack/leave series: 10 s buckets, a 6-bucket upper-median smoothing, packing below half a line length, the
// tightest pack searched over 20 buckets, leaving at half a line length above it.
inline constexpr double kPackBucketMs = 10000;
inline constexpr int kPackSmoothing = 6;
inline constexpr double kPackFraction = 0.5;
inline constexpr int kTightestSearch = 20;
inline constexpr double kLeaveFraction = 0.5;
// The stage gun and the pack/leave time agree when closer than this (ms).
inline constexpr double kGunAgreeMs = 300000;
// Turn points: a boat must have moved 15 m before and after the fix (looking at most 120 fixes each way) and turned
// by more than 60 degrees.
inline constexpr double kTurnBaselineM = 15;
inline constexpr int kTurnBaselineSteps = 120;
inline constexpr double kTurnAngleDeg = 60;
// A rounding sailed on a wider arc (boats round 10-40 m off a mark, wider as they go faster) turns by less than that
// over 15 m: a fix is also a turn point when it turns by more than 60 degrees between the fixes 40 m and 8 s behind
// and ahead of it (looking at most 60 s each way). 40 m is 10-15 s of a keelboat's or a dinghy's rounding, but under
// 3 s of a foiler's at 25-45 kn, too short to see the whole of a turn it sails on an arc of 40 m and more: at Mark 1
// and its offset it bends twice in a few seconds, by 40-60 degrees each time.
inline constexpr double kTurnWideBaselineM = 40;
inline constexpr double kTurnWideSpanMs = 60000;
inline constexpr double kTurnWideMinMs = 8000;
inline constexpr double kTurnClusterM = 80;
// A bend: a fix where a boat's course changes by more than 30 degrees between the fixes 40 m behind and ahead of it.
// Rounding Mark 1 and then its offset a short reach away turns a boat in two bends of about 50 degrees each, neither
// a turn point.
inline constexpr double kBendAngleDeg = 30;
inline constexpr int kWindwardMinBoats = 5;
inline constexpr double kWindwardFarFraction = 0.3;
// Every course's first leg is the beat to Mark 1, so of the places nearly as many boats turned at and nearly as far
// from the line (a trapezoid's reaching mark or outer gate, rounded every lap as often as Mark 1), the windward one is
// where the fleet turned first. Tacks on the first beat come sooner, but lie well below the busiest place.
inline constexpr double kWindwardRivalFraction = 0.8;
// Layline tacks part way up a beat can be turned at by more boats than Mark 1, whose rounding splits over its arc and
// offset, but they lie well below it: only places at 0.8 of the distance of the farthest place turned at by half as
// many boats as the busiest are the course's upper marks.
inline constexpr double kWindwardUpperFraction = 0.5;

geo::LatLon midpoint(geo::LatLon a, geo::LatLon b);
AxisOffsets axisOffsets(geo::LatLon origin, double axisDeg, geo::LatLon p);
// Knots, or none when the time step is not positive.
std::optional<double> segmentSpeedKn(const EngineFix& a, const EngineFix& b);

struct SpikeResult {
  std::vector<EngineFix> fixes;
  int rejected = 0;
};
SpikeResult dropSpikes(std::span<const EngineFix> fixes, double thresholdKn);

struct Coverage {
  std::optional<double> coveragePct, longestGapSec;
};
Coverage trackCoverage(std::span<const EngineFix> fixes);
RaceDoc cleanTracks(const RaceDoc& doc);

// The pack/leave series, exposed for inspection: bucket numbers counted from `origin` and their smoothed distances
// from the start line (metres).
struct PackSeries {
  double origin = 0;
  double lineLengthM = 0;
  std::vector<std::int64_t> buckets;
  std::vector<double> smoothed;
};
std::optional<PackSeries> packSeries(const RaceDoc& doc);
// The time the fleet left the start line after packing on it, from a series; with fromTs, its first pack from then on.
std::optional<double> packLeaveFromSeries(const PackSeries& s, std::optional<double> fromTs = std::nullopt);
std::optional<double> packLeaveTs(const RaceDoc& doc);
GunEstimate findGun(const RaceDoc& doc);

// Turn points of every boat over fixes with from <= ts <= to.
std::vector<TurnPoint> turnPoints(const RaceDoc& doc, double from, std::optional<double> to = std::nullopt);
// Bends of every boat over all its fixes (as turn points).
std::vector<TurnPoint> bendPoints(const RaceDoc& doc);
std::vector<TurnCluster> clusterTurnPoints(std::span<const TurnPoint> points, double radiusM = kTurnClusterM);
std::optional<TurnCluster> windwardCluster(const RaceDoc& doc, double gunTs, geo::LatLon mid);
// The same from turn points already found over [gun, endTs].
std::optional<TurnCluster> windwardClusterOf(std::span<const TurnPoint> points, geo::LatLon mid);
std::vector<WindAxis> windAxis(const RaceDoc& doc, const GunEstimate& gun);
std::vector<WindAxis> windAxisOf(const RaceDoc& doc, const GunEstimate& gun, std::span<const TurnPoint> points);

// Text of a time as whole milliseconds; of a figure to `decimals` places as toFixed writes it.
std::string msText(double ts);
std::string fixedText(double x, int decimals);

}  // namespace selvane::course::fleet
