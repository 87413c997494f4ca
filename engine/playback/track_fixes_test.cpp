#include "engine/playback/track_fixes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/testing/race_build_kit.h"

namespace selvane::playback {
namespace {

using namespace selvane::testing;

TEST(TrackFixes, TracksInObjectKeyOrder) {
  RowsBuilder b;
  b.fix(kGun, "300", 0, 0);
  b.fix(kGun, "20", 0, 0);
  b.fix(kGun, "abc", 0, 0);
  b.fix(kGun, "007", 0, 0);
  b.fix(kGun, "1000", 0, 0);
  auto in = baseInput(b);
  in.markPosOverrides = {{"manual_top", testing::at(0, 900).lat, testing::at(0, 900).lon, std::nullopt, std::nullopt}};
  const auto r = buildRace(in);
  std::vector<std::string> ids;
  for (const auto& t : r.tracks) ids.push_back(t.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"20", "300", "1000", "abc", "007", "manual_top"}));
}

TEST(TrackFixes, FixesAtZeroOrNotFiniteAreNeverStored) {
  RowsBuilder b;
  b.add({kGun, "7", 0, 0, 5, 0, "", "", "", 0});
  b.add({kGun + 1000, "7", NAN, 12.6, 5, 0, "", "", "", 0});
  b.fix(kGun + 2000, "7", 0, 0);
  const auto r = buildRace(baseInput(b));
  EXPECT_EQ(find(r, "7")->fixes.size(), 1u);
}

TEST(TrackFixes, FixesComeInTimeOrderWhateverOrderTheRowsCameIn) {
  // Tracker 7's rows come out of time order, two of them at one time (told apart by heading), and so do tracker 10's
  // between them; tracker 8's and 9's come in order between them, 9's with a repeated time.
  RowsBuilder b;
  b.add({kGun + 2000, "7", 55.9, 12.6, 5, 20, "", "", "", 0});
  b.add({kGun + 1000, "10", 55.9, 12.6, 5, 101, "", "", "", 0});
  b.add({kGun, "8", 55.9, 12.6, 5, 80, "", "", "", 0});
  b.add({kGun + 1000, "7", 55.9, 12.6, 5, 10, "", "", "", 0});
  b.add({kGun, "9", 55.9, 12.6, 5, 90, "", "", "", 0});
  b.add({kGun + 2000, "7", 55.9, 12.6, 5, 21, "", "", "", 0});
  b.add({kGun + 1000, "8", 55.9, 12.6, 5, 81, "", "", "", 0});
  b.add({kGun, "9", 55.9, 12.6, 5, 91, "", "", "", 0});
  b.add({kGun, "10", 55.9, 12.6, 5, 100, "", "", "", 0});
  b.add({kGun, "7", 55.9, 12.6, 5, 0, "", "", "", 0});
  const auto r = buildRace(baseInput(b));
  const auto fixesOf = [&](const std::string& id) {
    std::vector<std::pair<double, double>> out;
    const auto& f = find(r, id)->fixes;
    for (std::size_t i = 0; i < f.size(); ++i) out.emplace_back(f.ts[i] - kGun, f.cog[i]);
    return out;
  };
  using Fixes = std::vector<std::pair<double, double>>;
  EXPECT_EQ(fixesOf("7"), (Fixes{{0, 0}, {1000, 10}, {2000, 20}, {2000, 21}}));
  EXPECT_EQ(fixesOf("8"), (Fixes{{0, 80}, {1000, 81}}));
  EXPECT_EQ(fixesOf("9"), (Fixes{{0, 90}, {0, 91}}));
  EXPECT_EQ(fixesOf("10"), (Fixes{{0, 100}, {1000, 101}}));
}

TEST(TrackFixes, PositionsOutOfRangeAreDroppedAndCounted) {
  // Hostile rows: lat, lon; each is dropped and counted, the good fix between them stays.
  struct Case {
    const char* name;
    double lat, lon;
  };
  const Case cases[] = {
      {"latitude of a flipped bit", 214.7483647, 12.6},
      {"latitude below the pole", -90.0001, 12.6},
      {"longitude past the antimeridian", 55.7, 180.5},
      {"longitude far west", 55.7, -1200.6},
  };
  for (const auto& c : cases) {
    RowsBuilder b;
    b.add({kGun, "7", c.lat, c.lon, 5, 0, "", "", "", 0});
    b.add({kGun + 1000, "7", 55.7, 12.6, 5, 0, "", "", "", 0});
    b.add({kGun + 2000, "7", c.lat, c.lon, 5, 0, "", "", "", 0});
    const auto r = buildRace(baseInput(b));
    ASSERT_TRUE(r.ok) << c.name;
    EXPECT_EQ(find(r, "7")->fixes.size(), 1u) << c.name;
    EXPECT_TRUE(logged(r, "2 positions outside ±90° latitude or ±180° longitude dropped")) << c.name << allLogs(r);
  }
  RowsBuilder edge;  // the pole and the antimeridian themselves are positions (one point, so no spike)
  edge.add({kGun, "7", 90, 180, 5, 0, "", "", "", 0});
  edge.add({kGun + 1000, "7", 90, -180, 5, 0, "", "", "", 0});
  const auto r = buildRace(baseInput(edge));
  EXPECT_EQ(find(r, "7")->fixes.size(), 2u);
  EXPECT_FALSE(logged(r, "outside ±90°"));
}

}  // namespace
}  // namespace selvane::playback
