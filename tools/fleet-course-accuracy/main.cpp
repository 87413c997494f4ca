// fleet-course-accuracy: the fleet-derived course engine on every cell of the generator's scenario matrix (or the
// cells given) over seeds 1..N, natively. Prints one line a run with --runs, then per course shape (and per fix rate
// where the cells have several): the runs, how many named the laid course's letter (none where no catalogue course is
// that order), the runs with a false mark and the false marks in all, and the runs that named a wrong letter with a
// full fit.
//   fleet-course-accuracy [--seeds N] [--from SEED] [--boats N] [--cells CELL,CELL,...] [--combined] [--jobs N]
//                         [--runs]
//   --from: seeds SEED..SEED+N-1 (seeds 1..10 are the ones the engine's tests were written on); --combined: the
//   combined cells (everything at once, regatta::combinedCells) instead of the matrix; --jobs: runs side by side.
//   fleet-course-accuracy --explain CELL SEED: the laid marks, the zones with their visits and the named marks of one
//   run, in metres up and across the engine's wind axis from the start line's middle.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/course/fleet_legs.h"
#include "engine/testing/fleet_score.h"
#include "engine/testing/fleet_tracks.h"
#include "tools/regatta-gen/regatta.h"

namespace {

using namespace selvane;

struct Tally {
  int runs = 0, right = 0, wrongAtFullFit = 0, runsWithFalse = 0, falseMarks = 0;
};

std::string tokens(const course::fleet::CourseFit& fit) {
  std::string s;
  for (auto t : fit.sequence) s += (s.empty() ? "" : " ") + std::string(course::fleet::tokenText(t));
  return s.empty() ? "empty" : s;
}

int explain(const std::string& cell, int seed, int boats) {
  using namespace course::fleet;
  const auto generated = testing::generatedRun(cell, static_cast<std::uint64_t>(seed), boats);
  if (!generated) return 2;
  const auto& [g, run] = *generated;
  const auto& d = run.doc;
  if (d.wind.empty() || !g.facts.startLine) {
    std::cout << "no axis\n";
    return 1;
  }
  const geo::LatLon mid = midpoint(g.facts.startLine->a, g.facts.startLine->b);
  const double axis = d.wind[0].deg;
  auto at = [&](double lat, double lon) {
    const AxisOffsets a = axisOffsets(mid, axis, {lat, lon});
    return fmt::format("up {:6.0f} across {:6.0f}", a.up, a.across);
  };
  std::cout << fmt::format("axis {} ({}), leg {:.0f} m, course", axis, d.wind[0].how, g.truth->legLengthM);
  for (const auto& t : g.truth->courseTokens) std::cout << " " << t;
  std::cout << "\n";
  for (const auto& m : g.truth->marks) {
    std::cout << fmt::format("  laid {:10} {}\n", m.role, at(m.lat, m.lon));
    if (m.relayToTs) {
      std::cout << fmt::format("  relaid {:8} {} at {:.0f}s\n", m.role, at(m.relayLat, m.relayLon),
                               static_cast<double>(m.relayToTs - *g.truth->stageGunTs) / 1000);
    }
  }
  for (const auto& z : d.zones) {
    std::cout << fmt::format("  zone {:2} {} boats {:2}{}{} visits", z.id, at(z.lat, z.lon), z.boats,
                             z.offsetOf ? fmt::format(" offset of {}", *z.offsetOf) : "",
                             z.offsetTurners ? fmt::format(" turned twice {}", z.offsetTurners) : "");
    for (const auto& v : d.visits) {
      if (v.zoneId == z.id) std::cout << fmt::format(" {:.0f}s/{}", (v.midTs - *d.gun.ts) / 1000, v.boats);
    }
    std::cout << "\n";
  }
  for (const auto& m : d.namedMarks) {
    std::cout << fmt::format("  named {:28} {} boats {:2} zone {}{}\n", m.name, at(m.lat, m.lon), m.boatsAgreeing,
                             m.zoneId ? std::to_string(*m.zoneId) : "-",
                             m.visitTs ? fmt::format(" at {:.0f}s", (*m.visitTs - *d.gun.ts) / 1000) : "");
  }
  std::cout << fmt::format("  course {} [{}]\n", d.course.letter.value_or("-"), tokens(d.course));
  if (std::getenv("EXPLAIN_TURNS")) {
    const RaceDoc racing = racingPart(cleanTracks(raceDocFromTracks(g.tracks, g.facts)), d.gun);
    const auto pts = std::getenv("EXPLAIN_BENDS") ? bendPoints(racing) : zoneTurnPoints(racing, d.gun);
    const int want = std::atoi(std::getenv("EXPLAIN_TURNS"));
    for (const auto& b : g.truth->boats) {
      if (static_cast<std::size_t>(want) >= racing.boats.size() || std::to_string(b.sn) != racing.boats[want].id) continue;
      for (const auto& r : b.roundings) {
        std::cout << fmt::format("    rounds {} {:.1f}s {} ({:.0f} m off)\n", r.role,
                                 static_cast<double>(r.ts - *g.truth->stageGunTs) / 1000, at(r.lat, r.lon), r.distanceM);
      }
    }
    if (const char* w = std::getenv("EXPLAIN_FIXES"); w && static_cast<std::size_t>(want) < racing.boats.size()) {
      const double t0 = std::atof(w), t1 = t0 + 60;
      const auto& f = racing.boats[want].fixes;
      for (std::size_t i = 1; i < f.size(); ++i) {
        const double t = (f[i].ts - *d.gun.ts) / 1000;
        if (t < t0 || t > t1) continue;
        std::cout << fmt::format("    fix {:.1f}s {} sog {:.1f} brg {:.0f}\n", t, at(f[i].lat, f[i].lon), f[i].sog,
                                 std::fmod(geo::bearingDeg(f[i - 1].lat, f[i - 1].lon, f[i].lat, f[i].lon) - axis + 720, 360));
      }
    }
    // EXPLAIN_RUNS: each run of consecutive points (less than 5 s apart) as one line, its span and middle.
    const bool asRuns = std::getenv("EXPLAIN_RUNS") != nullptr;
    std::vector<const TurnPoint*> seq;
    auto flush = [&] {
      if (seq.empty()) return;
      const auto* m = seq[seq.size() / 2];
      std::cout << fmt::format("    run {:.1f}-{:.1f}s n {:3} first {} mid {}\n", (seq.front()->ts - *d.gun.ts) / 1000,
                               (seq.back()->ts - *d.gun.ts) / 1000, seq.size(), at(seq.front()->lat, seq.front()->lon),
                               at(m->lat, m->lon));
      seq.clear();
    };
    for (const auto& p : pts) {
      if (p.boat != want) continue;
      if (!asRuns) {
        std::cout << fmt::format("    turn {:.1f}s {}\n", (p.ts - *d.gun.ts) / 1000, at(p.lat, p.lon));
        continue;
      }
      if (!seq.empty() && p.ts - seq.back()->ts > 5000) flush();
      seq.push_back(&p);
    }
    flush();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int seeds = 10, boats = 10, from = 1, jobs = 1;
  bool runs = false, combined = false;
  std::vector<std::string> cells;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--explain" && i + 2 < argc) return explain(argv[i + 1], std::atoi(argv[i + 2]), boats);
    if (a == "--seeds" && more) seeds = std::atoi(argv[++i]);
    else if (a == "--boats" && more) boats = std::atoi(argv[++i]);
    else if (a == "--from" && more) from = std::atoi(argv[++i]);
    else if (a == "--jobs" && more) jobs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--runs") runs = true;
    else if (a == "--combined") combined = true;
    else if (a == "--cells" && more) {
      std::stringstream in(argv[++i]);
      for (std::string c; std::getline(in, c, ',');) cells.push_back(c);
    } else {
      std::cerr << "usage: fleet-course-accuracy [--seeds N] [--from SEED] [--boats N] [--cells CELL,...] [--combined] "
                   "[--jobs N] [--runs]\n";
      return 2;
    }
  }
  if (cells.empty()) cells = combined ? regatta::combinedCells() : regatta::matrixCells();
  for (const auto& cell : cells) {
    regatta::Options o;
    if (!regatta::applyCell(cell, o)) {
      std::cerr << "fleet-course-accuracy: unknown cell " << cell << "\n";
      return 2;
    }
  }
  // Every run on its own (the engine and the generator share nothing between runs), the lines in cell and seed order.
  struct Run {
    std::string line;
    bool right = false, wrongAtFullFit = false;
    int falseMarks = 0;
  };
  const std::size_t count = cells.size() * static_cast<std::size_t>(std::max(0, seeds));
  std::vector<Run> out(count);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t k; (k = next++) < count;) {
      const std::string& cell = cells[k / static_cast<std::size_t>(seeds)];
      const int seed = from + static_cast<int>(k % static_cast<std::size_t>(seeds));
      const auto generated = testing::generatedRun(cell, static_cast<std::uint64_t>(seed), boats);
      const auto& [g, run] = *generated;
      const auto want = testing::lettersOfLaidCourse(*g.truth);
      const auto& c = run.doc.course;
      const auto wrong = testing::falseMarks(run.doc, *g.truth);
      Run& r = out[k];
      r.right = c.letter == want;
      r.wrongAtFullFit = !r.right && c.letter && c.fit == 1;
      r.falseMarks = static_cast<int>(wrong.size());
      std::string marks;
      for (const auto& m : wrong) marks += (marks.empty() ? "" : ", ") + m;
      const auto& named = run.doc.namedMarks;
      r.line = fmt::format("{} seed {}: {} (want {}) [{}]{} fit {:.2f}{}{}", cell, seed, c.letter.value_or("-"),
                           want.value_or("-"), tokens(c), marks.empty() ? "" : " false: " + marks, c.fit,
                           c.runnerUp ? fmt::format(" runner-up {} {:.2f}", c.runnerUp->code, c.runnerUp->fit) : "",
                           named.empty() ? "" : fmt::format(" reach {}/{} into {} 1a {}", named.front().reachedBoats,
                                                            named.front().passedBoats, named.front().reachedIntoBoats,
                                                            named.size() > 1 && named[1].name == course::fleet::kMark1aName
                                                                ? named[1].boatsAgreeing : 0)) +
                           (named.size() > 1 && named[1].name == course::fleet::kMark1aName
                                ? fmt::format(" 1a-into {}/{}", named[1].reachedIntoBoats, named[1].passedBoats)
                                : "") +
               "\n";
    }
  };
  std::vector<std::thread> pool;
  for (int j = 1; j < jobs; ++j) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();

  auto add = [](Tally& t, const Run& r) {
    ++t.runs;
    t.right += r.right ? 1 : 0;
    t.wrongAtFullFit += r.wrongAtFullFit ? 1 : 0;
    t.runsWithFalse += r.falseMarks ? 1 : 0;
    t.falseMarks += r.falseMarks;
  };
  // Per shape in the cells' order, then per fix rate, then all.
  std::vector<std::string> shapes, rates;
  std::map<std::string, Tally> byShape, byRate;
  Tally all;
  for (std::size_t k = 0; k < count; ++k) {
    const std::string& cell = cells[k / static_cast<std::size_t>(seeds)];
    const std::string shape = cell.substr(0, cell.find('/'));
    const std::size_t at = cell.find('/', cell.find('/') + 1) + 1;
    const std::string rate = cell.substr(at, cell.find_first_of("+/", at) - at);
    if (!byShape.count(shape)) shapes.push_back(shape);
    if (!byRate.count(rate)) rates.push_back(rate);
    add(byShape[shape], out[k]);
    add(byRate[rate], out[k]);
    add(all, out[k]);
    if (runs) std::cout << out[k].line;
  }
  auto row = [](const std::string& name, const Tally& t) {
    std::cout << fmt::format("| {} | {} | {} | {} | {} | {} |\n", name, t.runs, t.right, t.wrongAtFullFit,
                             t.runsWithFalse, t.falseMarks);
  };
  std::cout << "| shape | runs | right letter | wrong letter at fit 1 | runs with a false mark | false marks |\n"
               "|---|---|---|---|---|---|\n";
  for (const auto& s : shapes) row(s, byShape[s]);
  if (rates.size() > 1) {
    for (const auto& r : rates) row("all at " + r, byRate[r]);
  }
  row("all", all);
  return 0;
}
