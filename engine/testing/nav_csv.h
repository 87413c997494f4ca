// The navigation logs of a real race kept outside the repository: America's Cup 2013, race 19, one CSV per boat.
// Tests that read them are skipped where the data is absent.
#pragma once

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace selvane::testing {

// One row of a log: time as ms of the local day, position in degrees, course in degrees, speed in knots; the wind
// the course's own instruments measured (direction, degrees; NaN where the row has none).
struct NavFix {
  double ts, lat, lon, cog, sog;
  double courseWindDeg;
};

// Where the race's logs are: $SELVANE_REAL_DATA (or /work/shared/real-data), then ac34-race19-2013.
inline std::filesystem::path ac34Race19Dir() {
  const char* env = std::getenv("SELVANE_REAL_DATA");
  return std::filesystem::path(env ? env : "/work/shared/real-data") / "ac34-race19-2013";
}

// The log of one boat ("NZL", "USA") in that folder.
inline std::filesystem::path ac34NavFile(const std::filesystem::path& dir, const std::string& boat) {
  return dir / ("20130925130025-NAV-" + boat + ".csv");
}

// Columns: Boat,Date,Secs,LocalTime,Zone,Lat,Lon,Hdg,Heel,Pitch,COG,SOG,CourseWindDirection,...; rows with fewer
// cells are skipped.
inline std::vector<NavFix> readNavCsv(const std::filesystem::path& file) {
  std::vector<NavFix> fixes;
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream ss(line);
    for (std::string c; std::getline(ss, c, ',');) cells.push_back(c);
    if (cells.size() < 12) continue;
    fixes.push_back({std::stod(cells[2]) * 1000, std::stod(cells[5]), std::stod(cells[6]), std::stod(cells[10]),
                     std::stod(cells[11]), cells.size() > 12 ? std::stod(cells[12]) : std::nan("")});
  }
  return fixes;
}

}  // namespace selvane::testing
