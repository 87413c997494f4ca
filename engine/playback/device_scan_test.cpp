#include "engine/playback/device_scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/testing/race_build_kit.h"

namespace selvane::playback::detail {
namespace {

using namespace selvane::testing;

struct Scanned {
  RaceBuildInput in;
  RaceBuildResult out;
  BuildContext ctx{in, out};
  explicit Scanned(const RowsBuilder& b) : in(baseInput(b)) {
    ctx.gun = kGun;
    scanDevices(ctx);
  }
  const DeviceInfo& device(const std::string& sn) const {
    return ctx.devices[static_cast<std::size_t>(deviceCode(ctx, sn))];
  }
};

TEST(DeviceScan, EachDeviceKeepsItsLastRoleFirstSailTopSpeedAndFixNearestTheGun) {
  RowsBuilder b;
  b.fix(kGun - 60000, "7", 0, 0, 0, 4, "", "", 0, "competitor");
  b.fix(kGun - 10000, "7", 0, 50, 0, 6, "  DEN 7 ");
  b.fix(kGun + 5000, "7", 0, 100, 0, 5, "DEN 8", "", 0, "mark");
  b.add({kGun, "7", 0, 0, 9, 0, "", "", "", 0});    // at (0, 0): no fix, though its speed counts
  b.add({kGun, "7", NAN, 12.6, 3, 0, "", "", "", 0});
  const Scanned s(b);
  const DeviceInfo& d = s.device("7");
  EXPECT_EQ(d.role, "mark");
  EXPECT_EQ(d.sailNum, "DEN 7");
  EXPECT_EQ(d.maxSog, 9);
  ASSERT_TRUE(d.hasNearest);
  EXPECT_EQ(d.nearestDt, 5000);
  EXPECT_EQ(d.nearestLat, testing::at(0, 100).lat);
  EXPECT_EQ(deviceWithFix(s.ctx, "7"), &d);
  EXPECT_EQ(deviceCode(s.ctx, "8"), -1);
  EXPECT_EQ(deviceWithFix(s.ctx, "8"), nullptr);
}

// The fleet's position at the gun is the mean of the boats' fixes nearest it: marks, committee boats and devices
// that last reported half an hour or more from the gun do not count.
TEST(DeviceScan, FleetPositionAtTheGunLeavesOutMarksCommitteeAndSilentDevices) {
  struct Case {
    const char* name;
    const char* role;  // of device 9, 400 m east
    double lateMs;     // device 9's only fix, after the gun
    double wantX;      // metres east of the base point
  };
  const Case cases[] = {
      {"a boat counts", "", 0, 200},
      {"a mark does not", "mark", 0, 100},
      {"a committee boat does not", "committee", 0, 100},
      {"29 minutes away counts", "", 1740000, 200},
      {"30 minutes away does not", "", 1800000, 100},
  };
  for (const auto& c : cases) {
    RowsBuilder b;
    b.fix(kGun, "7", 0, 0);
    b.fix(kGun, "8", 200, 0);
    b.fix(kGun + c.lateMs, "9", 400, 0, 0, 5, "", "", 0, c.role);
    const Scanned s(b);
    ASSERT_TRUE(s.ctx.hasCentroid) << c.name;
    EXPECT_NEAR(s.ctx.centroidLon, testing::at(c.wantX, 0).lon, 1e-9) << c.name;
  }
  RowsBuilder marksOnly;
  marksOnly.fix(kGun, "1", 0, 0, 0, 0, "", "", 0, "mark");
  EXPECT_FALSE(Scanned(marksOnly).ctx.hasCentroid);
}

}  // namespace
}  // namespace selvane::playback::detail
