// The regatta generator: a seeded, deterministic simulation of a sailing event as the telemetry service would
// deliver it (racing summary, course definitions, telemetry rows), together with the ground truth that the rows were
// made from (the gun, every boat's roundings and finish, early starters, the wind, the data faults put in).
//
// Vocabulary. The course frame is local and flat: x metres east, y metres north of the event's centre; positions
// become latitude and longitude through the engine's metres-per-degree constant. Bearings and wind directions are
// degrees clockwise from true north in [0, 360); the wind direction is where the wind comes from. Speeds are knots.
// Times are ms since the epoch. "Looking upwind" fixes left and right of the course: port roundings keep the mark on
// the boat's left and turn anticlockwise. A gate's left mark is the one on the left of a boat running down into it.
//
// Same options and seed give byte-identical output: the generator draws from its own random number generator (not
// the standard library's distributions, whose algorithms differ between libraries), one stream per device.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace selvane::regatta {

enum class CourseShape { WindwardLeeward, Trapezoid };
// How fast the fleet sails on the same polar angles: a dinghy about 5 kn, a keelboat about 7 kn, a foiler 25 to 45 kn.
enum class BoatClass { Keelboat, Dinghy, Foiler };

struct Options {
  std::uint64_t seed = 1;
  std::string eventId = "demo";
  std::string eventName;        // empty: made from the first division's name
  int boats = 12;               // competitors in each division (5 to 100)
  int divisions = 1;            // 1 to 4, each on its own course area, starts staggered by 5 minutes
  int races = 1;                // races with telemetry in each division
  double hz = 1;                // competitors' fix rate: 1, 2, 5 or 10 (marks and other boats report at 1 Hz)
  double durationMin = 60;      // recording span of each race, from 4 minutes before the gun (30 to 240)
  CourseShape shape = CourseShape::WindwardLeeward;
  bool ownFinishLine = false;   // false: the boats finish through the start line
  BoatClass boatClass = BoatClass::Keelboat;
  int laps = 0;                 // beats of the course (2 to 5); 0: as many as fit the recording, two on a trapezoid
  std::optional<bool> offsetMark;  // an offset mark after the windward mark; unset: windward-leeward has one
  bool singleLeewardMark = false;  // a single leeward mark rounded to port instead of the leeward gate
  bool windwardFinish = false;  // windward-leeward: the last beat ends at a finish line beside the windward mark
  bool outerLoop = false;       // trapezoid: the outer loop (1, 2, 3s/3p each lap) instead of the inner one
  bool tightRoundings = false;  // most boats round 4 to 12 m off the mark, a few wide (else 12 to 38 m, two at 120 m)
  bool nearGunStarts = false;   // two boats cross the start line within half a second after the gun
  bool preGunCrossings = false; // two boats cross the start line within a second before the gun (over, and return)
  bool gunGap = false;          // one boat's tracker is silent for 12 s around the gun
  bool recall = false;          // a general recall: the fleet starts nine minutes earlier, is recalled, starts again;
                                // the summary's start is the first start (null with nullStartRace)
  bool faults = true;           // data faults, odd labels and the extra devices listed in the header of regatta.cpp
  bool stateColumn = false;     // name the race-stage column "state", as older data does
  bool statusColumn = true;     // false: no "status" column at all
  bool shuffleColumns = false;  // the columns in a random order (readers must find them by name)
  bool alignedTimestamps = false;  // every device reports on whole-period times (no per-device millisecond phase)
  bool emptyRace = false;       // one more race record in the first division, with no telemetry
  bool nullStartRace = false;   // the first division's last race has start null (the gun comes from the stages)
  double lat = 54.43;           // event centre (degrees)
  double lon = 18.68;
  std::int64_t firstGunMs = 1718445840000;  // 2024-06-15 10:04:00 UTC
  // Harder races, all off by default (without them the output is as before):
  std::optional<double> windShiftDeg;  // the persistent shift over the race, degrees (its direction drawn as ever)
  double noiseM = 0;            // a receiver position error of about this many metres, wandering over some 20 fixes
  bool dropouts = false;        // every other competitor loses its fixes twice, for 10 to 40 s each time
  bool penaltyTurns = false;    // two boats each turn a two-turns penalty (720 degrees) early on the first beat
  bool nonStarter = false;      // one boat mills below the line for the whole race and never starts
};

// Named sizes used by tests and benchmarks.
//   S: 10 boats, 1 h, 1 Hz.  M: 50 boats, 1.5 h, 1 Hz (about 300 k rows).  L: 60 boats, 2 h, 5 Hz (about 2 M rows).
//   demo: two divisions (14 and 8 boats), two races each at 1 Hz, with a race without rows, the "make run" event.
// Returns false for an unknown name.
bool applyPreset(const std::string& name, Options& options);

// The scenario matrix: course shapes (windward-leeward with and without offset, leeward gate or single mark, leeward
// or windward finish, 2 and 3 beats; inner and outer trapezoids) x boat classes x fix rates. A cell is named
// "SHAPE/CLASS/RATE", e.g. "LA2/keelboat/1hz", "W3s/foiler/10hz", "OTO2/dinghy/5hz"; the shape codes follow the
// course signals (L, LA, W, WA with the number of beats, "s" for a single leeward mark; OTI/OTO for trapezoids).
// Every cell has tight roundings and near-gun starts, and faults unless options say otherwise. A cell name may be
// followed by start options: "+recall", "+nullstart", "+pregun", "+gungap" (see Options).
std::vector<std::string> matrixShapes();
std::vector<std::string> matrixCells();
// Cells of the grid with start options, measured beside it.
std::vector<std::string> startCells();
// Sets the options of a cell (on top of what the caller set: seed, boats, faults); false for an unknown name.
// "CELL/combined" is the cell with everything at once: a general recall, a 20 degree shift, 5 m receiver noise,
// dropouts, penalty turns and a boat that never starts (on top of the cell's own faults, oscillations and retired boat).
bool applyCell(const std::string& cell, Options& options);
// The combined cells: every three-beat shape, each class, at 1 Hz.
std::vector<std::string> combinedCells();

// A cell of the telemetry that is not a plain number.
enum class Cell : std::uint8_t { Number, Null, EmptyText, NaNText };

// One telemetry row, cells in the fixed layout; writeRow() lays them out in the event's Fields order.
struct Row {
  std::int64_t ts = 0;
  std::uint64_t sn = 0;
  double lat = 0, lon = 0, pitch = 0, roll = 0, heading = 0, sog = 0;
  std::uint16_t label = 0;       // index into Event::labels
  std::uint8_t division = 0;     // index into Event::divisionNames
  std::uint8_t raceNumber = 0, startNumber = 0;
  std::uint8_t stage = 0;        // index into Event::stages
  std::uint8_t role = 0;         // index into Event::roles
  std::int8_t status = -1;       // -1 null, 0, 1 (over the line early)
  Cell latCell = Cell::Number, lonCell = Cell::Number, headingCell = Cell::Number, sogCell = Cell::Number;
};

struct TruthRounding {
  std::uint64_t markSn = 0;
  std::string role;              // "top", "offset", "left_gate", "right_gate", "wing", "mark3p", "mark3s"
  int legIndex = 0;              // 1 = the end of the first leg
  // When it passed the mark: its last crossing, before it turned for the next mark, of the line from the mark square
  // to the leg's course on the rounding side, within 200 m of the mark (without one, its closest approach since it
  // last crossed back); for a gate, the crossing of its line. A boat that came more than 45 m closer to the mark
  // after that crossing, and to within 45 % of the distance, the mark on the side it rounds it, before it left the
  // mark (30 m further off than its closest, or at the next mark), had overstood: it crossed far out, came back and
  // passed the mark where it came closest, the leg over or not.
  std::int64_t ts = 0;
  double passedM = 0;            // how far off the mark it passed then (metres, great-circle; for a gate, unused)
  double distanceM = 0;          // closest approach (metres, great-circle)
  double lat = 0, lon = 0;       // the boat at the closest approach
  bool inGap = false;            // inside a gap of more than 5 s in the boat's fixes: no fix can show it closely
};

struct TruthManoeuvre {
  std::int64_t ts = 0;           // middle of the turn
  std::string kind;              // "tack" or "gybe"
  double durationS = 0;
};

struct TruthBoat {
  std::uint64_t sn = 0;
  std::string sail;
  double performance = 1;        // speed factor on the polar
  double upwindTwaDeg = 0;       // its close-hauled true wind angle at 10 kn
  // It crossed the start line onto the course: its first crossing after the gun, or, on the course side at the gun,
  // its last before it; after clearing, if it went back on its first leg.
  std::optional<std::int64_t> startTs;
  bool overEarly = false;
  bool returned = false;
  std::optional<std::int64_t> ocsClearTs;  // first fix back behind the line
  bool retired = false;
  std::optional<std::int64_t> retiredTs;
  std::optional<std::int64_t> finishTs;    // crossing of the finish line between two of its fixes (interpolated)
  bool finishInGap = false;                // its fixes leave more than 5 s around that crossing
  // Where it sailed across the finish line's extension within a receiver's error of an end before it finished (ms);
  // not written out.
  std::vector<std::int64_t> finishEndPassTs;
  double finishLat = 0, finishLon = 0;
  std::optional<std::int64_t> finishingTs, finishedTs;  // race-stage changes written in its rows
  // Where it was at the gun as its rows show it (the first fix in a racing stage): metres from the line through the
  // pin and the committee boat at that moment (positive on the course side), its position taken between the fixes
  // around the gun as its receiver placed them; and that side, "unknown" with no fix within 5 s either side. A race
  // whose summary has no start, or the recalled one, shows its gun only as its first racing row: these figures, the
  // line crossing and the nearest fix are then taken at that row's time.
  // nearGun: planned to cross just after the gun.
  double gunDistanceM = 0;
  std::string gunSide;
  bool nearGun = false;
  // Its crossing of the start line nearest the gun as its fixes show it (between two of them, against the line at the
  // gun): on the course side at the gun, its last crossing onto it at or before the gun; else its first after the gun;
  // within 5 minutes. nearestFixS: how far from the gun its nearest fix is (s).
  std::optional<std::int64_t> lineCrossTs;
  double nearestFixS = 0;
  // Share of its racing time (gun to finish, or to the end of the recording) within 20 s of a fix, in percent.
  double coveragePct = 100;
  std::vector<TruthRounding> roundings;
  std::vector<TruthManoeuvre> manoeuvres;
};

struct TruthMark {
  std::uint64_t sn = 0;
  std::string label;             // its sail_number cell
  std::string role;              // "pin", "rc", "top", "offset", "left_gate", "right_gate", "finish_a", "finish_b", ...
  std::string achievementType;   // the schema kind it is listed under ("" when not in the schema)
  int markIndex = 0;
  double lat = 0, lon = 0;       // at the gun
  bool relaid = false;
  std::int64_t relayFromTs = 0, relayToTs = 0;
  double relayLat = 0, relayLon = 0;   // its position after the relay
};

struct TruthFault {
  std::uint64_t sn = 0;
  std::string kind;   // "gap", "spike", "bad_first_fix", "zero_fix", "nan_cell", "empty_cell", "duplicate_ts",
                      // "missing_heading"
  std::int64_t ts = 0, toTs = 0;  // a gap runs from the last fix before it to the first fix after it
};

struct TruthWind {
  std::int64_t ts = 0;
  double directionDeg = 0, speedKn = 0;   // at the middle of the course
};

struct TruthRace {
  std::string division;
  int raceNumber = 0, startNumber = 1;
  std::int64_t begin = 0, gunTs = 0, end = 0;
  bool startNull = false, hasRows = true;
  std::optional<std::int64_t> stageGunTs;  // time of the first "racing"/"in_progress" row after "starting" rows (of
                                           // the last start sequence)
  std::optional<std::int64_t> recallGunTs; // the start that was recalled
  std::string shape;             // "windward_leeward" or "trapezoid"
  bool finishIsStartLine = true;
  int laps = 2;
  double legLengthM = 0;
  std::vector<std::string> sequence;       // roles of the marks in sailing order, "finish" last
  // The same in the course-shape vocabulary: "start", "m1", "m1a", "m2", "gate2", "gate3", "gate4", "finish".
  std::vector<std::string> courseTokens;
  std::string boatClass;                   // "keelboat", "dinghy" or "foiler"
  std::vector<TruthMark> marks;
  std::vector<TruthBoat> boats;
  std::vector<TruthWind> wind;             // every 10 s (so at every minute too)
  std::vector<TruthFault> faults;
};

struct Event {
  Options options;
  nlohmann::json summary;        // RacingSummary
  nlohmann::json courses;        // {"courses": [CourseSchema...]}
  std::vector<std::string> fields;
  std::vector<std::string> labels, divisionNames, stages, roles;
  std::vector<Row> rows;         // time order
  std::vector<TruthRace> races;  // every race record, in summary order
};

Event generate(const Options& options);

// One row as a JSON array in the event's Fields order.
std::string writeRow(const Event& event, const Row& row);
nlohmann::json truthJson(const Event& event);
// Writes summary.json, courses.json, fields.json, rows.ndjson (one row per line) and truth.json into the folder.
void writeEvent(const Event& event, const std::filesystem::path& folder);

}  // namespace selvane::regatta
