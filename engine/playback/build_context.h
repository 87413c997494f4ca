// Working state shared by the stages of one race build (not part of the engine's interface).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/geodesy.h"
#include "engine/playback/position_lookup.h"
#include "engine/playback/race_records.h"

namespace selvane::playback::detail {

struct DeviceInfo {
  std::string role;     // last non-empty role cell
  std::string sailNum;  // first non-empty sail_number cell, trimmed
  double maxSog = -kInf;
  bool hasNearest = false;
  double nearestLat = kNaN, nearestLon = kNaN, nearestDt = kInf;
};

struct Label {
  std::string label;
  bool isMark = false;
  bool isRC = false;
  std::string markSource;
  std::optional<std::string> semanticRole;
};

// The cosine of a boat's fix latitudes (geo::latitudeCos), read from the column the build took of them, or worked
// out where it has none: each fix is measured against several marks, by the ladder, the course walk and the distances.
class FixCos {
 public:
  FixCos(const Fixes& f, std::span<const double> cos)
      : f_(f), cos_(cos.size() == f.size() ? cos : std::span<const double>{}) {}
  double operator()(std::size_t i) const { return i < cos_.size() ? cos_[i] : geo::latitudeCos(f_.lat[i]); }

 private:
  const Fixes& f_;
  std::span<const double> cos_;
};

struct BuildContext {
  BuildContext(const RaceBuildInput& input, RaceBuildResult& result) : in(input), out(result), roleMap(input.roleMap) {}
  const RaceBuildInput& in;
  RaceBuildResult& out;
  PositionLookup lookup;
  double gun = kNaN;
  double begin = kNaN;
  double fetchStart = kNaN;
  bool sessionInForce = false;
  bool isVkx = false;
  std::vector<RoleEntry> roleMap;  // the event's role map as the build changes it

  // Devices by sn code.
  std::vector<DeviceInfo> devices;
  std::unordered_map<std::string, int> codeOf;  // device id -> sn code
  bool hasCentroid = false;
  double centroidLat = kNaN, centroidLon = kNaN;
  std::unordered_map<std::string, int> gateOrdinal;
  std::string ladderRc, ladderPin;  // the committee boat and pin the leg tracking found
  bool laidFinishLine = false;      // the finish line in use is the course's own (manual or official ends)
  // What the row feed measured of the fixes it gathered, by track id, for the tracks whose fixes it gathered in order:
  // the segment speeds (for the spike scan), the latitude cosines and the segments' distances, with the prints of
  // those fixes' latitudes and longitudes.
  struct FedMeasures {
    std::vector<double> segmentKn;
    std::vector<double> cos;
    std::vector<double> segmentM;
    std::uint64_t latPrint = 0;
    std::uint64_t lonPrint = 0;
  };
  std::unordered_map<std::string, FedMeasures> fed;
  // The FixCos column of each track and its segments' distances (empty where there are none), taken when the leg
  // tracking begins: the tracks and their fixes' positions stay as they are from there to the results.
  std::vector<std::vector<double>> fixCos;
  std::vector<std::vector<double>> fixSegmentM;

  void takeFixCos();
  FixCos cosOf(const Track& t) const;
  // Per fix of the track, the distance from the fix before as geo::distanceMetersCos measures it (element 0 unused);
  // null where the feed measured none of these fixes.
  const std::vector<double>* segmentsOf(const Track& t) const;

  void log(std::string text) { out.effects.push_back({EffectKind::Log, std::move(text), {}, {}, {}}); }
  void warn(std::string text) { out.effects.push_back({EffectKind::Warn, std::move(text), {}, {}, {}}); }
  void state(std::string key) { out.effects.push_back({EffectKind::State, std::move(key), {}, {}, {}}); }

  const RoleEntry* role(std::string_view sn) const {
    for (const auto& r : roleMap)
      if (r.sn == sn) return &r;
    return nullptr;
  }
  void setRole(const std::string& sn, const std::string& role, const std::string& sail);

 private:
  std::size_t indexOf(const Track& t) const;  // the track's place in out.tracks, or past its end
};

// Role lookups of the leg tracking and the frozen course.
bool isCommitteeLike(const Track& t);  // role rc/coach, label "Race Committee" or "Start Committee"
bool isPinLike(const Track& t);        // role pin, label "Pin end", "Pin Mark" or "Pin"

// Stage 1: rows to tracks (gun, devices, labels, tracks, spikes, early starts, start line, hand-placed marks).
void buildTracks(BuildContext& ctx);
// Drops saved positions from before fleets were stored apart that this race's boats never sailed near.
void screenLegacyPositions(BuildContext& ctx);
// Places the marks dropped by hand (markPosOverrides under "manual_" keys) as tracks.
void placeManualMarks(BuildContext& ctx);
// Stage 2: the leg ladder of every track that is not a mark, with the finish line it uses.
void trackLegs(BuildContext& ctx);
// The fleet's own rounding zones, logged for the reader.
void scanZones(BuildContext& ctx);
// The ordered course walk of every boat, when a course letter is known.
void walkTheCourse(BuildContext& ctx);
// Stage 3: screening, zone scan, course walk, stage finishes, milestones, windows, distances, ranks, frozen course.
void raceResults(BuildContext& ctx);
// Stage 4: the frozen course ("verified" as saved, else anchored from the tracks) and the course record rewrite.
void frozenCourse(BuildContext& ctx);

}  // namespace selvane::playback::detail
