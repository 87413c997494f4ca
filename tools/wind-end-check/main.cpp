// wind-end-check: the derived wind of generated races whose marks nobody labelled (windward-leeward and trapezoid,
// dinghies, keelboats and foilers, seeds 1..N), each given five guns: the true one, the recalled start nine minutes
// before it, five minutes early, five and eight minutes late. Prints per gun and per class how many races came out
// with a step of the wind the wrong way round (more than 90 degrees from the true wind over its window), how many had
// a step more than 6 degrees off, and the worst step.
//   wind-end-check [--seeds N] [--from SEED] [--boats N] [--hz N] [--noise M] [--dropouts] [--penalties] [--faults]
//                  [--jobs N] [--runs]
//   --hz: the fix rate (1, 2, 5, 10); --noise: receiver noise of about M metres; --dropouts, --penalties, --faults:
//   the generator's fix dropouts, penalty turns and data faults; --runs: one line a race. Exit status 1 when any race
//   came out reversed.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/testing/generated_wind.h"

namespace {

using namespace selvane;

struct Gun {
  const char* name;
  bool recall;
  double offsetSec;
};
constexpr Gun kGuns[] = {
    {"true gun", false, 0},      {"recalled start (-9 min)", true, -540}, {"5 min early", false, -300},
    {"5 min late", false, 300}, {"8 min late", false, 480},
};
constexpr regatta::CourseShape kShapes[] = {regatta::CourseShape::WindwardLeeward, regatta::CourseShape::Trapezoid};
constexpr regatta::BoatClass kClasses[] = {regatta::BoatClass::Dinghy, regatta::BoatClass::Keelboat,
                                           regatta::BoatClass::Foiler};

const char* className(regatta::BoatClass c) {
  return c == regatta::BoatClass::Dinghy ? "dinghy" : c == regatta::BoatClass::Foiler ? "foiler" : "keelboat";
}

struct Tally {
  int races = 0, reversed = 0, beyondSix = 0, notOk = 0;
  double worst = 0;
};

struct Run {
  std::size_t gun = 0;
  regatta::BoatClass cls{};
  bool ok = false, reversed = false, beyondSix = false;
  double worst = 0;
  std::string line;
};

}  // namespace

int main(int argc, char** argv) {
  int seeds = 6, boats = 12, from = 1, jobs = 1;
  bool runs = false;
  regatta::Options base;
  base.faults = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--seeds" && more) seeds = std::max(0, std::atoi(argv[++i]));
    else if (a == "--boats" && more) boats = std::atoi(argv[++i]);
    else if (a == "--from" && more) from = std::atoi(argv[++i]);
    else if (a == "--jobs" && more) jobs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--hz" && more) base.hz = std::atof(argv[++i]);
    else if (a == "--noise" && more) base.noiseM = std::atof(argv[++i]);
    else if (a == "--dropouts") base.dropouts = true;
    else if (a == "--penalties") base.penaltyTurns = true;
    else if (a == "--faults") base.faults = true;
    else if (a == "--runs") runs = true;
    else {
      std::cerr << "usage: wind-end-check [--seeds N] [--from SEED] [--boats N] [--hz N] [--noise M] [--dropouts] "
                   "[--penalties] [--faults] [--jobs N] [--runs]\n";
      return 2;
    }
  }
  const std::size_t perGun = std::size(kShapes) * std::size(kClasses) * static_cast<std::size_t>(seeds);
  const std::size_t count = std::size(kGuns) * perGun;
  std::vector<Run> out(count);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t k; (k = next++) < count;) {
      Run& r = out[k];
      r.gun = k / perGun;
      std::size_t rest = k % perGun;
      const auto shape = kShapes[rest / (std::size(kClasses) * static_cast<std::size_t>(seeds))];
      rest %= std::size(kClasses) * static_cast<std::size_t>(seeds);
      r.cls = kClasses[rest / static_cast<std::size_t>(seeds)];
      const int seed = from + static_cast<int>(rest % static_cast<std::size_t>(seeds));
      const Gun& gun = kGuns[r.gun];
      regatta::Options o = base;
      o.seed = static_cast<std::uint64_t>(seed);
      o.boats = boats;
      o.shape = shape;
      o.boatClass = r.cls;
      o.recall = gun.recall;
      const auto race = testing::generatedWindRace(o, gun.offsetSec * 1000);
      const auto& truth = race.event.races.at(0);
      const auto dw = wind::estimateWind(race.tracks, race.gunTs, {}, nullptr);
      const char* shapeName = shape == regatta::CourseShape::Trapezoid ? "trapezoid" : "windward-leeward";
      r.line = fmt::format("{} {} seed {}, {}: ", shapeName, className(r.cls), seed, gun.name);
      if (!dw || !dw->ok) {
        r.line += "no wind\n";
        continue;
      }
      r.ok = true;
      const auto vs = testing::windAgainstTruth(*dw, truth, race.gunTs);
      r.reversed = vs.reversed > 0;
      r.beyondSix = vs.worstDeg > 6;
      r.worst = vs.worstDeg;
      r.line += fmt::format("{} steps, {} reversed, worst {:.1f}\n", vs.steps, vs.reversed, vs.worstDeg);
    }
  };
  std::vector<std::thread> pool;
  for (int j = 1; j < jobs; ++j) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();

  std::map<std::pair<std::size_t, int>, Tally> tally;  // (gun, class or -1 for all)
  bool anyReversed = false;
  for (const Run& r : out) {
    if (runs) std::cout << r.line;
    for (const int c : {-1, static_cast<int>(r.cls)}) {
      Tally& t = tally[{r.gun, c}];
      ++t.races;
      if (!r.ok) {
        ++t.notOk;
        continue;
      }
      t.reversed += r.reversed ? 1 : 0;
      t.beyondSix += r.beyondSix ? 1 : 0;
      t.worst = std::max(t.worst, r.worst);
    }
    anyReversed = anyReversed || r.reversed;
  }
  std::cout << "| gun | class | races | no wind | reversed | a step over 6 deg | worst step deg |\n"
               "|---|---|---|---|---|---|---|\n";
  for (std::size_t g = 0; g < std::size(kGuns); ++g) {
    for (const int c : {-1, 0, 1, 2}) {
      const std::string cls = c < 0 ? "all" : className(static_cast<regatta::BoatClass>(c));
      const Tally& t = tally[{g, c}];
      std::cout << fmt::format("| {} | {} | {} | {} | {} | {} | {:.1f} |\n", kGuns[g].name, cls, t.races, t.notOk,
                               t.reversed, t.beyondSix, t.worst);
    }
  }
  return anyReversed ? 1 : 0;
}
