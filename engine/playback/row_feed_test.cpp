// A race fed page by page builds exactly as its rows taken in at once: the same tracks, fixes, legs, results and
// console lines, over a generated race with the faults a download can bring.
#include "engine/playback/row_feed.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/playback/race_build.h"
#include "engine/testing/regatta_input.h"

namespace selvane::playback {
namespace {

// Equal as stored, NaN included.
template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b) {
  // Compares bytes, so a NaN matches a NaN of the same bits, while 0.0 and -0.0 differ. The empty
  // case returns first, because data() may then be null, which memcmp must not get.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Hands over whole columns, absent ones too, so the caller has to test present itself.
template <class F>
void eachColumn(RowColumns& c, F f) {
  for (auto* n : {&c.ts, &c.latitude, &c.longitude, &c.sog, &c.heading, &c.pitch, &c.roll, &c.status}) f(*n);
  for (auto* t : {&c.sn, &c.sail_number, &c.role, &c.race_stage, &c.state}) f(*t);
}

// In the same order as textPairs in fed, since one index k picks both the name and the column
// pair.
const char* const kTextNames[] = {"sn", "sail_number", "role", "race_stage", "state"};

// The input's rows fed in pages of the given sizes; each text given before its first code, as the page does.
RaceBuildInput fed(RaceBuildInput in, const std::vector<std::size_t>& pages) {
  RowFeed feed;
  // A reference into the feed: grow resizes the vectors inside the columns but leaves the column
  // objects in place, so the pointers gathered below hold for all pages.
  RowColumns& to = feed.columns();
  RowColumns& from = in.rows;
  // Present alike.
  std::vector<std::pair<NumberColumn*, NumberColumn*>> numbers;
  std::vector<std::pair<TextColumn*, TextColumn*>> texts;
  for (auto [a, b] : {std::pair{&from.ts, &to.ts}, {&from.latitude, &to.latitude}, {&from.longitude, &to.longitude},
                      {&from.sog, &to.sog}, {&from.heading, &to.heading}, {&from.pitch, &to.pitch},
                      {&from.roll, &to.roll}, {&from.status, &to.status}})
    if (a->present) numbers.push_back({a, b}), b->present = true;
  // Absent columns keep their place here, so that k still lines up with kTextNames and given.
  const std::pair<TextColumn*, TextColumn*> textPairs[] = {
      {&from.sn, &to.sn}, {&from.sail_number, &to.sail_number}, {&from.role, &to.role},
      {&from.race_stage, &to.race_stage}, {&from.state, &to.state}};
  // How many texts of each dictionary the feed has had. With one given, a first code of 3 sends
  // texts 1, 2 and 3, so the feed's dictionary grows in the source's order.
  std::vector<std::size_t> given(std::size(textPairs), 0);
  for (auto [a, b] : textPairs)
    if (a->present) texts.push_back({a, b}), b->present = true;
  std::size_t at = 0;
  for (std::size_t n : pages) {
    const std::size_t row = feed.grow(n);
    EXPECT_EQ(row, at);
    for (auto [a, b] : numbers)
      for (std::size_t r = at; r < at + n; ++r) b->values[r] = a->values[r];
    for (std::size_t k = 0; k < std::size(textPairs); ++k) {
      auto [a, b] = textPairs[k];
      if (!a->present) continue;
      for (std::size_t r = at; r < at + n; ++r) {
        const int32_t code = a->codes[r];
        while (code >= 0 && static_cast<std::size_t>(code) >= given[k]) feed.text(kTextNames[k], a->values[given[k]++]);
        // Copied unchanged, since both dictionaries number the same texts alike; a negative code
        // stays negative.
        b->codes[r] = code;
      }
    }
    // Must come before the next grow, which starts from the row count that append moves on.
    feed.append();
    at += n;
  }
  // Page sizes that do not add up to the race would compare different rows.
  EXPECT_EQ(at, in.rows.rows);
  // Texts no row uses still belong to the dictionary.
  for (std::size_t k = 0; k < std::size(textPairs); ++k)
    while (textPairs[k].first->present && given[k] < textPairs[k].first->values.size())
      feed.text(kTextNames[k], textPairs[k].first->values[given[k]++]);
  // Replaced only now, as the loops above read the source through references into in.rows. The
  // other inputs stay as they were, so a different build can only come from the feed.
  in.rows = feed.takeColumns();
  in.fed = feed.takeDevices();
  return in;
}

// Sizes are asserted before each loop, so a shorter result stops the comparison instead of being
// indexed past its end.
void expectSameBuild(const RaceBuildResult& got, const RaceBuildResult& want) {
  ASSERT_EQ(got.ok, want.ok);
  EXPECT_EQ(got.stages, want.stages);
  ASSERT_EQ(got.effects.size(), want.effects.size());
  for (std::size_t i = 0; i < want.effects.size(); ++i) EXPECT_EQ(got.effects[i].text, want.effects[i].text) << i;
  ASSERT_EQ(got.tracks.size(), want.tracks.size());
  for (std::size_t k = 0; k < want.tracks.size(); ++k) {
    const Track& a = got.tracks[k];
    const Track& b = want.tracks[k];
    ASSERT_EQ(a.id, b.id);
    EXPECT_EQ(a.sailNum, b.sailNum);
    EXPECT_EQ(a.isOCS, b.isOCS) << a.id;
    EXPECT_TRUE(same(a.fixes.ts, b.fixes.ts) && same(a.fixes.lat, b.fixes.lat) && same(a.fixes.lon, b.fixes.lon) &&
                same(a.fixes.cog, b.fixes.cog) && same(a.fixes.sog, b.fixes.sog) &&
                same(a.fixes.heel, b.fixes.heel) && same(a.fixes.trim, b.fixes.trim) &&
                same(a.fixes.status, b.fixes.status) && same(a.fixes.leg, b.fixes.leg) &&
                same(a.fixes.stage, b.fixes.stage))
        << a.id;
    EXPECT_EQ(a.finishRank, b.finishRank) << a.id;
    EXPECT_TRUE(same(a.legVmg, b.legVmg) && same(a.legDistMeters, b.legDistMeters) &&
                same(std::vector<double>{a.totalDistMeters, a.coveragePct, a.longestGapSec},
                     {b.totalDistMeters, b.coveragePct, b.longestGapSec}))
        << a.id;
  }
  // Single numbers are wrapped in vectors to go through same, because EXPECT_EQ would refuse two
  // NaNs.
  EXPECT_TRUE(same(std::vector<double>{got.gunTs, got.fleetFinishTs}, {want.gunTs, want.fleetFinishTs}));
  ASSERT_EQ(got.milestones.size(), want.milestones.size());
  for (std::size_t i = 0; i < want.milestones.size(); ++i) EXPECT_EQ(got.milestones[i].ts, want.milestones[i].ts);
}

TEST(RowFeed, BuildsARaceFedPageByPageAsItsRowsTakenAtOnce) {
  regatta::Options o;
  ASSERT_TRUE(regatta::applyPreset("S", o));
  // A fixed seed, so that each run gets the same race.
  o.seed = 2;
  const regatta::Event ev = regatta::generate(o);
  RaceBuildInput in = testing::regattaRaceInput(ev, 0);
  RowColumns& rows = in.rows;
  // Also keeps the page arithmetic below from wrapping: n / 3 - 17 is unsigned and needs n of at
  // least 51.
  ASSERT_GT(rows.rows, 1000u);
  // Faults a download brings: a boat's rows out of time order across pages, a row without a serial, a position off
  // the map, a spike.
  const int32_t boat = rows.sn.codes[rows.rows / 2];
  std::vector<std::size_t> own;
  for (std::size_t r = 0; r < rows.rows; ++r)
    if (rows.sn.codes[r] == boat) own.push_back(r);
  const std::size_t a = own[own.size() / 3], b = own[own.size() * 2 / 3];
  // Swaps two whole rows of the boat, time included, so its fixes stay intact but come out of
  // order.
  eachColumn(rows, [&](auto& col) {
    if constexpr (std::is_same_v<std::decay_t<decltype(col)>, NumberColumn>) {
      if (col.present) std::swap(col.values[a], col.values[b]);
    } else {
      if (col.present) std::swap(col.codes[a], col.codes[b]);
    }
  });
  // A negative code belongs to no device, so append passes the row by.
  rows.sn.codes[5] = -1;
  rows.latitude.values[7] = 214.7;
  // About 5.6 km north for a single row, far more than a boat sails between fixes.
  rows.latitude.values[own[own.size() / 2]] += 0.05;
  const std::size_t n = rows.rows;
  const RaceBuildResult want = buildRace(in);
  ASSERT_GT(want.tracks.size(), 3u);
  // The race in one page, in uneven pages, and with an empty page in the middle. For n = 1200 the
  // uneven ones are 1, 16, 383, 600 and 200 rows.
  for (const auto& pages : std::vector<std::vector<std::size_t>>{
           {n}, {1, 16, n / 3 - 17, n / 2, n - n / 3 - n / 2}, {n / 2, 0, n - n / 2}}) {
    // The splits have 1, 5 and 3 pages, so the count tells which one failed.
    SCOPED_TRACE(pages.size());
    expectSameBuild(buildRace(fed(in, pages)), want);
  }
}

}  // namespace
}  // namespace selvane::playback
