// regatta-gen: writes a generated event (summary, courses, telemetry rows) and its ground truth into a folder.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tools/regatta-gen/regatta.h"

namespace {

const char* const kUsage =
    "usage: regatta-gen --out DIR [--preset S|M|L|demo] [--seed N] [--event-id ID] [--event-name TEXT]\n"
    "                   [--boats N] [--divisions N] [--races N] [--hz 1|2|5|10] [--duration MINUTES]\n"
    "                   [--trapezoid] [--own-finish] [--no-faults] [--state-column] [--no-status]\n"
    "                   [--shuffle-columns] [--aligned] [--empty-race] [--null-start] [--lat DEG --lon DEG]\n"
    "                   [--first-gun MS] [--class dinghy|keelboat|foiler] [--laps N] [--offset|--no-offset]\n"
    "                   [--single-leeward] [--windward-finish] [--outer-loop] [--tight-roundings] [--near-gun]\n"
    "                   [--pre-gun] [--gun-gap] [--recall]\n"
    "                   [--cell SHAPE/CLASS/RATE]\n"
    "       regatta-gen --list-cells | --list-shapes\n"
    "Writes summary.json, courses.json, fields.json, rows.ndjson and truth.json into DIR.\n";

// std::exit ends the process at once, without unwinding, so the catch blocks in main do not see a
// usage error. Its exit code is 2, against 1 for a failed run.
[[noreturn]] void usage(const std::string& why) {
  std::cerr << "regatta-gen: " << why << "\n" << kUsage;
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  using selvane::regatta::Options;
  // offsetMark may stay empty, which differs from --no-offset: the generator then lays the offset
  // mark on a windward-leeward course and leaves it out on a trapezoid.
  Options o;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    // This copy is taken before value() moves i on, so it still names the option when an error is
    // reported.
    const std::string a = argv[i];
    // Takes the next argument whatever it looks like, so a negative number such as --lat -33.5
    // works, and steps i past it so that the loop does not read it as an option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage("missing value after " + a);
      return argv[++i];
    };
    // std::stoi and its kin throw invalid_argument or out_of_range, both kinds of logic_error, so
    // "--boats ten" ends in a usage message.
    try {
      if (a == "--out") out = value();
      else if (a == "--preset") {
        // Options take effect in the order given, and a preset overwrites what it sets: "--preset
        // S --boats 20" gives 20 boats, the other way round 10.
        if (!selvane::regatta::applyPreset(value(), o)) usage("unknown preset");
      } else if (a == "--seed") o.seed = std::stoull(value());
      else if (a == "--event-id") o.eventId = value();
      else if (a == "--event-name") o.eventName = value();
      else if (a == "--boats") o.boats = std::stoi(value());
      else if (a == "--divisions") o.divisions = std::stoi(value());
      else if (a == "--races") o.races = std::stoi(value());
      else if (a == "--hz") o.hz = std::stod(value());
      else if (a == "--duration") o.durationMin = std::stod(value());
      else if (a == "--trapezoid") o.shape = selvane::regatta::CourseShape::Trapezoid;
      else if (a == "--own-finish") o.ownFinishLine = true;
      else if (a == "--no-faults") o.faults = false;
      else if (a == "--state-column") o.stateColumn = true;
      else if (a == "--no-status") o.statusColumn = false;
      else if (a == "--shuffle-columns") o.shuffleColumns = true;
      else if (a == "--aligned") o.alignedTimestamps = true;
      else if (a == "--empty-race") o.emptyRace = true;
      else if (a == "--null-start") o.nullStartRace = true;
      else if (a == "--lat") o.lat = std::stod(value());
      else if (a == "--lon") o.lon = std::stod(value());
      else if (a == "--first-gun") o.firstGunMs = std::stoll(value());
      else if (a == "--class") {
        const std::string c = value();
        if (c == "dinghy") o.boatClass = selvane::regatta::BoatClass::Dinghy;
        else if (c == "keelboat") o.boatClass = selvane::regatta::BoatClass::Keelboat;
        else if (c == "foiler") o.boatClass = selvane::regatta::BoatClass::Foiler;
        else usage("unknown class");
      } else if (a == "--laps") o.laps = std::stoi(value());
      else if (a == "--offset") o.offsetMark = true;
      else if (a == "--no-offset") o.offsetMark = false;
      else if (a == "--single-leeward") o.singleLeewardMark = true;
      else if (a == "--windward-finish") o.windwardFinish = true;
      else if (a == "--outer-loop") o.outerLoop = true;
      else if (a == "--tight-roundings") o.tightRoundings = true;
      else if (a == "--near-gun") o.nearGunStarts = true;
      else if (a == "--pre-gun") o.preGunCrossings = true;
      else if (a == "--gun-gap") o.gunGap = true;
      else if (a == "--recall") o.recall = true;
      else if (a == "--cell") {
        // A cell such as L2/foiler/5hz sets the course, 2 laps, the class, 5 Hz and a 30 minute
        // recording together, over earlier options. applyCell changes o only when it accepts the
        // whole text.
        if (!selvane::regatta::applyCell(value(), o)) usage("unknown cell");
      } else if (a == "--list-cells" || a == "--list-shapes") {
        // 20 shapes by 3 classes by 3 rates make 180 matrix cells; the start cells, which carry
        // extras after a plus sign, are printed after them.
        for (const auto& c : a == "--list-cells" ? selvane::regatta::matrixCells() : selvane::regatta::matrixShapes())
          std::cout << c << "\n";
        if (a == "--list-cells")
          for (const auto& c : selvane::regatta::startCells()) std::cout << c << "\n";
        return 0;
      }
      else if (a == "--help" || a == "-h") {
        std::cout << kUsage;
        return 0;
      } else usage("unknown option " + a);
    } catch (const std::logic_error&) {
      usage("bad value for " + a);
    }
  }
  // Checked after the loop, since --out may stand anywhere; the list and help options have
  // returned by then and need no folder.
  if (out.empty()) usage("--out is required");
  try {
    const auto t0 = std::chrono::steady_clock::now();
    // The option ranges are checked in here, so "--boats 1" parses above but throws and ends with
    // exit code 1. This finishes before writeEvent creates the folder, so a refused option leaves
    // nothing on disk.
    const auto event = selvane::regatta::generate(o);
    const auto t1 = std::chrono::steady_clock::now();
    selvane::regatta::writeEvent(event, out);
    const auto t2 = std::chrono::steady_clock::now();
    const auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    std::fprintf(stderr, "regatta-gen: %zu rows, %zu race records in %s (simulated %.0f ms, written %.0f ms)\n",
                 event.rows.size(), event.races.size(), out.c_str(), ms(t0, t1), ms(t1, t2));
  } catch (const std::exception& e) {
    std::cerr << "regatta-gen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
