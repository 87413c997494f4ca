// race-build-summary: one race of a generated event, built natively. Prints {"input": the build's input columns and
// race record, "summary": what the build found} as JSON; NaN is written as null.
#include <cstdlib>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/playback/race_build.h"
#include "engine/testing/regatta_input.h"
#include "tools/regatta-gen/regatta.h"

namespace {

using nlohmann::json;
using namespace selvane;

// Each NaN becomes null in its own slot, so the array is as long as the vector and position i
// still means the same element.
json numbers(const std::vector<double>& v) {
  json a = json::array();
  for (double x : v) a.push_back(std::isnan(x) ? json(nullptr) : json(x));
  return a;
}
json num(double x) { return std::isnan(x) ? json(nullptr) : json(x); }

// A column the input lacks gets no key at all, so a reader can tell it from one that is there but
// holds NaN. nlohmann::json sorts object keys, so the order they are written in here does not show
// in the output.
json inputJson(const playback::RaceBuildInput& in) {
  json cols = json::object();
  const auto& r = in.rows;
  const std::pair<const char*, const playback::NumberColumn*> nums[] = {
      {"ts", &r.ts},       {"latitude", &r.latitude}, {"longitude", &r.longitude}, {"sog", &r.sog},
      {"heading", &r.heading}, {"pitch", &r.pitch},   {"roll", &r.roll},           {"status", &r.status}};
  for (const auto& [name, c] : nums)
    if (c->present) cols[name] = numbers(c->values);
  const std::pair<const char*, const playback::TextColumn*> texts[] = {{"sn", &r.sn},
                                                                       {"sail_number", &r.sail_number},
                                                                       {"role", &r.role},
                                                                       {"race_stage", &r.race_stage},
                                                                       {"state", &r.state}};
  for (const auto& [name, c] : texts)
    if (c->present) cols[name] = {{"codes", c->codes}, {"values", c->values}};
  json marks = json::array();
  for (const auto& m : in.schemaMarks)
    marks.push_back({{"sn", m.sn}, {"achievementType", m.achievementType}, {"markIndex", num(m.markIndex)}});
  return {{"raceIndex", in.raceIndex},
          {"eventId", in.eventId},
          {"race",
           {{"begin", num(in.race.begin)},
            {"start", num(in.race.start)},
            {"end", num(in.race.end)},
            {"raceNumberText", in.race.raceNumberText}}},
          {"rowCount", r.rows},
          {"columns", cols},
          {"schemaMarks", marks}};
}

// Runs of equal leg states along the fixes: [[leg, count], ...].
json legRuns(const std::vector<double>& legs) {
  json runs = json::array();
  // For 0, 0, 1, NaN, NaN the runs are 0 twice, 1 once and null twice. The counts add up to the
  // number of fixes, and an empty vector gives an empty array.
  for (std::size_t i = 0; i < legs.size();) {
    // NaN does not equal itself, so a run of NaN needs its own test. Without it j would stay at i,
    // and the outer loop would push zero counts without end.
    std::size_t j = i;
    while (j < legs.size() && (legs[j] == legs[i] || (std::isnan(legs[j]) && std::isnan(legs[i])))) ++j;
    runs.push_back({num(legs[i]), j - i});
    i = j;
  }
  return runs;
}

// The flags decide which keys a track carries: finishTs needs tracked, the leg tables need
// hasResults and the ranking needs hasRank. A missing finishTs therefore means the track was not
// tracked, a null one that it was tracked and its finish is NaN.
json summaryJson(const playback::RaceBuildResult& r) {
  json tracks = json::array();
  for (const auto& t : r.tracks) {
    json o = {{"id", t.id},         {"sailNum", t.sailNum}, {"isMark", t.isMark},
              {"isRC", t.isRC},     {"isOCS", t.isOCS},     {"fixCount", t.fixes.size()},
              {"legRuns", legRuns(t.fixes.leg)}};
    if (t.tracked) o["finishTs"] = num(t.finishTs);
    if (t.hasResults) {
      o["legCount"] = t.legCount;
      // Windows and debrief lines are written as plain arrays without keys, so the order of their
      // values is part of the format.
      json wins = json::array();
      for (const auto& w : t.legWindows) wins.push_back({w.leg, num(w.start), num(w.end), w.name});
      o["legWindows"] = wins;
      json rows = json::array();
      for (const auto& d : t.legDebrief) rows.push_back({d.leg, d.name, d.time, d.dist, d.vmg, d.delta});
      o["legDebrief"] = rows;
    }
    if (t.hasRank) {
      o["isDNF"] = t.isDNF;
      o["finishRank"] = t.finishRank;
    }
    tracks.push_back(o);
  }
  json milestones = json::array();
  for (const auto& m : r.milestones) milestones.push_back({m.name, m.ts, m.kind});
  // Only Log and Warn effects are kept, in the order the build recorded them, each as a pair of
  // kind and text.
  json logs = json::array();
  for (const auto& e : r.effects)
    if (e.kind == playback::EffectKind::Log || e.kind == playback::EffectKind::Warn)
      logs.push_back({e.kind == playback::EffectKind::Log ? "log" : "warn", e.text});
  return {{"ok", r.ok},
          {"gunTs", num(r.gunTs)},
          {"fleetFinishTs", num(r.fleetFinishTs)},
          {"stages", r.stages},
          {"milestones", milestones},
          {"logs", logs},
          {"tracks", tracks}};
}

}  // namespace

int main(int argc, char** argv) {
  std::string preset = "S";
  std::uint64_t seed = 1;
  std::size_t race = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--preset") preset = v;
    else if (a == "--seed") seed = std::stoull(v);
    else if (a == "--race") race = std::stoul(v);
    else {
      std::cerr << "usage: race-build-summary [--preset S|M|L] [--seed N] [--race I]\n";
      return 2;
    }
  }
  regatta::Options o;
  if (!regatta::applyPreset(preset, o)) {
    std::cerr << "race-build-summary: unknown preset " << preset << "\n";
    return 2;
  }
  // The presets leave the seed alone, so it can be set after them; the same preset and seed give
  // the same event.
  o.seed = seed;
  const regatta::Event ev = regatta::generate(o);
  // The index starts at zero and runs through the divisions in turn. The demo preset, with 2 races
  // in each of 2 divisions and an empty record in the first, has 5 records: 0 to 2 belong to the
  // first division, 3 and 4 to the second.
  if (race >= ev.races.size()) {
    std::cerr << "race-build-summary: the event has " << ev.races.size() << " races\n";
    return 2;
  }
  const playback::RaceBuildInput in = testing::regattaRaceInput(ev, race);
  const playback::RaceBuildResult r = playback::buildRace(in);
  std::cout << json{{"input", inputJson(in)}, {"summary", summaryJson(r)}}.dump() << "\n";
  return 0;
}
