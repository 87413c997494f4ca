// The build's position lookup against the table the page's lookup also runs, so both answer alike.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/playback/position_lookup.h"
#include "engine/testing/vectors.h"

namespace selvane::playback {
namespace {

using selvane::testing::loadVectors;
using selvane::testing::num;

// Turns an object of key to [lat, lon] into records of P, which needs only key, lat and lon; other
// fields stay as P initialises them.
template <class P>
std::vector<P> positionsOf(const nlohmann::json& m) {
  std::vector<P> out;
  for (const auto& [key, v] : m.items()) {
    P p;
    p.key = key;
    p.lat = num(v.at(0));
    p.lon = num(v.at(1));
    out.push_back(p);
  }
  return out;
}

TEST(PositionLookupVectors, AnswersLikeThePage) {
  const auto table = loadVectors("waypoint-at-ts.json");
  // With no cases the loop below would check nothing and still pass.
  ASSERT_FALSE(table.at("cases").empty());
  for (const auto& c : table.at("cases")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    const auto& jt = c.at("track");
    Track t;
    t.id = jt.at("id").get<std::string>();
    t.sailNum = jt.at("sailNum").get<std::string>();
    t.isMark = jt.at("isMark").get<bool>();
    t.isRC = jt.at("isRC").get<bool>();
    // Each fix is [ts, lat, lon]; the other columns are zero because interpolation works on time
    // and position alone.
    for (const auto& f : jt.at("fixes")) t.fixes.push(num(f.at(0)), num(f.at(1)), num(f.at(2)), 0, 0, 0, 0, 0, 0);
    // The lookup keeps a pointer to this vector, so it is declared first and destroyed last.
    const std::vector<Track> tracks{t};

    PositionLookup lookup;
    lookup.setTracks(&tracks);
    lookup.setOverrides(positionsOf<MarkPosOverride>(c.at("overrides")));
    lookup.setFrozen(positionsOf<FrozenPosition>(c.at("frozen")));
    // The id is read apart from the track's, so a case can ask for a device without a track.
    const auto got = lookup.at(c.at("id").get<std::string>(), num(c.at("ts")), c.at("ignoreFrozen").get<bool>());

    // A null want means no position at all; continuing avoids reading an empty result below.
    if (c.at("want").is_null()) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value());
    const double tol = c.at("tol").get<double>();
    EXPECT_LE(std::fabs(got->lat - c.at("want").at(0).get<double>()), tol);
    EXPECT_LE(std::fabs(got->lon - c.at("want").at(1).get<double>()), tol);
  }
}

}  // namespace
}  // namespace selvane::playback
