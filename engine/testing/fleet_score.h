// Test-only: the fleet-derived course engine's result scored against a generated race's ground truth. The right
// letter is what the classifier names for the course the generator laid (its rounding order, one visit a mark), or
// none when no catalogue course is that order; a named mark is false when no mark of its kind lies within 80 m.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/course/course_shapes.h"
#include "engine/course/fleet_legs.h"
#include "tools/regatta-gen/regatta.h"

namespace selvane::testing {

inline constexpr double kTrueMarkM = 80;

// What the classifier names when every mark the generator laid is named and each mark of the laid course is visited
// once, in the laid order.
inline std::optional<std::string> lettersOfLaidCourse(const regatta::TruthRace& truth) {
  using namespace course::fleet;
  std::vector<ClassifyMark> marks;
  std::vector<ClassifyVisit> visits;
  std::map<Token, int> zone;
  auto markOf = [&](Token c) {
    auto [it, fresh] = zone.emplace(c, static_cast<int>(zone.size()));
    if (fresh) marks.push_back({std::string(tokenMarkName(c)), it->second, false, std::nullopt, {}});
    return it->second;
  };
  for (const auto& m : truth.marks) {
    if (m.role == "left_gate" || m.role == "leeward") markOf(Token::LeewardGate);
    if (m.role == "mark3p") markOf(Token::OuterGate);
  }
  for (const auto& text : truth.courseTokens) {
    const auto t = tokenFromText(text);
    if (!t || *t == Token::Start || *t == Token::Finish) continue;
    visits.push_back({markOf(catalogueToken(*t)), static_cast<double>(visits.size() + 1)});
  }
  return classifyCourse(marks, visits).letter;
}

// The roles of the generator's marks that an engine mark name stands for.
inline std::vector<std::string> truthRoles(std::string_view name) {
  using namespace course::fleet;
  if (name == kMark1Name) return {"top"};
  if (name == kMark1aName) return {"offset"};
  if (name == kMark2Name) return {"wing"};
  if (name == kLeewardGateName) return {"left_gate", "right_gate", "leeward"};
  if (name == kOuterGateName) return {"mark3p", "mark3s"};
  return {};
}

// The named marks with no generator mark of their kind within 80 m (at the gun, or after a relay).
inline std::vector<std::string> falseMarks(const course::fleet::EngineDoc& doc, const regatta::TruthRace& truth) {
  std::vector<std::string> out;
  for (const auto& m : doc.marks) {
    bool near = false;
    for (const auto& role : truthRoles(m.name)) {
      for (const auto& t : truth.marks) {
        if (t.role != role) continue;
        near = near || geo::distanceMeters(t.lat, t.lon, m.lat, m.lon) < kTrueMarkM ||
               (t.relaid && geo::distanceMeters(t.relayLat, t.relayLon, m.lat, m.lon) < kTrueMarkM);
      }
    }
    if (!near) out.push_back(m.name);
  }
  return out;
}

}  // namespace selvane::testing
