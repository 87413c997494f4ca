/*
 * Checks thinning, rounding and the exact JSON text of the three forms. The writing tests share a
 * two-fix track whose first fix holds nearly every field and whose second lacks most of them, so
 * one expected string shows both how values are written and how absences are treated.
 */
#include "engine/export/fix_forms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>


namespace selvane::exports {
namespace {

const double kNone = std::nan("");

// The sink gets a chunk size of 3 bytes, so the text arrives in many pieces and must join up
// whatever the chunk edges cut through. Without the flush, a remainder shorter than a chunk would
// be missing from the result.
std::string text(const std::function<void(ByteSink&)>& write) {
  std::string out;
  ByteSink sink([&](const char* d, std::size_t n) { out.append(d, n); }, 3);
  write(sink);
  sink.flush();
  return out;
}

TEST(ThinTrack, KeepsFirstLastLegChangesAndOneFixPerInterval) {
  // The last gap is only 100 ms, so index 4 is kept in the cases below purely for being the last
  // fix.
  const double ts[] = {0, 500, 1000, 2100, 2200};
  const double oneLeg[] = {1, 1, 1, 1, 1};
  const double changeAt1000[] = {1, 1, 2, 2, 2};
  const double noLegs[] = {kNone, kNone, kNone, kNone, kNone};
  struct Case {
    const char* name;
    const double* leg;
    std::vector<std::uint32_t> want;
  } cases[] = {
      {"one leg", oneLeg, {0, 3, 4}},
      // 2100 lies within 2000 ms of the kept 1000.
      {"leg changes at 1000 ms", changeAt1000, {0, 2, 4}},
      {"no legs at all", noLegs, {0, 3, 4}},
      {"no leg column", nullptr, {0, 3, 4}},
  };
  for (const auto& c : cases) EXPECT_EQ(thinTrack(ts, c.leg, 5, 2000), c.want) << c.name;
  EXPECT_TRUE(thinTrack(ts, oneLeg, 0, 2000).empty());
  // A single fix is both first and last, yet it is listed once because the loop starts at index 1.
  EXPECT_EQ(thinTrack(ts, oneLeg, 1, 2000), std::vector<std::uint32_t>{0});
  // A leg that appears on a fix is a change even without a number on the kept one.
  const double appears[] = {kNone, 1, 1, 1, 1};
  // Keeping index 1 restarts the interval at 500 ms, so 2100 is only 1600 ms later and is dropped.
  EXPECT_EQ(thinTrack(ts, appears, 5, 2000), (std::vector<std::uint32_t>{0, 1, 4}));
}

TEST(RoundHalfUp, RoundsHalvesUpwardAsMathRound) {
  EXPECT_EQ(roundHalfUp(1.25, 1), 1.3);
  EXPECT_EQ(roundHalfUp(-1.25, 1), -1.2);
  EXPECT_EQ(roundHalfUp(12.3456785, 6), 12.345679);
  // Scaled by 10^6 this is -123456.5, which goes up to -123456; rounding halves away from zero
  // would end in 7.
  EXPECT_EQ(roundHalfUp(-0.1234565, 6), -0.123456);
}

// Owns the arrays that the spans from cols() point into, along with the state table, so it must
// outlive the FixFields it returns.
struct TwoFixes {
  double ts[2] = {1000, 2000};
  double lat[2] = {54.1234567, 54.2};
  // Chosen for the thinned form: -4.0000005 scales to -4000000.5, rounds up to -4000000 and is
  // written as -4.
  double lon[2] = {-4.0000005, 18.5};
  double cog[2] = {359.96, kNone};
  double sog[2] = {6.25, kNone};
  double heel[2] = {-3.25, kNone};
  // The tiny trim shows the exponent layout in the full form and collapses to 0 once rounded to
  // one decimal.
  double trim[2] = {kNone, 1e-7};
  double leg[2] = {1.5, kNone};
  std::int32_t state[2] = {0, -1};
  std::vector<std::string> states = {"racing"};
  double dtlM[2] = {12, kNone};
  double dtlS[2] = {3, kNone};
  // No presence mask is set, so NaN alone marks a value as absent.
  FixFields cols() {
    FixFields c;
    c.fix = {ts, lat, lon, cog, sog};
    c.heel = heel, c.trim = trim, c.leg = leg;
    c.state = state, c.states = &states, c.dtlMeters = dtlM, c.dtlSeconds = dtlS;
    return c;
  }
};

TEST(WriteFixes, WritesEachFormAsTheReadersExpect) {
  TwoFixes f;
  const auto cols = f.cols();
  EXPECT_EQ(text([&](ByteSink& s) { writeFixes(s, cols, FixForm::Full, nullptr, 0, 0); }),
            R"([{"ts":1000,"lat":54.1234567,"lon":-4.0000005,"cog":359.96,"sog":6.25,"heel":-3.25,"trim":null,)"
            R"("state":"racing","leg":1.5},{"ts":2000,"lat":54.2,"lon":18.5,"heel":null,"trim":1e-7,"leg":null}])");
  EXPECT_EQ(text([&](ByteSink& s) { writeFixes(s, cols, FixForm::Selected, nullptr, 0, 0); }),
            R"([{"ts":1000,"lat":54.1234567,"lon":-4.0000005,"cog":359.96,"sog":6.25,"state":"racing","leg":1.5,)"
            R"("dtl_meters":12,"dtl_seconds":3},{"ts":2000,"lat":54.2,"lon":18.5,"leg":null}])");
  EXPECT_EQ(text([&](ByteSink& s) { writeFixes(s, cols, FixForm::Thinned, nullptr, 0, 0); }),
            R"([{"ts":1000,"lat":54.123457,"lon":-4,"cog":360,"sog":6.3,"state":"racing","leg":1.5,"heel":-3.2},)"
            R"({"ts":2000,"lat":54.2,"lon":18.5,"trim":0}])");
}

TEST(WriteFixes, IndentsAtTheDepthOfTheSlotAndPicksIndices) {
  TwoFixes f;
  const auto cols = f.cols();
  const std::vector<std::uint32_t> second = {1};
  // With indent 2 and depth 1 the closing bracket stands at 2 spaces, the object at 4 and its
  // members at 6. The opening bracket gets no indentation, since it continues a line the caller
  // began.
  EXPECT_EQ(text([&](ByteSink& s) { writeFixes(s, cols, FixForm::Full, &second, 2, 1); }),
            "[\n    {\n      \"ts\": 2000,\n      \"lat\": 54.2,\n      \"lon\": 18.5,\n      \"heel\": null,\n"
            "      \"trim\": 1e-7,\n      \"leg\": null\n    }\n  ]");
  const std::vector<std::uint32_t> none;
  // An empty list of indices selects nothing, unlike a null pointer, which selects the whole
  // track.
  EXPECT_EQ(text([&](ByteSink& s) { writeFixes(s, cols, FixForm::Full, &none, 2, 1); }), "[]");
}

}  // namespace
}  // namespace selvane::exports
