// The generated header must carry the JSON table's values exactly (the fractions are where a text round trip
// could go wrong).
#include "engine/core/app_constants.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

namespace selvane::constants {
namespace {

// Reads the table from the source tree at run time, so the test needs the sources present. A file
// that cannot be opened leaves the parser without input, and it throws.
nlohmann::json table() {
  std::ifstream in(std::string(SELVANE_SOURCE_DIR) + "/engine/core/app_constants.json");
  return nlohmann::json::parse(in);
}

TEST(AppConstants, GeneratedHeaderMatchesTheTable) {
  const auto t = table();
  const auto& n = t["AppConstants"];
  // Not every entry is compared below; the count makes an added or removed one show up here.
  EXPECT_EQ(n.size(), 22u);
  EXPECT_EQ(ROUNDING_CLOSED_FRACTION, t["CourseWalk"]["ROUNDING_CLOSED_FRACTION"].get<double>());
  EXPECT_EQ(PORT_ROUNDING_ZONE_FRACTION, n["PORT_ROUNDING_ZONE_FRACTION"].get<double>());
  EXPECT_EQ(HEADING_SMOOTH_ALPHA_LOW, n["HEADING_SMOOTH_ALPHA_LOW"].get<double>());
  EXPECT_EQ(HEADING_SMOOTH_ALPHA_NORMAL, n["HEADING_SMOOTH_ALPHA_NORMAL"].get<double>());
  EXPECT_EQ(HEADING_SMOOTH_ALPHA_HIGH, n["HEADING_SMOOTH_ALPHA_HIGH"].get<double>());
  // This value and the next are written out rather than read from the table, so changing the table
  // and header together still fails the test.
  EXPECT_EQ(METRES_PER_DEG_LAT, 111319.5);
  EXPECT_EQ(PRE_START_OFFSET_MS, 120000);
  EXPECT_EQ(EARTH_RADIUS_M, t["Geodesy"]["EARTH_RADIUS_M"].get<double>());

  const auto& boxes = t["LOCATION_BOUNDS"];
  // The boxes are compared by position, so order matters, and equal sizes keep the index within
  // both lists.
  ASSERT_EQ(LOCATION_BOUNDS.size(), boxes.size());
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_EQ(LOCATION_BOUNDS[i].name, boxes[i]["name"].get<std::string>());
    EXPECT_EQ(LOCATION_BOUNDS[i].latMin, boxes[i]["latMin"].get<double>());
    EXPECT_EQ(LOCATION_BOUNDS[i].latMax, boxes[i]["latMax"].get<double>());
    EXPECT_EQ(LOCATION_BOUNDS[i].lonMin, boxes[i]["lonMin"].get<double>());
    EXPECT_EQ(LOCATION_BOUNDS[i].lonMax, boxes[i]["lonMax"].get<double>());
  }
  const auto& events = t["KNOWN_EVENTS"];
  ASSERT_EQ(KNOWN_EVENTS.size(), events.size());
  // Events are matched by id, so their order is free. An id absent from the table makes at()
  // throw.
  for (const auto& e : KNOWN_EVENTS) {
    const auto& row = events.at(std::string(e.id));
    EXPECT_EQ(e.name, row["name"].get<std::string>());
    EXPECT_EQ(e.location, row["location"].get<std::string>());
  }
}

}  // namespace
}  // namespace selvane::constants
