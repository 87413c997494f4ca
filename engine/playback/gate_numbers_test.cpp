#include "engine/playback/gate_numbers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/testing/race_build_kit.h"

namespace selvane::playback {
namespace {

using namespace selvane::testing;

TEST(GateNumbers, GatesClusteredAndNumberedFromTheStartLine) {
  RowsBuilder b;
  b.fix(kGun, "1", 0, 0);
  b.fix(kGun, "31", -20, 1500);  // far gate
  b.fix(kGun, "32", 20, 1500);
  b.fix(kGun, "43", -20, 100);  // near gate, its right end first in device order
  b.fix(kGun, "21", 20, 100);
  auto in = baseInput(b);
  in.hasCourse = true;
  in.schemaMarks = {{"1", "start_line", 0}, {"31", "gate_zone", 0}, {"32", "gate_zone", 1},
                    {"43", "gate_zone", 0}, {"21", "gate_zone", 1}};
  const auto r = buildRace(in);
  EXPECT_EQ(find(r, "31")->sailNum, "Left Gate 2");
  EXPECT_EQ(find(r, "21")->sailNum, "Right Gate 1");
  EXPECT_TRUE(logged(r, "🚩 2 gates on this course, gate 1: 2 mark(s), gate 2: 2 mark(s). Numbered by distance"));
  // The ladder's gate is the two ends of one gate, not the first left and the first right end of any.
  EXPECT_EQ(r.leftGateSn, "31");
  EXPECT_EQ(r.rightGateSn, "32");
  // So are the frozen course's gate aliases: the later left end, with its own gate's right end.
  auto frozenSail = [&](const std::string& key) {
    for (const auto& f : r.frozenCoursePositions)
      if (f.key == key) return f.sail;
    return std::string("(none)");
  };
  EXPECT_EQ(frozenSail("leftGate"), "Left Gate 1");
  EXPECT_EQ(frozenSail("rightGate"), "Right Gate 1");
}

}  // namespace
}  // namespace selvane::playback
