/*
 * Builds session files byte by byte or with a writer, parses them and checks both the decoded
 * records and what the reader reports about the file. The cases go from an empty file and one
 * literal record to version rules, stray and cut-off data, angle conversion, ordering and rates. A
 * last test feeds random bytes and checks only what must hold for any input.
 */
#include "engine/import/vkx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>

#include "engine/testing/vkx_writer.h"

namespace selvane::import {
namespace {

using selvane::testing::VkxWriter;

SessionParse parse(const std::vector<uint8_t>& b) { return parseVkx(b); }

TEST(Vkx, EmptyFile) {
  const auto r = parse({});
  EXPECT_EQ(r.meta.formatVersion, 5);
  // The minor number is the version less one, so the default version 5 reads as 1.4.
  EXPECT_EQ(r.meta.formatName, "VKX 1.4");
  EXPECT_EQ(r.samples.size(), 0u);
  EXPECT_FALSE(r.meta.startTs);
  EXPECT_FALSE(r.meta.endTs);
  EXPECT_FALSE(r.meta.actualRateHz);
  EXPECT_FALSE(r.meta.logRateHz);
  EXPECT_EQ(r.meta.strayBytes, 0u);
  EXPECT_FALSE(r.meta.unsafeVersion);
}

TEST(Vkx, LiteralPositionRecord) {
  // Written out by hand so the layout is checked without the writer. After the key come the time
  // E8 03 (1000), latitude 557000000 and longitude 125000000 in units of 1e-7 degrees, then
  // floats: speed 5, course pi/2, altitude 0 and the quaternion 1, 0, 0, 0, which is no rotation.
  const std::vector<uint8_t> b = {0x02, 0xE8, 0x03, 0, 0, 0, 0, 0, 0, 0x40, 0x25, 0x33, 0x21, 0x40, 0x59, 0x73, 0x07,
                                  0x00, 0x00, 0xA0, 0x40, 0xDB, 0x0F, 0xC9, 0x3F, 0, 0, 0, 0, 0, 0, 0x80, 0x3F,
                                  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(b.size(), 45u);
  const auto r = parse(b);
  ASSERT_EQ(r.samples.size(), 1u);
  EXPECT_EQ(r.samples.ts[0], 1000);
  EXPECT_NEAR(r.samples.lat[0], 55.7, 1e-9);
  EXPECT_NEAR(r.samples.lon[0], 12.5, 1e-9);
  EXPECT_EQ(r.samples.sog[0], 5);
  EXPECT_NEAR(r.samples.cog[0], 90, 1e-5);
  EXPECT_EQ(r.samples.altitude[0], 0);
  EXPECT_EQ(r.samples.heading[0], 0);
  EXPECT_EQ(r.samples.trim[0], 0);
  EXPECT_EQ(r.samples.heel[0], 0);
  EXPECT_EQ(r.meta.strayBytes, 0u);
}

TEST(Vkx, VersionRules) {
  struct Case {
    uint8_t version;
    bool unsafe;
    const char* name;
    size_t strayFromKey16;
  };
  // Version 0 gets the same name as version 1, because the minor number is held at 0 instead of
  // going to -1.
  for (const Case c : {Case{1, true, "VKX 1.0", 13}, Case{2, false, "VKX 1.1", 13}, Case{3, false, "VKX 1.2", 0},
                       Case{0, true, "VKX 1.0", 13}}) {
    VkxWriter w;
    w.version(c.version).skipped(16, 12).sample(5, 1, 2);
    const auto r = parse(w.bytes);
    EXPECT_EQ(r.meta.formatVersion, c.version);
    EXPECT_EQ(r.meta.unsafeVersion, c.unsafe);
    EXPECT_EQ(r.meta.formatName, c.name);
    // Below version 3 a key-16 record is 13 stray bytes (its zero payload bytes are unknown keys too).
    EXPECT_EQ(r.meta.strayBytes, c.strayFromKey16) << int(c.version);
    // The sample after the stray bytes is still found, since the walk tries every following byte
    // as a key.
    EXPECT_EQ(r.samples.size(), 1u);
  }
}

TEST(Vkx, VersionFoundAnywhereInTheFirstBytes) {
  // The 255 need not start a record: the version is the byte after the first 255 in the first 4096 bytes.
  VkxWriter w;
  w.sample(static_cast<uint64_t>(255), 0, 0);  // the time's low byte is 255, followed by 0
  EXPECT_EQ(parse(w.bytes).meta.formatVersion, 0);
  VkxWriter far;
  // This puts the 255 at offset 4096, just past the last offset searched, so the default version
  // stays.
  far.zeros(4096).version(2);
  EXPECT_EQ(parse(far.bytes).meta.formatVersion, 5);
  VkxWriter last;
  last.zeros(10).u8(255);  // a 255 as the last byte has no version after it
  EXPECT_EQ(parse(last.bytes).meta.formatVersion, 5);
}

TEST(Vkx, StrayBytesAndTruncation) {
  VkxWriter w;
  w.sample(1000, 1, 1).u8(9).u8(9).u8(200).sample(2000, 1, 1);
  auto r = parse(w.bytes);
  EXPECT_EQ(r.meta.strayBytes, 3u);
  // Key 9 occurs twice and is counted twice, but listed once.
  EXPECT_EQ(r.meta.unknownKeys, (std::vector<int>{9, 200}));
  EXPECT_EQ(r.samples.size(), 2u);

  VkxWriter t;
  t.sample(1000, 1, 1).sample(2000, 1, 1);
  // The second record now has 43 of its 44 payload bytes. The walk stops there, so its remaining
  // bytes are not counted as stray.
  t.bytes.resize(t.bytes.size() - 1);  // the second record runs past the end
  r = parse(t.bytes);
  EXPECT_EQ(r.samples.size(), 1u);
  EXPECT_EQ(r.meta.strayBytes, 0u);
}

TEST(Vkx, CourseAndAttitude) {
  struct Cog {
    double rad, deg;
  };
  // Courses beyond one turn take the fmod path: 7 pi is 1260 degrees and leaves 180, while -5 pi
  // is -900, leaves -180 and is lifted to 180. The tolerance allows for the course being stored in
  // single precision.
  for (const Cog c : {Cog{-std::numbers::pi / 2, 270}, Cog{7 * std::numbers::pi, 180}, Cog{-5 * std::numbers::pi, 180},
                      Cog{0, 0}, Cog{std::numbers::pi / 4, 45}}) {
    VkxWriter w;
    w.sample(1, 0, 0, 0, static_cast<float>(c.rad));
    const double cog = parse(w.bytes).samples.cog[0];
    EXPECT_NEAR(cog, c.deg, 1e-4) << c.rad;
    EXPECT_GE(cog, 0);
    EXPECT_LT(cog, 360);
  }

  struct Case {
    double yaw, pitch, roll;
  };
  for (const Case c : {Case{0, 0, 0}, Case{45, 10, -20}, Case{300, -30, 170}, Case{90, 0, 0}}) {
    // Quaternion of a yaw-pitch-roll rotation; the reader must give the angles back.
    const double d = std::numbers::pi / 180;
    const double cy = std::cos(c.yaw * d / 2), sy = std::sin(c.yaw * d / 2);
    const double cp = std::cos(c.pitch * d / 2), sp = std::sin(c.pitch * d / 2);
    const double cr = std::cos(c.roll * d / 2), sr = std::sin(c.roll * d / 2);
    const double qw = cr * cp * cy + sr * sp * sy, qx = sr * cp * cy - cr * sp * sy;
    const double qy = cr * sp * cy + sr * cp * sy, qz = cr * cp * sy - sr * sp * cy;
    // Called directly with doubles, so the angles can be held to a much tighter tolerance than
    // values read from a file.
    const Attitude a = quaternionToAttitude(qw, qx, qy, qz);
    EXPECT_NEAR(a.heading, c.yaw, 1e-9);
    EXPECT_NEAR(a.trim, c.pitch, 1e-9);
    EXPECT_NEAR(a.heel, c.roll, 1e-9);
  }
  // Rounding can push the pitch argument just past 1: clamped, not NaN.
  EXPECT_NEAR(quaternionToAttitude(0.7072, 0, 0.7072, 0).trim, 90, 1e-9);
}

TEST(Vkx, RecordsDecodedAndOrdered) {
  VkxWriter w;
  w.logRate(10).sample(3000, 1, 1).timer(2500, 3, -5).sample(1000, 2, 2).linePing(100, 0, 55.5f, 12.5f);
  w.linePing(200, 4, 55.6f, 12.6f).timer(2600, 7, 42).sample(1000, 3, 3).wind(50, 270.5f, 6.25f);
  // These keys are known but not decoded. A wrong length for one of them would leave the walk in
  // the middle of a payload, showing up as stray bytes or lost records.
  w.skipped(1, 32).skipped(3, 20).skipped(6, 18).skipped(7, 12).skipped(11, 16).skipped(12, 12).skipped(14, 16);
  w.skipped(15, 16).skipped(16, 12).skipped(32, 13).skipped(33, 52).skipped(254, 2).logRate(25);
  const auto r = parse(w.bytes);
  EXPECT_EQ(r.meta.strayBytes, 0u);
  ASSERT_EQ(r.samples.size(), 3u);
  // Sorted by time; the two equal times keep their file order.
  EXPECT_EQ(r.samples.ts, (std::vector<double>{1000, 1000, 3000}));
  // The latitudes tell the two samples at time 1000 apart, and show that the other columns were
  // reordered along with the times.
  EXPECT_NEAR(r.samples.lat[0], 2, 1e-9);
  EXPECT_NEAR(r.samples.lat[1], 3, 1e-9);
  ASSERT_EQ(r.timerEvents.size(), 2u);
  EXPECT_EQ(r.timerEvents[0].ts, 2500);
  EXPECT_STREQ(timerEventName(r.timerEvents[0].code), "RACE_START");
  EXPECT_EQ(r.timerEvents[0].value, -5);
  EXPECT_EQ(r.timerEvents[1].code, 7);
  EXPECT_EQ(timerEventName(7), nullptr);
  ASSERT_EQ(r.linePositions.size(), 2u);
  EXPECT_TRUE(r.linePositions[0].pin);
  // Only an end byte of 0 means the pin; 4 stands here for any other value.
  EXPECT_FALSE(r.linePositions[1].pin);
  EXPECT_NEAR(r.linePositions[1].lat, 55.6, 1e-5);
  ASSERT_EQ(r.wind.size(), 1u);
  EXPECT_EQ(r.wind[0].directionDeg, 270.5);
  EXPECT_EQ(r.wind[0].speedMs, 6.25);
  EXPECT_EQ(r.meta.logRateHz, 25);  // the last key-8 record counts
  EXPECT_EQ(r.meta.startTs, 1000);
  EXPECT_EQ(r.meta.endTs, 3000);
  // The rate divides the number of samples by the span: 3 samples over 2 s give 1.5.
  EXPECT_DOUBLE_EQ(*r.meta.actualRateHz, 1.5);
}

TEST(Vkx, ActualRate) {
  VkxWriter two;
  two.sample(0, 1, 1).sample(10000, 1, 1);
  EXPECT_DOUBLE_EQ(*parse(two.bytes).meta.actualRateHz, 0.2);
  VkxWriter one;
  one.sample(5, 1, 1);
  // A single sample has no span, and neither do two at the same time, so the rate stays unset
  // instead of becoming infinite.
  EXPECT_FALSE(parse(one.bytes).meta.actualRateHz);
  VkxWriter same;
  same.sample(5, 1, 1).sample(5, 1, 1);
  EXPECT_FALSE(parse(same.bytes).meta.actualRateHz);
}

TEST(Vkx, RandomBytesNeverBreakTheWalk) {
  // The fixed seed gives the same files on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> b(rng() % 3000);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    const auto r = parse(b);
    EXPECT_EQ(r.meta.sampleCount, r.samples.size());
    EXPECT_LE(r.meta.strayBytes, b.size());
    for (size_t i = 1; i < r.samples.size(); ++i) EXPECT_LE(r.samples.ts[i - 1], r.samples.ts[i]);
  }
}

}  // namespace
}  // namespace selvane::import
