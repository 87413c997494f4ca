// Test-only: boats sailing a known wind. Each boat sails boards at a fixed angle either side of the true wind
// direction (TWD) on the beats and either side of its opposite on the runs; between boards it turns slowly (by
// default below 2 kn, so the turn's fixes are not part of any straight segment). The wind may veer at a steady rate.
// tests/vectors/wind-fleet.json holds the same scene for the page's copy of this generator.
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "engine/wind/track.h"

namespace selvane::testing {

struct SailingScene {
  double gunTs = 1.7e12;
  double lat0 = 60.0, lon0 = 24.9;
  double twd0 = 10;             // degrees at the gun
  double shiftDegPerMin = 0.5;  // veer per minute
  double tackAngle = 80, gybeAngle = 40;
  double upSpeedKn = 5.1, dwnSpeedKn = 5.6;
  double turnSec = 8;
  double tackTurnKn = 1, gybeTurnKn = 1;  // speed through a tack's turn, through a gybe's
  double preStartSec = 0;  // fixes before the gun (no leg)
  struct Leg {
    bool beat;
    double durSec;
  };
  std::vector<Leg> legs{{true, 900}, {false, 600}, {true, 900}, {false, 600}};
  struct Boat {
    std::string sail;
    double phaseMs;
    double boardSec;
  };
  std::vector<Boat> boats;

  double twdAt(double ts) const { return twd0 + shiftDegPerMin * (ts - gunTs) / 60000; }
};

inline SailingScene sceneFromJson(const nlohmann::json& j) {
  SailingScene s;
  s.gunTs = j["gunTs"];
  s.lat0 = j["lat0"];
  s.lon0 = j["lon0"];
  s.twd0 = j["twd0"];
  s.shiftDegPerMin = j["shiftDegPerMin"];
  s.tackAngle = j["tackAngle"];
  s.gybeAngle = j["gybeAngle"];
  s.upSpeedKn = j["upSpeedKn"];
  s.dwnSpeedKn = j["dwnSpeedKn"];
  s.turnSec = j["turnSec"];
  s.legs.clear();
  for (const auto& l : j["legs"]) s.legs.push_back({l["beat"].get<bool>(), l["durSec"].get<double>()});
  for (const auto& b : j["boats"]) {
    s.boats.push_back({b["sail"].get<std::string>(), b["phaseMs"].get<double>(), b["boardSec"].get<double>()});
  }
  return s;
}

struct SailedBoat {
  wind::FixStore fixes;
  wind::WindTrack track;
};

// One boat's fixes at 1 Hz from the gun (plus its phase) to the end of the last leg, with its leg windows.
inline void sail(const SailingScene& s, const SailingScene::Boat& b, SailedBoat& out) {
  constexpr double kRad = std::numbers::pi / 180;
  constexpr double kMps = 0.514444;
  wind::FixStore& f = out.fixes;
  double lat = s.lat0, lon = s.lon0, legStart = s.gunTs;
  out.track.sail = b.sail;
  if (out.track.legs.size() < s.legs.size()) out.track.legs.resize(s.legs.size());
  for (size_t li = 0; li < s.legs.size(); ++li) {
    out.track.legs[li] = {legStart, legStart + s.legs[li].durSec * 1000};
    legStart += s.legs[li].durSec * 1000;
  }
  const double cycle = b.boardSec + s.turnSec;
  double legT0 = s.gunTs;
  for (const auto& leg : s.legs) {
    const double half = (leg.beat ? s.tackAngle : s.gybeAngle) / 2;
    const double base = leg.beat ? 0 : 180;
    const double speed = leg.beat ? s.upSpeedKn : s.dwnSpeedKn;
    for (double t = legT0 + b.phaseMs; t < legT0 + leg.durSec * 1000; t += 1000) {
      const double tau = (t - legT0) / 1000;
      const auto board = static_cast<long>(std::floor(tau / cycle));
      const double inCycle = tau - static_cast<double>(board) * cycle;
      const double sign = board % 2 == 0 ? 1 : -1;
      double cog, sog;
      if (inCycle < b.boardSec) {
        cog = s.twdAt(t) + base + sign * half;
        sog = speed;
      } else {
        const double u = (inCycle - b.boardSec) / s.turnSec;
        cog = s.twdAt(t) + base + sign * half * (1 - 2 * u);
        sog = leg.beat ? s.tackTurnKn : s.gybeTurnKn;
      }
      cog = std::fmod(std::fmod(cog, 360) + 360, 360);
      lat += sog * kMps * std::cos(cog * kRad) / 111319.5;
      lon += sog * kMps * std::sin(cog * kRad) / (111319.5 * std::cos(lat * kRad));
      f.ts.push_back(t);
      f.lat.push_back(lat);
      f.lon.push_back(lon);
      f.sog.push_back(sog);
      f.cog.push_back(cog);
    }
    legT0 += leg.durSec * 1000;
  }
}

// A mark laid at one place from `from` to `to` (ms): a fix at each, at rest and with no course.
inline wind::FixStore laidMark(double lat, double lon, double from, double to) {
  wind::FixStore f;
  for (const double ts : {from, to}) {
    f.ts.push_back(ts);
    f.lat.push_back(lat);
    f.lon.push_back(lon);
    f.sog.push_back(0);
    f.cog.push_back(wind::kNaN);
  }
  return f;
}

// A course device as the page hands it to the wind derivation.
inline wind::WindTrack courseMark(const wind::FixStore& fixes, wind::CourseRole role) {
  wind::WindTrack t;
  t.isMark = true;
  t.fixes = fixes;
  t.courseRole = role;
  return t;
}

struct SailedFleet {
  std::vector<SailedBoat> boats;
  std::vector<wind::WindTrack> tracks;
};

inline void sailFleet(const SailingScene& s, SailedFleet& out) {
  out.boats.resize(s.boats.size());
  for (size_t i = 0; i < s.boats.size(); ++i) sail(s, s.boats[i], out.boats[i]);
  out.tracks.clear();
  for (auto& b : out.boats) {
    b.track.fixes = b.fixes;
    out.tracks.push_back(b.track);
  }
}

}  // namespace selvane::testing
