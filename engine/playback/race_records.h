// Records of one race build: what the page hands the engine (the race's rows as columns, the race record, the
// course schema, the user's overrides and the stored course) and what it gets back (the tracks with their leg states
// and results, the service's working values, and the ordered list of effects the page applies to its state, course
// store and console).
//
// Vocabulary: a device id is the tracker's serial as text, or a "manual_" key for a mark placed by hand. A "boat" is a
// track that is neither a mark nor a committee boat. Times are ms since the epoch; NaN means "no value" wherever a
// field is a plain double. Maps that the page holds as JavaScript objects arrive as vectors in the object's key order.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/missing.h"
#include "engine/course/course_walk.h"
#include "engine/course/zones.h"


namespace selvane::playback {

using core::kNaN;
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- Input -------------------------------------------------------------------------------------------------------

// One numeric telemetry column: a value per row, NaN where the cell is not a number. Absent when the rows lack it.
struct NumberColumn {
  bool present = false;
  std::vector<double> values;
};

// One text telemetry column as a dictionary: a code per row into `values`, -1 where the cell is empty or missing.
struct TextColumn {
  bool present = false;
  std::vector<int32_t> codes;
  std::vector<std::string> values;

  const std::string& at(std::size_t row) const;  // "" for -1
};

// The columns of the race's rows that the build reads, found by name. `state` is the older name of `race_stage`.
struct RowColumns {
  std::size_t rows = 0;
  NumberColumn ts, latitude, longitude, sog, heading, pitch, roll, status;
  TextColumn sn, sail_number, role, race_stage, state;
};

struct RaceRecord {
  double begin = kNaN;  // recording begins (ms), NaN when null
  double start = kNaN;  // official start (ms), NaN when null
  double end = kNaN;    // end of the race (ms), NaN when null
  std::string raceNumberText = "null";  // race_number as the page writes it into text
};

struct SessionWindow {
  double start = kNaN;
  double stop = kNaN;
};

struct SchemaMark {
  std::string sn;  // empty when the mark has no serial
  std::string achievementType;
  double markIndex = kNaN;  // NaN when missing
};

struct RoleEntry {
  std::string sn;
  std::string role;
  std::optional<std::string> sail;
};

struct MarkOverride {  // the fleet panel's mark menu
  std::string id;
  std::string action;  // "set_mark", "set_competitor" or "hide"
  std::optional<std::string> label;
};

struct MarkPosOverride {  // a position placed by hand
  std::string key;
  double lat = kNaN;
  double lon = kNaN;
  std::optional<std::string> label;
  std::optional<std::string> semanticRole;
};

struct ManualOverride {  // a device relabelled, reclassified or hidden by hand
  std::string key;
  std::optional<std::string> sailNum;
  std::optional<std::string> semanticRole;
  bool deleted = false;
};

struct FrozenPosition {
  std::string key;  // device id or alias
  double lat = kNaN;
  double lon = kNaN;
  std::string sail;
  std::string sn;  // the device id (written as a number when numeric)
};

struct CoursePosition {
  std::string key;
  double lat = kNaN;
  double lon = kNaN;
  std::optional<std::string> role;
  std::optional<std::string> sail;
};

struct CourseRecord {
  std::string source = "auto";  // "auto" or "verified"
  std::vector<CoursePosition> positions;
};

struct FedDevices;  // row_feed.h

struct RaceBuildInput {
  int raceIndex = 0;
  std::string eventId;
  RaceRecord race;
  RowColumns rows;
  std::optional<SessionWindow> sessionWindow;  // the state's, else the race's stored window
  bool hasCourse = false;                      // the state `course` holds a schema with marks
  std::vector<SchemaMark> schemaMarks;
  std::vector<RoleEntry> roleMap;
  std::vector<MarkOverride> markOverrides;
  std::vector<MarkPosOverride> markPosOverrides;
  std::vector<ManualOverride> manualOverrides;
  std::vector<FrozenPosition> frozenCoursePositions;
  std::optional<std::string> courseLetter;
  std::optional<CourseRecord> courseRecord;  // the race's record in the course store
  bool overridesFromLegacyKey = false;       // stored overrides came from the key without division
  bool courseFromLegacyKey = false;          // the course record came from the legacy course key
  bool deviceSession = false;                // the event was made from device session files (the page decides)
  std::vector<double> raceStarts;            // stored race starts of the event (ms)
  // The rows' fixes gathered by device as the rows were fed (row_feed.h), for exactly `rows`; null to gather them
  // here. The build takes the fixes over.
  std::shared_ptr<FedDevices> fed;
};

// ---- Output ------------------------------------------------------------------------------------------------------

// A track's fixes, one column per field. heel/trim/status/cog/sog are NaN where a fix has none.
struct Fixes {
  std::vector<double> ts, lat, lon, cog, sog, heel, trim, status, leg;
  std::vector<int32_t> stage;  // code into RaceBuildResult::stages

  std::size_t size() const { return ts.size(); }
  void reserve(std::size_t n);
  void push(double t, double la, double lo, double c, double s, double he, double tr, double st, int32_t stg);
};

struct UnmeasuredLeg {
  int leg = 0;  // 1 or 3
  double gapSec = 0;
  double atTs = 0;
  double mBeyond = 0;
};

struct LegWindow {
  int leg = 0;  // from 1
  double start = kNaN;
  double end = kNaN;  // NaN while open
  bool fromWalk = false;
  double sourceLeg = kNaN;  // ladder form
  std::string name;         // walk form
  bool witnessed = true;
};

struct LegDebriefRow {
  int leg = 0;
  std::string name;
  double sourceLeg = kNaN;  // NaN = null
  std::string time, dist, vmg, delta;
  bool witnessed = true;
};

// A leg of the boat's walk along the ordered course.
struct WalkWindow {
  double start = kNaN;
  double end = kNaN;  // NaN for the open leg
  std::string from, to;
  bool witnessed = true;
};

// A leg the ladder began where the boat passed a mark inside a gap in its fixes: the first fix of the leg, its state,
// and when the boat passed the mark, between that fix and the one before.
struct LegPass {
  std::size_t at = 0;
  double leg = 0;
  double ts = kNaN;
};

struct Crossing {
  double ts = 0, lat = 0, lon = 0;
  bool betweenEnds = true;  // it passed between the line's ends, not across the line's extension
};

struct Track {
  std::string id;
  std::string sailNum;
  std::string color;
  bool isMark = false;
  bool isRC = false;
  std::string semanticRole;
  std::optional<std::string> markSource;
  Fixes fixes;
  bool positionsOnly = false;  // a mark placed by hand: its fixes carry ts, lat and lon only

  // Early start (devices that are neither mark nor committee boat).
  bool isOCS = false;
  double ocsClearTs = kInf;
  double ocsLastFlaggedTs = kNaN;

  // Leg tracking and finishing (every track that is not a mark).
  bool tracked = false;
  std::vector<UnmeasuredLeg> unmeasuredLegs;
  std::vector<LegPass> legPasses;
  std::optional<int> leg2StartSide;
  std::optional<int> finishLineSide;
  double finishTs = kNaN, finishLat = kNaN, finishLon = kNaN;
  double finishDeltaMeters = kNaN, finishDeltaSeconds = kNaN;
  std::optional<course::CourseWalk> courseWalk;
  std::vector<WalkWindow> walkLegs;  // the legs of the boat's course walk, when a course was walked

  // Results (boats).
  bool hasResults = false;
  std::vector<LegWindow> legWindows;
  int legCount = 0;
  std::vector<double> legDistMeters;      // index k-1 for leg k
  double totalDistMeters = 0;
  std::vector<double> legVmg;             // knots
  std::vector<double> legMadeGoodMeters;  // NaN where the leg had no valid window
  double overallVmg = 0;
  double mVmg = 0;
  std::vector<LegDebriefRow> legDebrief;
  double coveragePct = kNaN;  // NaN = null
  double longestGapSec = kNaN;
  bool hasRank = false;
  bool isDNF = false;
  int finishRank = 0;

  // Working values of the build.
  double finishingTs = kNaN;
  double finishedTs = kNaN;
  std::vector<Crossing> crossings;
};

struct Position {
  double lat = kNaN;
  double lon = kNaN;
};

struct Milestone {
  std::string name;
  double ts = 0;
  std::string kind;  // "", "session" or "startline"
};

struct LegCountInfo {
  int legs = 0;
  std::vector<int> sourceLegs;
  int fleetSize = 0;
  int need = 1;
  std::vector<int> boatsPerLeg;
  bool assumed = false;
  std::string note;
};

// What the page does with the build's result, in order. State values are read from the result's fields named by
// `key`; the course-store effects carry their arguments.
enum class EffectKind {
  Log,                    // console.log(text)
  Warn,                   // console.warn(text)
  State,                  // state.set(key, result's value for key)
  RemoveRole,             // delete the role map's entry for sn
  ClearRoleFromAllRaces,  // course store: clearRoleFromAllRaces(sn, role)
  SaveRoles,              // course store: saveRoles()
  SetRole,                // course store: setRole(sn, role, sail)
  SetCourse,              // course store: setCourse(race, result.courseRecordPositions, "auto")
  TracksReady,            // the tracks are complete: the page installs them as boatTracks
};

struct Effect {
  EffectKind kind = EffectKind::Log;
  std::string text;  // Log/Warn: the line; State: the key
  std::string sn, role, sail;
};

struct RaceBuildResult {
  bool ok = true;
  std::string error;
  std::vector<std::string> stages;  // texts of Fixes::stage codes
  std::vector<Track> tracks;        // in boatTracks order
  std::vector<Effect> effects;

  // State values (written through State effects).
  double minTs = kNaN, maxTs = kNaN;
  double effStart = kNaN, effEnd = kNaN;
  std::optional<SessionWindow> sessionWindow;
  double gunTs = kNaN;
  double currentTs = kNaN;
  double startLineLength = kNaN;
  double maxPlausibleLine = kNaN;
  std::vector<MarkPosOverride> markPosOverrides;  // after the screening of old saves
  std::vector<Milestone> milestones;
  std::vector<FrozenPosition> frozenCoursePositions;
  std::vector<CoursePosition> courseRecordPositions;  // the "auto" course record written by SetCourse

  // Service fields.
  std::string leftGateSn, rightGateSn;         // empty = null
  std::string activeFinSn1, activeFinSn2;      // empty = null
  std::optional<Position> frozenFin1, frozenFin2;
  double fleetFinishTs = kNaN;
  std::optional<Position> finLineFrozen1, finLineFrozen2;
  std::vector<std::pair<std::string, int>> gateOrdinalBySn;  // empty = null
  bool hasGateOrdinals = false;
  std::vector<std::string> screenedAwayKeys;
  std::optional<course::RoundingZoneScan> roundingZones;  // the fleet's own rounding-zone scan of the build
  bool courseWalked = false;
  std::vector<course::CourseMark> courseWalkCourse;
  LegCountInfo legCountInfo;
  bool hasLegCount = false;
};

}  // namespace selvane::playback
