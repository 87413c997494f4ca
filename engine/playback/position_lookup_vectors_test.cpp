// The build's position lookup against the table the page's lookup also runs, so both answer alike.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/playback/position_lookup.h"
#include "engine/testing/vectors.h"

namespace selvane::playback {
namespace {

using selvane::testing::loadVectors;
using selvane::testing::num;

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
  ASSERT_FALSE(table.at("cases").empty());
  for (const auto& c : table.at("cases")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    const auto& jt = c.at("track");
    Track t;
    t.id = jt.at("id").get<std::string>();
    t.sailNum = jt.at("sailNum").get<std::string>();
    t.isMark = jt.at("isMark").get<bool>();
    t.isRC = jt.at("isRC").get<bool>();
    for (const auto& f : jt.at("fixes")) t.fixes.push(num(f.at(0)), num(f.at(1)), num(f.at(2)), 0, 0, 0, 0, 0, 0);
    const std::vector<Track> tracks{t};

    PositionLookup lookup;
    lookup.setTracks(&tracks);
    lookup.setOverrides(positionsOf<MarkPosOverride>(c.at("overrides")));
    lookup.setFrozen(positionsOf<FrozenPosition>(c.at("frozen")));
    const auto got = lookup.at(c.at("id").get<std::string>(), num(c.at("ts")), c.at("ignoreFrozen").get<bool>());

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

// The lookup that starts near the last pair it found answers bit for bit as the plain search, for times asked in
// any order: between fixes, at a fix's time (where two pairs hold it), at a time two fixes share, and at the ends.
TEST(PositionLookup, AnswersFromTheLastPairAsTheSearchDoes) {
  struct Case {
    const char* name;
    std::vector<double> times;
  };
  const std::vector<Case> cases{
      {"one fix a second", {1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000}},
      {"uneven, with shared times", {1000, 1100, 1100, 1350, 2000, 2000, 2000, 2400, 5000, 5001, 9000}},
      {"two fixes", {1000, 3000}},
      {"three fixes", {1000, 1000, 3000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixes f;
    for (std::size_t i = 0; i < c.times.size(); ++i)
      f.push(c.times[i], 55.1 + 0.000137 * static_cast<double>(i * i % 7), 12.3 - 0.000291 * static_cast<double>(i), 0,
             0, 0, 0, 0, 0);
    std::vector<double> asked;
    for (double t = 0; t <= 10000; t += 50) asked.push_back(t);
    for (double t : c.times) asked.insert(asked.end(), {t, t - 0.5, t + 0.5});
    // Forward, backward and jumping about, as a build's walk and its look-backs ask.
    std::vector<double> orders = asked;
    orders.insert(orders.end(), asked.rbegin(), asked.rend());
    for (std::size_t i = 0; i < asked.size(); ++i) orders.push_back(asked[(i * 37) % asked.size()]);
    orders.push_back(NAN);
    std::size_t near = 0;
    for (double t : orders) {
      const auto want = interpolateFixes(f, t);
      const auto got = interpolateFixes(f, t, near);
      ASSERT_EQ(got.has_value(), want.has_value()) << t;
      if (!want) continue;
      EXPECT_EQ(std::bit_cast<uint64_t>(got->lat), std::bit_cast<uint64_t>(want->lat)) << t;
      EXPECT_EQ(std::bit_cast<uint64_t>(got->lon), std::bit_cast<uint64_t>(want->lon)) << t;
    }
  }
}

}  // namespace
}  // namespace selvane::playback
