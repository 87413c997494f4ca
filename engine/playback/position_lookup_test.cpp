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
// than they hold, alike to another id in its length and first letters, or asked again after the tracks moved.
TEST(PositionLookup, EachIdFindsItsOwnTrackAsTracksAreAskedForAndReordered) {
  std::vector<std::string> ids;
  for (int i = 0; i < 10; ++i) ids.push_back(std::to_string(100 + i));
  for (const char* id : {"manual_gate_l", "manual_gate_r", "manual_", "m"}) ids.push_back(id);
  const auto latOf = [&](const std::string& id) {
    return 55 + 0.001 * static_cast<double>(std::find(ids.begin(), ids.end(), id) - ids.begin());
  };
  const auto trackOf = [&](const std::string& id) {
    Track t;
    t.id = id;
    t.fixes.push(1000, latOf(id), 12, 0, 0, 0, 0, 0, 0);
    t.fixes.push(2000, latOf(id), 12.001, 0, 0, 0, 0, 0, 0);
    return t;
  };
  std::vector<Track> tracks;
  for (const auto& id : ids) tracks.push_back(trackOf(id));
  PositionLookup lookup;
  lookup.setTracks(&tracks);
  const auto askAll = [&](const char* when) {
    for (std::size_t round = 0; round < 3; ++round)
      for (std::size_t k = 0; k < ids.size(); ++k) {
        const std::string& id = ids[(k * 5 + round) % ids.size()];
        const auto p = lookup.at(id, 1500);
        ASSERT_TRUE(p.has_value()) << when << " " << id;
        EXPECT_EQ(p->lat, latOf(id)) << when << " " << id;
        EXPECT_EQ(lookup.track(id)->id, id) << when;
      }
    EXPECT_EQ(lookup.at("manual_gate_x", 1500), std::nullopt) << when;
    EXPECT_EQ(lookup.track("999"), nullptr) << when;
  };
  askAll("in creation order");
  std::reverse(tracks.begin(), tracks.end());
  const auto gone = std::find_if(tracks.begin(), tracks.end(), [](const Track& t) { return t.id == "manual_gate_r"; });
  tracks.erase(gone);
  lookup.setTracks(&tracks);
  EXPECT_EQ(lookup.track("manual_gate_r"), nullptr);
  tracks.insert(tracks.begin(), trackOf("manual_gate_r"));
  lookup.setTracks(&tracks);
  askAll("reversed, one track made again");
}

}  // namespace
}  // namespace selvane::playback
