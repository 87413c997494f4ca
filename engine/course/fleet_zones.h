// The fleet-derived course engine, second stage: rounding zones and mark names.
//
// A rounding zone is a place where a good share of the fleet turned (a turn cluster with at least the larger of
// 5 boats and a quarter of the fleet); its visits are the passes of the fleet there. The zones
// are named as marks by where they lie against the start line and the wind axis, and only where the catalogue's
// geometry puts such a mark: Mark 1 farthest upwind (its `up` is the length of leg 1, L), Mark 1a beside Mark 1 and
// turned by half the fleet, the leeward gate on the axis just above the line, the outer gate at the bottom of the run
// from Mark 2, well off the axis, and, only with both gates, a Mark 2 predicted from the catalogue's geometry, kept
// when half the fleet is seen turning there and placed where the boats bore away round it. Boats come to the outer
// gate from Mark 1 by way of Mark 2: each pass of the fleet there follows one at Mark 1 rather than at the leeward
// gate, and one at Mark 2 rather than at either; else neither is named. A zone anywhere else (a cluster of tacks on a
// layline) names no mark. A zone's offset is found from the boats that turned twice, the second time a short reach
// beside the first: inside the zone, just outside it, or in one run of bends split at the straight reach between its
// two turns; the second a reach from the boat's own first turn, not from the zone's centre (the layline tacks below the
// mark pull it off the mark), and before the boat's last leg. Which way a boat turned is measured over each turn on its
// own: Mark 1 and its offset together turn it by more than half a turn. The layline tacks just below the offset can
// form a zone beside its turns; only a zone the fleet turned at next (or one not below them) takes the offset's turns
// from Mark 1's zone. A mark moved during the race, or rounded on a wide arc, can be two zones less than a cluster's
// reach apart: they share one offset. A zone beside Mark 1 that the fleet never rounded in one pass with it is Mark 1
// moved between laps, not its offset.
//
// Line ends are no marks, but a windward finish may be laid just below Mark 1, its pin within reach of it: by a finish
// line's end, the zone high up the course that the most boats turned at before their last leg is still Mark 1. When
// the rows carry stages, the last leg (from a boat's "finishing" stage on) rounds no mark: a zone fewer than a zone's
// boats turned at before it names none, a pass made mostly by boats on it is no visit, and a zone paired as the offset
// of one that names no mark is a zone of its own.
//
// Where the evidence for a mark is weak the fit says so (fleet_legs.h applies it): an offset perhaps missed (boats that
// turned twice at Mark 1, or the fleet reaching off it square to the wind), Mark 1 perhaps named at its offset (nearly
// the whole fleet reaching onto it, or as many boats as make a zone turning twice at a zone beside it, the second
// time towards it), Mark 1 perhaps layline tacks below a mark that made no zone (half the fleet sailing well above
// it), a named offset that few boats reached off Mark 1 to or onto, or that the scan paired with no mark (a foiler's
// arc over the top), and, with no outer gate, half the fleet seen at Mark 2 (a trapezoid whose gate made no zone). Of
// the zones beside Mark 1, the one the scan paired as its offset is Mark 1a before any other.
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
  std::optional<int> offsetOf;  // split off a zone as the offset its boats turned at next: that zone's id
  // High up the course: the boats that turned in it and then a short reach beside it, as at a mark and its offset.
  int offsetTurners = 0;
};

struct EngineVisit {
  int zoneId = 0;
  double ts0 = 0, ts1 = 0;  // the first and the last turn of the visit (ms)
  double midTs = 0;         // the upper median time of its turns (ms); the classifier orders the visits by it
  int boats = 0;            // distinct boats that turned in it
};

struct VisitPeak {
  double ts0 = 0, ts1 = 0;  // the first and the last turn of the visit (ms)
  double midTs = 0;         // the upper median time of its turns (ms): when the fleet was there
  int n = 0;                // turn points
  int boats = 0;            // distinct boats
};

struct NamedMark {
  std::string name;
  double lat = 0, lon = 0;
  double confidence = 0;  // 0..1
  int boatsAgreeing = 0;
  std::optional<int> zoneId;      // zone marks
  bool predicted = false;         // Mark 2 only
  std::optional<double> visitTs;  // Mark 2 only: median time of the turning fixes seen there (ms)
  std::vector<double> passTs;     // Mark 2 only: each pass of the fleet through it with enough boats (ms)
  // Mark 1 only: the other zones within a cluster's reach of it that name no mark of their own (the other half of a
  // fast boat's arc over the top, or the mark's place in another lap). Their passes are passes of Mark 1.
  std::vector<int> sameMarkZones;
  // Mark 1 only: no Mark 1a was named, but a zone where an offset lies (beside Mark 1, at least a cluster's reach
  // from it) was turned at by enough boats for a zone and fewer than half the fleet, as many boats turned at Mark 1
  // and then a short reach beside it, or a zone within that reach was paired as an offset: an offset that may have
  // been missed. Or most of the fleet reached off Mark 1 as to an offset (reachesOffMark), none named, or reached
  // onto it as onto an offset, or as many boats as make a zone turned at a zone a short reach beside it and then
  // towards it: Mark 1 named at its offset. Or half the fleet sailed well above it (fleetAbove), offset named or not.
  bool offsetInDoubt = false;
  // Mark 1 only: the boats that passed it before their last leg, and those of them that sailed off it on a straight
  // reach roughly square to the wind (reachesOffMark), as to an offset.
  int passedBoats = 0, reachedBoats = 0;
  // ... and those that came to it on such a reach, as to an offset from its mark (reachesOffMark with `into`).
  int reachedIntoBoats = 0;
  // Mark 1 only: the boats that sailed well above it before their last leg. Half the fleet or more rounded a mark
  // higher up that made no zone (its turns too gentle): this zone is layline tacks below it, and the offset, as
  // gentle, may be missed with it (offsetInDoubt).
  int fleetAbove = 0;
  // Mark 1 only: no outer gate was named, but half the fleet was seen at Mark 2 (predictMark2): a trapezoid's gate
  // may have been missed.
  bool outerGateInDoubt = false;
  // Mark 1a only: fewer boats than kWeakReachShare of the fleet reached off Mark 1 or onto the offset, or the scan
  // paired the zone with no mark: the two halves of a foiler's wide arc over the top rather than a mark and its
  // offset, perhaps.
  bool inDoubt = false;
};

struct Mark2Probe {
  int passing = 0;  // boats with a fix inside the probe circle
  int turning = 0;  // boats turning inside it
  std::optional<geo::LatLon> medianPos;
  std::optional<double> medianTs;
  std::vector<TurnPoint> inside;  // the fixes inside the probe circle, with the index of their boat
  std::vector<TurnPoint> apexes;  // per pass of a boat through the circle, the apex of its bear-away (bearAwayApex)
};

struct ZoneScan {
  std::vector<EngineZone> zones;
  std::vector<EngineVisit> visits;
};

// A zone needs the larger of 5 boats and this share of the fleet (rounded up).
inline constexpr int kZoneMinBoats = 5;
inline constexpr double kZoneFleetFraction = 0.25;
inline constexpr double kVisitBucketMs = 60000;
// Turns in a zone more than 5 minutes apart belong to different visits (passes of the fleet, one a lap); a visit needs
// as many boats as a zone. Counting turns a minute against the busiest minute of the race loses the later laps of a
// fleet that has spread out, and minutes of two marks a short reach apart interleave.
inline constexpr double kVisitGapMs = 300000;
// A boat turning in a zone again more than 2 minutes after its last turn there has come back: a new visit.
inline constexpr double kVisitReturnMs = 120000;
// A boat's bends inside a zone less than 5 s apart are one bend, unless it sailed 25 m or more between two of them: a
// fast boat reaches from Mark 1 to its offset in a few seconds. Its next bend, begun within 90 s of the end of one
// and at least 25 m from it, beside it (more than twice as far across the wind as along it: the last tack onto a
// layline lies at the close-hauled angle below the mark, about 45 degrees off the wind) and not above it (rising by no
// more than a quarter of the way across: the two bends' middles are measured on arcs of their own), is a rounding of
// the next mark: the offset.
inline constexpr double kTurnRunGapMs = 5000;
inline constexpr double kOffsetTurnGapMs = 90000;
inline constexpr double kOffsetMinApartM = 25;
inline constexpr double kOffsetRiseFraction = 0.25;
inline constexpr double kOffsetBesideRatio = 2;
// A keelboat or a dinghy reaches from Mark 1 to its offset (50-100 m) in 15-25 s, inside its 40 m bend baseline of
// both turns: its bends there are one run. Two sharp turns in it (over 30 degrees between the fixes 15 m behind and
// ahead; bearing away onto the reach turns by 50-60) with a straight stretch of 25 m or more between them (its halves
// within 10 degrees of each other) are two turns.
inline constexpr double kReachEndTurnDeg = 30;
// A boat that lost more than this share of its speed (its slowest against its fastest in the 10 s before) through a
// turn tacked there: the turns that most boats of a zone tacked through, a short reach from the mark they then rounded,
// are no mark and its offset.
inline constexpr double kTackSpeedLoss = 0.5;
inline constexpr double kTurnEntryMs = 10000;
inline constexpr double kReachStraightDeg = 10;
// Two zones nearer than this, the second where an offset lies from the first and turned at by enough boats within
// 90 s after the first: the second is the first's offset (metres).
inline constexpr double kOffsetPairMaxM = 160;
// ... more across the wind from the first than down from it: a wide arc over the top pulls Mark 1's zone up, and the
// layline tacks just below the offset pull the offset's down, so two such zones' centres lie less squarely beside each
// other than one boat's two turns do: each boat counted must have turned at the two squarely beside each other. Two
// zones within a cluster's reach may be the two halves of a fast boat's wide arc over the top, bent at either side of
// its top: there a boat counts only where it reached off (kOffsetMinApartM or more) from the top of its way to its
// second turn, and two such zones that enough boats bent at one after the other without that reach are one zone.
inline constexpr double kOffsetPairBesideRatio = 1.5;
// Only a zone more than this share of the farthest zone's distance up the wind axis may be split into a mark and its
// offset, or be another zone's offset: the offset lies just below Mark 1, far from the leeward gate.
inline constexpr double kOffsetUpperFraction = 0.5;
// Zones nearer than this to an end of the start line or of the finish line (the committee boat, the pin) are not
// marks, save Mark 1 by a windward finish; a predicted Mark 2 must lie this far from every named mark (metres).
inline constexpr double kMarkClearM = 80;
// ... and, for a line end, nearer than this to the line through its ends (metres).
inline constexpr double kLineEndOffM = 40;
// Mark 1a within, a gate "on the axis" within, and the Mark 2 probe radius: this fraction of leg 1.
inline constexpr double kLeg1NearFraction = 0.1;
inline constexpr double kHalfFleet = 0.5;
// Where a gate may lie, in shares of leg 1 (L) along and across the wind axis from the start-line midpoint: the
// leeward gate on the axis (within 0.1 L) and below 0.25 L; the outer gate within 0.2 L of Mark 2's distance off the
// axis and below 0.35 L (the bottom of the run from Mark 2; a cluster of tacks on a layline that far off the axis lies
// higher up); both no more than 0.1 L below the start line; of several places for a gate, the one the most
// boats turned at. The offset, Mark 1a, lies beside Mark 1, more than twice as far across the wind from it as down.
inline constexpr double kLeewardGateMaxUpFraction = 0.25;
inline constexpr double kOuterGateAcrossSlackFraction = 0.2;
inline constexpr double kOuterGateMaxUpFraction = 0.35;
inline constexpr double kGateUpSlackFraction = 0.1;
inline constexpr double kMark2MinRadiusM = 60;
inline constexpr int kMark2TurnFixes = 10;
// ... and at least this far back and ahead in time (ms).
inline constexpr double kMark2TurnSpanMs = 10000;
inline constexpr double kMark2TurnDeg = 40;
// Mark 2 stands at the median apex of the boats' bear-away there: on each pass of a boat through the probe, its first
// bend (its course changing by more than 15 degrees, half a foiler's bear-away there, between the fixes 25 m behind
// and ahead, a baseline longer than a foiler's step at 1 Hz), at the fix farthest out from the line across the bend.
// A boat reaches there straight from Mark 1 and rounds close outside the mark; a foiler bears away from the reach (110
// degrees off the wind) onto its run (140 degrees off) by less than the turn angle, and its gybes on the run below,
// which turn more, come after.
inline constexpr double kMark2BendBaselineM = 25;
inline constexpr double kMark2BendDeg = 15;

// A boat bound for an offset sails from Mark 1 on a short reach roughly square to the wind; one bound for the run bears
// away round the mark in one arc. Over the next 300 m of track from its closest fix to the mark (on each pass within
// 80 m of it), taken in steps of at least 15 m (longer than the GPS scatter): a reach is a run of steps each between
// 60 and 125 degrees off the wind to the side the fleet turned towards, turning by no more than 25 degrees over them
// all, spanning at least 50 m and ending within those 300 m (the leg to a reaching mark runs on). A foiler's arc turns
// by 30 degrees a step.
inline constexpr double kReachLookM = 300;
inline constexpr double kReachStepM = 15;
inline constexpr double kReachMinOffWindDeg = 60;
inline constexpr double kReachMaxOffWindDeg = 125;
inline constexpr double kReachSpanDeg = 25;
inline constexpr double kReachMinM = 50;
// Most boats (this share of those that passed Mark 1) reaching off it put a missing offset in doubt; nearly all
// (this share) reaching onto it, as onto an offset from its mark, put Mark 1 in doubt: a foiler looping wide over the
// top comes to one half of its arc from the top of its way on a short reach too, but not every boat does.
inline constexpr double kReachedOffsetShare = 0.7;
inline constexpr double kReachedIntoShare = 0.9;
// A named offset is weak where fewer than this share of the fleet reached off Mark 1 or onto the offset (a keelboat's
// reach in 5 m receiver noise often shows at one end of it only).
inline constexpr double kWeakReachShare = 0.4;
struct ReachEvidence {
  int passed = 0;   // boats with a fix within 80 m of the mark before their last leg
  int reached = 0;  // ... and a reach off it on some pass
  std::vector<bool> reachedBy;  // per boat of the document: whether it is one of those
};
// With `into`: the reach up to the boat's closest fix, as from Mark 1 onto its offset. A Mark 1 that most of the fleet
// came to on such a reach may be the offset, the mark itself missed.
ReachEvidence reachesOffMark(const RaceDoc& cleaned, geo::LatLon mark, double axisDeg, double from, int side,
                             bool into = false);

// The visits of a zone: its turn points (those less than 80 m from its centre) in time order, cut where one follows
// the one before by more than kVisitGapMs. Each visit's midTs is the upper median of its turns' times, or with
// boatsFirst of each boat's first turn in it.
std::vector<VisitPeak> zoneVisitPeaks(std::span<const TurnPoint> points, const EngineZone& zone,
                                      bool boatsFirst = false);
ZoneScan roundingZonesV2(const RaceDoc& cleaned, const GunEstimate& gun);
// The same from turn points already found over the zone window. With the wind axis, a zone in which enough boats
// turned twice, the second time a short reach away beside the first (Mark 1, then its offset), is split in two.
ZoneScan roundingZonesOf(const RaceDoc& cleaned, std::span<const TurnPoint> points,
                         std::optional<double> axisDeg = std::nullopt);
// The turn window of the zones: from the gun (0 without one) to the document's end.
std::vector<TurnPoint> zoneTurnPoints(const RaceDoc& cleaned, const GunEstimate& gun);

// The visits are the zones' (roundingZonesOf): an outer gate is named only where the fleet came to it from Mark 1.
// With the turn points the zones were formed from (zoneTurnPoints), they are not looked for again.
std::vector<NamedMark> nameMarks(std::span<const EngineZone> zones, std::span<const EngineVisit> visits,
                                 const RaceDoc& cleaned, const WindAxis& axis, const GunEstimate& gun,
                                 std::optional<std::span<const TurnPoint>> points = std::nullopt);
std::optional<NamedMark> predictMark2(std::span<const NamedMark> marks, const RaceDoc& cleaned, const WindAxis& axis,
                                      const GunEstimate& gun, double leg1M);
Mark2Probe probeMark2(const RaceDoc& cleaned, geo::LatLon probe, double from, std::optional<double> to,
                      double radiusM);

}  // namespace selvane::course::fleet
