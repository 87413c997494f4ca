// The course walk and the rounding-zone scan on generated races, against the generator's ground truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "engine/course/course_walk.h"
#include "engine/course/zones.h"
#include "tools/regatta-gen/regatta.h"

namespace selvane::course {
namespace {

struct Columns {
  std::vector<double> ts, lat, lon, cog, sog;
  FixColumns view(std::size_t from = 0, std::size_t to = SIZE_MAX) const {
    to = std::min(to, ts.size());
    from = std::min(from, to);
    const std::size_t n = to - from;
    return {std::span(ts).subspan(from, n), std::span(lat).subspan(from, n), std::span(lon).subspan(from, n),
            std::span(cog).subspan(from, n), std::span(sog).subspan(from, n)};
  }
};

double cell(regatta::Cell c, double v) { return c == regatta::Cell::Number ? v : kNaN; }

std::map<std::uint64_t, Columns> devices(const regatta::Event& ev, const regatta::TruthRace& race) {
  std::map<std::uint64_t, Columns> out;
  for (const auto& r : ev.rows) {
    if (r.ts < race.begin || r.ts > race.end) continue;
    Columns& c = out[r.sn];
    c.ts.push_back(static_cast<double>(r.ts));
    c.lat.push_back(cell(r.latCell, r.lat));
    c.lon.push_back(cell(r.lonCell, r.lon));
    c.cog.push_back(cell(r.headingCell, r.heading));
    c.sog.push_back(cell(r.sogCell, r.sog));
  }
  return out;
}

std::size_t firstAtOrAfter(const Columns& c, double t) {
  return static_cast<std::size_t>(std::lower_bound(c.ts.begin(), c.ts.end(), t) - c.ts.begin());
}

class CourseOnGeneratedRace : public ::testing::TestWithParam<regatta::CourseShape> {};

TEST_P(CourseOnGeneratedRace, WalkFindsEveryTrueRoundingAndTheZonesSitOnTheMarks) {
  regatta::Options o;
  ASSERT_TRUE(regatta::applyPreset("S", o));
  o.shape = GetParam();
  o.faults = true;  // gaps, spikes, NaN cells, duplicate times: the walk sees the rows as they come
  const regatta::Event ev = regatta::generate(o);
  const regatta::TruthRace& race = ev.races.at(0);
  const auto dev = devices(ev, race);

  PositionsByRole positions;
  std::map<std::string, std::uint64_t> snOfRole;
  for (const auto& m : race.marks) {
    const auto it = dev.find(m.sn);
    RolePosition p{m.lat, m.lon, std::to_string(m.sn), std::nullopt};
    if (it != dev.end()) p.track = TrackColumns{it->second.ts, it->second.lat, it->second.lon};
    positions.push_back({m.role, p});
    snOfRole[m.role] = m.sn;
  }
  std::vector<std::string> sequence;
  for (const auto& role : race.sequence) sequence.push_back(role == "gate" ? "left_gate" : role);
  const auto course = buildCourseMarks(positions, std::span<const std::string>(sequence));
  ASSERT_EQ(course.size() + 1, sequence.size());

  RoundingOptions opt;
  opt.gunTs = static_cast<double>(race.gunTs);
  std::vector<FixColumns> fleet;
  int checked = 0;
  std::vector<double> topOffsets;
  for (const auto& b : race.boats) {
    const Columns& c = dev.at(b.sn);
    const std::size_t from = firstAtOrAfter(c, opt.gunTs);
    const std::size_t to = b.finishTs ? firstAtOrAfter(c, static_cast<double>(*b.finishTs)) : c.ts.size();
    fleet.push_back(c.view(from, to));
    const CourseWalk walk = walkCourse(c.view(from), course, opt);
    if (b.retired) continue;
    ASSERT_EQ(walk.roundings.size(), b.roundings.size()) << b.sail;
    for (std::size_t k = 0; k < b.roundings.size(); ++k) {
      const auto& truth = b.roundings[k];
      const Rounding& r = walk.roundings[k];
      EXPECT_TRUE(r.witnessed) << b.sail << " rounding " << k + 1;
      const double dt = r.ts - static_cast<double>(truth.ts);
      // Every rounding is found in its place. The walk measures a gate at its midpoint, so it decides a gate some
      // seconds before the boat reaches its end; and an offset mark just after the windward mark can "approach then
      // recede" while the boat is still turning there. Neither moves a rounding by more than about a minute.
      EXPECT_LE(std::fabs(dt), 75000) << b.sail << " rounding " << k + 1 << " " << r.how;
      if (truth.role == "top") topOffsets.push_back(dt);
      ++checked;
    }
  }
  EXPECT_GT(checked, 20);
  std::sort(topOffsets.begin(), topOffsets.end());
  ASSERT_FALSE(topOffsets.empty());
  // The windward mark: seen as the boat turns away, a few seconds after it passed the mark.
  EXPECT_LE(std::fabs(topOffsets[topOffsets.size() / 2]), 5000);

  const RoundingZoneScan scan = scanRoundingZones(fleet);
  ASSERT_FALSE(scan.zones.empty());
  std::vector<std::optional<MarkDevice>> marks;
  for (const auto& m : race.marks) {
    const bool rounded = std::find(race.sequence.begin(), race.sequence.end(), m.role) != race.sequence.end() ||
                         m.role == "left_gate" || m.role == "right_gate";
    if (rounded) marks.push_back(MarkDevice{m.label, m.lat, m.lon});
  }
  for (const auto& m : matchMarksToZones(marks, scan.zones, scan.radiusM)) EXPECT_TRUE(m.rounded) << m.sn;
}

INSTANTIATE_TEST_SUITE_P(Shapes, CourseOnGeneratedRace,
                         ::testing::Values(regatta::CourseShape::WindwardLeeward, regatta::CourseShape::Trapezoid));

}  // namespace
}  // namespace selvane::course
