// fleet-course-summary: the fleet-derived course engine on race 1 of a generated event, natively. Prints {"input":
// the tracks and facts as the page hands them over, "view": the engine's view record} as JSON; NaN is written as null.
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/course/fleet_legs.h"
#include "engine/testing/fleet_tracks.h"
#include "tools/regatta-gen/regatta.h"

namespace {

using nlohmann::json;
using namespace selvane;
using namespace selvane::course::fleet;

// JSON has neither NaN nor infinity, so both become null.
json num(double x) { return std::isfinite(x) ? json(x) : json(nullptr); }
// A missing value and one that is not finite look the same in the output: null.
json num(const std::optional<double>& x) { return x ? num(*x) : json(nullptr); }
json text(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }
// Writes a null in place of a bad sample and never skips it, so index k still means the same fix
// in ts, lat, lon, sog and cog.
json numbers(std::span<const double> v) {
  json a = json::array();
  for (double x : v) a.push_back(num(x));
  return a;
}
json latLon(geo::LatLon p) { return {{"lat", p.lat}, {"lon", p.lon}}; }
// A line that is not known is written as null, so the key is still there for the reader.
json line(const std::optional<Line>& l) {
  return l ? json{{"a", latLon(l->a)}, {"b", latLon(l->b)}} : json(nullptr);
}

json gunJson(const GunEstimate& g) { return {{"ts", num(g.ts)}, {"how", g.how}, {"confidence", g.confidence}}; }

// Turns the engine's view into plain JSON. Optional parts are written as null and not left out, so
// the record has the same keys for every race.
json viewJson(const EngineView& v) {
  json marks = json::array();
  for (const auto& m : v.marks) {
    marks.push_back({{"name", m.name}, {"lat", m.lat}, {"lon", m.lon}, {"bearing", num(m.bearing)},
                     {"distanceM", num(m.distanceM)}, {"confidence", m.confidence},
                     {"boatsAgreeing", m.boatsAgreeing}, {"provenance", m.provenance}});
  }
  // Stays null when the engine has no course, which differs from a course whose letter is null.
  json course = nullptr;
  if (v.course) {
    json seq = json::array();
    // The sequence is written as the tokens' text, so a reader does not depend on the enum's
    // numbers.
    for (Token t : v.course->sequence) seq.push_back(std::string(tokenText(t)));
    const auto& r = v.course->runnerUp;
    course = {{"letter", text(v.course->letter)},
              {"fit", v.course->fit},
              {"sequence", seq},
              {"printed", text(v.course->printed)},
              {"warning", text(v.course->warning)},
              {"runnerUp", r ? json{{"code", r->code}, {"fit", r->fit}, {"printed", r->printed}} : json(nullptr)}};
  }
  json boats = json::array();
  for (const auto& b : v.boats) {
    json legs = json::array();
    for (const auto& l : b.legs) {
      // Only vmgKn goes through num here; the other values of a leg are handed to the JSON library
      // as they are.
      legs.push_back({{"n", l.n}, {"ts0", l.ts0}, {"ts1", l.ts1}, {"distM", l.distM}, {"madeGoodM", l.madeGoodM},
                      {"elapsedSec", l.elapsedSec}, {"vmgKn", num(l.vmgKn)}, {"measured", l.measured}});
    }
    boats.push_back({{"id", b.id}, {"sail", text(b.sail)}, {"coveragePct", num(b.coveragePct)},
                     {"finishTs", num(b.finishTs)}, {"totalDistM", b.totalDistM},
                     {"totalTimeSec", num(b.totalTimeSec)}, {"overallVmgKn", num(b.overallVmgKn)}, {"legs", legs}});
  }
  json wind = json::array();
  for (const auto& w : v.wind) wind.push_back({{"deg", w.deg}, {"how", w.how}});
  return {{"marks", marks},
          {"course", course},
          {"boats", boats},
          {"winner", v.winner ? json{{"sail", text(v.winner->sail)}, {"finishTs", v.winner->finishTs},
                                     {"distM", v.winner->distM}}
                              : json(nullptr)},
          {"leg1MedianM", num(v.leg1MedianM)},
          {"warnings", v.warnings},
          {"gun", v.gun ? gunJson(*v.gun) : json(nullptr)},
          {"wind", wind}};
}

}  // namespace

// Sets up the options, generates the fleet, writes down the engine's input, runs the engine and
// prints both as one JSON object. Bad arguments end with status 2 before anything is printed to
// stdout.
int main(int argc, char** argv) {
  std::string preset = "S", shape = "windward_leeward";
  std::uint64_t seed = 1;
  // Steps over flag and value together, so a last flag without a value is never looked at and its
  // default stays.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--preset") preset = v;
    else if (a == "--seed") seed = std::stoull(v);
    else if (a == "--shape") shape = v;
    else {
      std::cerr << "usage: fleet-course-summary [--preset S|M|L] [--seed N] [--shape windward_leeward|trapezoid]\n";
      return 2;
    }
  }
  regatta::Options o;
  // The preset goes first: seed and shape are set after it, so they hold whatever the preset put
  // there.
  if (!regatta::applyPreset(preset, o)) {
    std::cerr << "fleet-course-summary: unknown preset " << preset << "\n";
    return 2;
  }
  o.seed = seed;
  // Only the exact word trapezoid picks that shape; any other value gives windward-leeward.
  o.shape = shape == "trapezoid" ? regatta::CourseShape::Trapezoid : regatta::CourseShape::WindwardLeeward;
  const auto g = testing::generatedFleet(o);
  json tracks = json::array();
  for (std::size_t k = 0; k < g.tracks.size(); ++k) {
    const auto& t = g.tracks[k];
    json stage = json::array();
    for (auto s : t.stage) stage.push_back(s);
    tracks.push_back({{"id", t.id}, {"sail", text(t.sail)}, {"isMark", t.isMark}, {"ts", numbers(t.ts)},
                      {"lat", numbers(t.lat)}, {"lon", numbers(t.lon)}, {"sog", numbers(t.sog)},
                      {"cog", numbers(t.cog)}, {"stage", stage}});
  }
  // Built from the same g.facts that the engine gets below, as the tracks are from g.tracks, so
  // the printed input belongs to the printed view.
  const json facts = {{"startLine", line(g.facts.startLine)},
                      {"finishLine", line(g.facts.finishLine)},
                      {"division", text(g.facts.division)},
                      {"raceNumber", g.facts.raceNumber ? json(*g.facts.raceNumber) : json(nullptr)}};
  const EngineRun run = runCourseEngineV2(g.tracks, g.facts);
  // dump without indentation puts the whole record on one line.
  std::cout << json{{"input", {{"tracks", tracks}, {"facts", facts}}}, {"view", viewJson(run.app)}}.dump() << "\n";
  return 0;
}
