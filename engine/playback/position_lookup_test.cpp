#include "engine/playback/position_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace selvane::playback {
namespace {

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

// A build asks for a few marks again and again and re-indexes the tracks after it adds or reorders them: each id
// keeps answering with its own track, whether it was asked for a moment ago, pushed out of the recent ones by more ids
// than they hold, or asked again after the tracks moved.
TEST(PositionLookup, EachIdFindsItsOwnTrackAsTracksAreAskedForAndReordered) {
  std::vector<Track> tracks;
  for (int i = 0; i < 12; ++i) {
    Track t;
    t.id = std::to_string(100 + i);
    t.sailNum = "S" + t.id;
    t.fixes.push(1000, 55 + 0.001 * i, 12, 0, 0, 0, 0, 0, 0);
    t.fixes.push(2000, 55 + 0.001 * i, 12.001, 0, 0, 0, 0, 0, 0);
    tracks.push_back(t);
  }
  const auto latOf = [](const std::string& id) { return 55 + 0.001 * (std::stoi(id) - 100); };
  PositionLookup lookup;
  lookup.setTracks(&tracks);
  const auto askAll = [&](const char* when) {
    for (int round = 0; round < 3; ++round)
      for (std::size_t k = 0; k < tracks.size(); ++k) {
        const std::string id = std::to_string(100 + (k * 5 + round) % 12);
        const auto p = lookup.at(id, 1500);
        ASSERT_TRUE(p.has_value()) << when << " " << id;
        EXPECT_EQ(p->lat, latOf(id)) << when << " " << id;
        EXPECT_EQ(lookup.track(id)->id, id) << when;
      }
    EXPECT_EQ(lookup.at("999", 1500), std::nullopt) << when;
    EXPECT_EQ(lookup.track("999"), nullptr) << when;
  };
  askAll("in creation order");
  std::reverse(tracks.begin(), tracks.end());
  tracks.erase(tracks.begin() + 3);  // "108"
  lookup.setTracks(&tracks);
  EXPECT_EQ(lookup.track("108"), nullptr);
  tracks.insert(tracks.begin(), Track{});
  tracks.front().id = "108";
  tracks.front().fixes.push(1000, latOf("108"), 12, 0, 0, 0, 0, 0, 0);
  lookup.setTracks(&tracks);
  askAll("reversed, one track made again");
}

}  // namespace
}  // namespace selvane::playback
