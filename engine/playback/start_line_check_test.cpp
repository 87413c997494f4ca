#include "engine/playback/start_line_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/testing/race_build_kit.h"

namespace selvane::playback {
namespace {

using namespace selvane::testing;

TEST(StartLineCheck, PlausibleLengthGrowsWithTheFleet) {
  // The committee boat counts among the tracks that are not marks.
  struct Case {
    int boats;
    double lineM;
    double plausible;
    bool plausibleLine;
  };
  const Case cases[] = {{12, 400, 600, true}, {50, 700, 765, true}, {12, 700, 600, false}};
  for (const auto& c : cases) {
    RowsBuilder b;
    b.fix(kGun, "1001", -c.lineM / 2, 0, 0, 0, "P");
    b.fix(kGun, "1002", c.lineM / 2, 0, 0, 0, "RC");
    for (int i = 0; i < c.boats; ++i) b.fix(kGun, std::to_string(i + 1), 0, -20, 0, 5, "", "racing", i < 2 ? 1 : 0);
    auto in = baseInput(b);
    in.markOverrides = {{"1001", "set_mark", "Pin end"}};
    in.manualOverrides = {{"1002", std::nullopt, "rc", false}};
    const auto r = buildRace(in);
    EXPECT_NEAR(r.startLineLength, c.lineM, 1);
    EXPECT_EQ(r.maxPlausibleLine, c.plausible);
    const std::string len = std::to_string(static_cast<int>(r.startLineLength));
    const std::string n = std::to_string(c.boats + 1), pl = std::to_string(static_cast<int>(c.plausible));
    const std::string text = c.plausibleLine ? "Start line " + len + "m plausible (≤ " + pl + "m for " + n +
                                                   " boats). Official DoroZuded OCS: 2/" + n + " boats flagged."
                                             : "Start line " + len + "m exceeds plausible " + pl + "m for " + n +
                                                   " boats — check the line marks (official OCS flags kept).";
    EXPECT_TRUE(logged(r, text)) << allLogs(r);
  }
}

// The start line is measured to the start boat, not to a separate finish boat 2 km up the course (the schema's
// "Finish RC" is a committee boat too): role "rc" before "coach" before any other committee boat.
TEST(StartLineCheck, MeasuredToTheStartBoatNotTheFinishBoat) {
  struct Case {
    const char* name;
    bool startBoatInSchema;  // else the start boat is a coach boat named by hand
    double lineM;
  };
  const Case cases[] = {{"schema start and finish boats", true, 300}, {"coach boat as the start boat", false, 300}};
  for (const Case& c : cases) {
    RowsBuilder b;
    b.fix(kGun, "1001", -150, 0, 0, 0, "P");
    b.fix(kGun, "1002", 150, 0, 0, 0, "Start boat");
    b.fix(kGun, "1004", -150, 2000, 0, 0, "Finish pin");
    b.fix(kGun, "1005", 150, 2000, 0, 0, "Finish boat");
    for (int i = 0; i < 8; ++i) b.fix(kGun, std::to_string(i + 1), 0, -20, 0, 5, "", "racing", 0);
    auto in = baseInput(b);
    in.hasCourse = true;
    in.schemaMarks = {{"1001", "start_line", 0}, {"1004", "finish_line", 0}, {"1005", "finish_line", 1}};
    if (c.startBoatInSchema) in.schemaMarks.push_back({"1002", "start_line", 1});
    else in.manualOverrides = {{"1002", std::nullopt, "coach", false}};
    const auto r = buildRace(in);
    EXPECT_NEAR(r.startLineLength, c.lineM, 2) << c.name << "\n" << allLogs(r);
  }
}

}  // namespace
}  // namespace selvane::playback
