// The fleet-derived course engine from tracks to the course's name: small fleets sailing the catalogue's shapes with
// real roundings (arcs of 8-25 m round each mark, tacks and gybes of each boat's own), through the engine's entry
// point as the page calls it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/course/fleet_legs.h"
#include "engine/testing/tracks.h"

namespace selvane::course::fleet {
namespace {

using testing::at;

constexpr double kGun = 1.7e12;

// Marks in metres north (up the wind axis) and east of the start line's middle; the line runs east-west, 200 m long.
struct Place {
  double n, e;
};
constexpr Place kMark1{1500, 0};
constexpr Place kOffset{1492, -80};
constexpr Place kGateLeft{100, 22}, kGateRight{100, -22};  // looking downwind
// The trapezoid's reaching mark (two thirds of leg 1 from Mark 1, 110 degrees off the wind to port) and its outer
// gate below it.
constexpr Place kMark2{1500 - 1000 * 0.342, -1000 * 0.940};
constexpr Place kOuterGate{260, -940};
constexpr Place kLeewardFinishA{-1, 100}, kLeewardFinishB{-1, -100};  // the start line
constexpr Place kWindwardFinishA{1650, 60}, kWindwardFinishB{1650, -60};

struct Lcg {
  std::uint32_t s;
  double next() {  // [0, 1)
    s = s * 1664525u + 1013904223u;
    return (s >> 8) / 16777216.0;
  }
  double range(double a, double b) { return a + (b - a) * next(); }
};

double bearingTo(Place a, Place b) { return std::fmod(std::atan2(b.e - a.e, b.n - a.n) * 180 / M_PI + 360, 360); }

// One boat's track at one fix a second.
class Sailor {
 public:
  Sailor(Place p, double t0, Lcg& rng) : p_(p), ts_(t0), rng_(rng) {}

  void sail(Place to, double speedMs) {
    const double d = std::hypot(to.n - p_.n, to.e - p_.e);
    const int steps = std::max(1, static_cast<int>(d / speedMs));
    const Place from = p_;
    for (int k = 1; k <= steps; ++k) {
      p_ = {from.n + (to.n - from.n) * k / steps, from.e + (to.e - from.e) * k / steps};
      fix();
    }
  }
  // A beat to `to` on headings 45 degrees either side of north, tacking a few times at places of its own, the last
  // tack onto the layline; `port` picks the side the mark is rounded to (the last tack is onto starboard for port).
  void beat(Place to, double speedMs, bool port = true) {
    const int tacks = 1 + static_cast<int>(rng_.range(0, 3));
    for (int k = 0; k < tacks; ++k) {
      const double up = to.n - p_.n;
      if (up < 300) break;
      // Sail across on a tack of 45 degrees for a stretch, staying inside the laylines.
      const double reach = std::min(rng_.range(0.15, 0.35) * up, 0.8 * (up - std::fabs(to.e - p_.e)));
      if (reach < 40) break;
      const double side = (to.e - p_.e) > 0 ? 1 : -1;
      sail({p_.n + reach, p_.e + side * reach}, speedMs);
    }
    // Onto the layline: starboard (heading north-west) for a port rounding, reached across on port.
    const double s = port ? 1 : -1;
    const double d = (to.n - p_.n - s * (p_.e - to.e)) / 2;
    const double layN = p_.n + d, layE = p_.e + s * d;
    if (d > 5) sail({layN, layE}, speedMs);
    sail({to.n - 12, to.e + s * 12}, speedMs);
  }
  // Round `mark` on an arc of this radius, leaving it to port (anticlockwise) or starboard, until heading `out`.
  void round(Place mark, double out, double speedMs, bool port = true) {
    const double r = rng_.range(8, 25);
    const double in = bearingTo(last_, p_);
    const double s = port ? 1 : -1;
    // Polar angle of the boat about the mark, and the heading of the tangent there.
    double phi = std::fmod(in + s * 90 + 360, 360);
    sail({mark.n + r * std::cos(phi * M_PI / 180), mark.e + r * std::sin(phi * M_PI / 180)}, speedMs);
    const double end = std::fmod(out + s * 90 + 360, 360);
    double turn = std::fmod(s * (phi - end) + 720, 360);
    const double step = speedMs / r * 180 / M_PI;
    for (double done = 0; done < turn; done += step) {
      phi -= s * step;
      p_ = {mark.n + r * std::cos(phi * M_PI / 180), mark.e + r * std::sin(phi * M_PI / 180)};
      fix();
    }
  }
  // A run to `to` with a gybe or two at places of its own.
  void run(Place to, double speedMs) {
    const double down = p_.n - to.n;
    const double side = rng_.next() < 0.5 ? 1 : -1;
    const double w = rng_.range(0.1, 0.25) * down;
    sail({p_.n - down * 0.45, p_.e + side * w}, speedMs);
    sail(to, speedMs);
  }
  // Over the finish line and drifting about beyond it, the race stage saying "finished" 15 s after the crossing.
  void finish(Place through, double speedMs) {
    sail(through, speedMs);
    finishedTs_ = ts_ + 15000;
    const double h = bearingTo(last_, p_);
    Place a = p_;
    for (int k = 0; k < 6; ++k) {
      const double b = (h + 120 * k) * M_PI / 180;
      a = {a.n + 40 * std::cos(b), a.e + 40 * std::sin(b)};
      sail(a, 1.5);
    }
  }

  std::vector<double> ts, lat, lon, sog, cog;
  std::vector<std::uint8_t> stage;
  Place at() const { return p_; }

 private:
  void fix() {
    ts_ += 1000;
    const geo::LatLon q = testing::at(p_.n, p_.e);
    ts.push_back(ts_);
    lat.push_back(q.lat);
    lon.push_back(q.lon);
    sog.push_back(testing::kNaN);
    cog.push_back(testing::kNaN);
    stage.push_back(static_cast<std::uint8_t>(ts_ < kGun           ? StageCode::Other
                                              : finishedTs_ && ts_ >= finishedTs_ ? StageCode::Finished
                                                                                  : StageCode::Racing));
    last_ = prev_;
    prev_ = p_;
  }

  Place p_, prev_{}, last_{};
  double ts_;
  double finishedTs_ = 0;
  Lcg& rng_;
};

enum class Shape { L2, LA2, W2, WA2, OTINoOffset, OTI };

struct Fleet {
  std::vector<Sailor> sailors;
  std::vector<FleetTrack> tracks;
  RaceFacts facts;
};

// `boats` boats starting along the line within a minute of the gun, sailing `shape`.
Fleet sailFleet(Shape shape, int boats, std::uint32_t seed) {
  Fleet f;
  Lcg rng{seed};
  const bool offset = shape == Shape::LA2 || shape == Shape::WA2 || shape == Shape::OTI;
  const bool windwardFinish = shape == Shape::W2 || shape == Shape::WA2;
  const bool trapezoid = shape == Shape::OTI || shape == Shape::OTINoOffset;
  for (int b = 0; b < boats; ++b) {
    const double speed = rng.range(2.8, 3.4);
    Sailor s({-30, rng.range(-90, 90)}, kGun - 40000, rng);
    s.sail({-5, s.at().e}, 0.6);
    s.sail({5, s.at().e}, speed * rng.range(0.5, 1));
    auto windward = [&] {
      s.beat(kMark1, speed);
      if (offset) {
        s.round(kMark1, bearingTo(kMark1, kOffset), speed);
        s.sail({kOffset.n + 12, kOffset.e + 8}, speed);
        s.round(kOffset, 180, speed);
      } else {
        s.round(kMark1, 180, speed);
      }
    };
    auto gate = [&](bool lastLeg) {
      const bool left = rng.next() < 0.5;
      const Place g = left ? kGateLeft : kGateRight;
      s.run({g.n + 30, g.e + (left ? -12 : 12)}, speed * 1.2);
      s.sail({g.n + 10, g.e + (left ? -12 : 12)}, speed * 1.2);
      s.round(g, lastLeg ? 0 : (left ? 45 : 315), speed, left);
    };
    windward();
    if (!trapezoid) {
      gate(false);
      if (windwardFinish) {
        s.beat({kWindwardFinishA.n, 0}, speed);
        s.finish({kWindwardFinishA.n + 30, s.at().e}, speed);
      } else {
        windward();
        s.run({40, 0}, speed * 1.2);
        s.finish({-30, s.at().e}, speed * 1.2);
      }
    } else {
      gate(false);
      windward();
      s.sail({kMark2.n + 15, kMark2.e + 10}, speed * 1.3);
      s.round(kMark2, 180, speed * 1.3);
      s.run({kOuterGate.n + 20, kOuterGate.e - 12}, speed * 1.2);
      s.round(kOuterGate, 90, speed);
      s.finish({kOuterGate.n, kOuterGate.e + 280}, speed);
    }
    f.sailors.push_back(std::move(s));
  }
  for (std::size_t b = 0; b < f.sailors.size(); ++b) {
    const Sailor& s = f.sailors[b];
    FleetTrack t;
    t.id = std::to_string(101 + b);
    t.sail = "GBR " + std::to_string(b + 1);
    t.ts = s.ts;
    t.lat = s.lat;
    t.lon = s.lon;
    t.sog = s.sog;
    t.cog = s.cog;
    t.stage = s.stage;
    f.tracks.push_back(t);
  }
  f.facts.startLine = Line{at(0, 100), at(0, -100)};
  if (trapezoid) {
    f.facts.finishLine = Line{at(kOuterGate.n + 60, kOuterGate.e + 250), at(kOuterGate.n - 60, kOuterGate.e + 250)};
  } else if (windwardFinish) {
    f.facts.finishLine = Line{at(kWindwardFinishA.n, kWindwardFinishA.e), at(kWindwardFinishB.n, kWindwardFinishB.e)};
  } else {
    f.facts.finishLine = Line{at(kLeewardFinishA.n, kLeewardFinishA.e), at(kLeewardFinishB.n, kLeewardFinishB.e)};
  }
  return f;
}

// Every mark the engine names lies at a mark of the course.
void expectNoFalseMark(const EngineRun& run, const char* what) {
  const Place real[] = {kMark1, kOffset, kGateLeft, kGateRight, kMark2, kOuterGate};
  for (const auto& m : run.app.marks) {
    double nearest = 1e9;
    for (const Place& p : real) {
      const geo::LatLon q = at(p.n, p.e);
      nearest = std::min(nearest, geo::distanceMeters(m.lat, m.lon, q.lat, q.lon));
    }
    EXPECT_LT(nearest, 80) << what << ": " << m.name;
  }
}

struct NominalCase {
  const char* name;
  Shape shape;
  const char* letter;
};

class TracksToNominalCourse : public ::testing::TestWithParam<NominalCase> {};

TEST_P(TracksToNominalCourse, NamesTheCourseTheFleetSailed) {
  const NominalCase& c = GetParam();
  for (std::uint32_t seed = 1; seed <= 3; ++seed) {
    const Fleet f = sailFleet(c.shape, 12, seed);
    const EngineRun run = runCourseEngineV2(f.tracks, f.facts);
    ASSERT_TRUE(run.app.course);
    std::string seq;
    for (Token t : run.app.course->sequence) seq += std::string(tokenText(t)) + " ";
    EXPECT_EQ(run.app.course->letter.value_or("none"), c.letter) << "seed " << seed << ": " << seq;
    expectNoFalseMark(run, c.name);
    // Every boat sailed the whole course: legs to each mark, then the finish.
    if (run.app.course->letter == c.letter) {
      for (const auto& b : run.app.boats) {
        EXPECT_TRUE(b.finishTs) << "seed " << seed << " " << b.id;
        EXPECT_EQ(b.legs.size(), run.app.course->sequence.size() + 1) << "seed " << seed << " " << b.id;
      }
      EXPECT_TRUE(run.app.winner);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, TracksToNominalCourse,
                         ::testing::Values(NominalCase{"L2", Shape::L2, "L2"}, NominalCase{"LA2", Shape::LA2, "LA2"},
                                           NominalCase{"W2", Shape::W2, "W2"}, NominalCase{"WA2", Shape::WA2, "WA2"},
                                           NominalCase{"OTINoOffset", Shape::OTINoOffset, "OTI-noOffset"},
                                           NominalCase{"OTI", Shape::OTI, "OTI"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(TracksToNominalCourse, TackClustersOnTheLaylinesNameNoMark) {
  // The boats tack onto the laylines of Mark 1 (45 degrees either side of the wind below it), many at the same places.
  const Fleet f = sailFleet(Shape::L2, 12, 1);
  const EngineRun run = runCourseEngineV2(f.tracks, f.facts);
  const auto mid = midpoint(f.facts.startLine->a, f.facts.startLine->b);
  int onLayline = 0;
  for (const auto& z : run.doc.zones) {
    const AxisOffsets o = axisOffsets(mid, 0, {z.lat, z.lon});
    if (o.up > 300 && o.up < 1400 && std::fabs(std::fabs(o.across) - (kMark1.n - o.up)) < 60) {
      ++onLayline;
      for (const auto& m : run.doc.namedMarks) {
        EXPECT_NE(m.zoneId, z.id) << m.name << " on a layline at (" << o.up << ", " << o.across << ")";
      }
    }
  }
  EXPECT_GT(onLayline, 0);
  EXPECT_EQ(run.app.course->letter.value_or("none"), "L2");
}

}  // namespace
}  // namespace selvane::course::fleet
