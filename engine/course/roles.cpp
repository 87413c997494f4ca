/*
 * Answers questions about course roles by linear search of small constant tables or by fixed
 * comparisons, and picks the playback start time. Matching is exact and case-sensitive. An unknown
 * role is never an error: lookups return an empty result, and the naming functions return the role
 * itself.
 */
#include "engine/course/roles.h"

#include <cmath>

namespace selvane::course {

const MarkRole* findMarkRole(std::string_view role) {
  for (const auto& r : MARK_ROLES) {
    // Points into the constant catalogue, so the caller never frees it and it stays valid.
    if (r.role == role) return &r;
  }
  return nullptr;
}

std::span<const std::string_view> courseLetterSequence(std::string_view letter) {
  for (const auto& l : COURSE_LETTERS) {
    if (l.letter == letter) return l.sequence;
  }
  return {};
}

std::optional<std::string_view> roleFallback(std::string_view role) {
  for (const auto& link : ROLE_FALLBACK) {
    // Takes one step only: top3 gives top2, and the caller must ask again to reach top.
    if (link.from == role) return link.to;
  }
  return std::nullopt;
}

std::optional<std::string_view> gatePartner(std::string_view role) {
  if (role == "left_gate") return "right_gate";
  if (role == "right_gate") return "left_gate";
  if (role == "mark3p") return "mark3s";
  if (role == "mark3s") return "mark3p";
  return std::nullopt;
}

std::string courseMarkName(std::string_view role) {
  if (role == "top" || role == "top2" || role == "top3") return "Mark 1";
  if (role == "offset" || role == "offset2" || role == "offset3") return "Mark 1a";
  if (role == "wing") return "Mark 2";
  if (role == "wing2") return "Mark 2a";
  if (role == "mark3p" || role == "mark3s") return "Mark 3 gate";
  if (role == "left_gate" || role == "right_gate") return "Mark 4 gate";
  if (role == "mark5") return "Mark 5";
  return std::string(role);
}

std::string markRoleLabel(std::string_view role) {
  const MarkRole* r = findMarkRole(role);
  if (!r) return std::string(role);
  if (r->number == kNoMarkNumber) return std::string(r->name);
  std::string label = "Mark ";
  label.append(r->number).append(" — ").append(r->name);
  return label;
}

double playbackStartTs(double gunTs, double firstTelemetryTs, double fallbackTs) {
  const bool haveFirst = std::isfinite(firstTelemetryTs);
  if (std::isfinite(gunTs)) {
    const double start = gunTs - constants::PRE_START_OFFSET_MS;
    // The later of the two wins: data starting 50 s before the gun starts playback there, data
    // starting 300 s before does not.
    return haveFirst && firstTelemetryTs > start ? firstTelemetryTs : start;
  }
  if (std::isfinite(fallbackTs)) return haveFirst && firstTelemetryTs > fallbackTs ? firstTelemetryTs : fallbackTs;
  if (haveFirst) return firstTelemetryTs;
  return 0;
}

}  // namespace selvane::course
