// The mark roles a course is described in, the role sequence of each course letter, and the small rules around them
// (fallback roles, gate partners, course mark names, where the playhead starts).
//
// A role is a short word (`top`, `left_gate`, ...). Roles outside the catalogue are allowed everywhere and are passed
// through unchanged: the page stores roles such as "competitor" or "coach" in the same maps.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/core/app_constants.h"

namespace selvane::course {

struct MarkRole {
  std::string_view role;
  std::string_view number;  // "1", "4p", ...; "—" when the role has no mark number
  std::string_view name;
  std::string_view kind;  // "rounding", "gate", "line" or "display"
};

inline constexpr std::string_view kNoMarkNumber = "—";

inline constexpr std::array<MarkRole, 18> MARK_ROLES{{
    {"top", "1", "Windward", "rounding"},
    {"offset", "1a", "Offset / spreader", "rounding"},
    {"wing", "2", "Reaching mark", "rounding"},
    {"wing2", "2a", "Second reaching mark", "rounding"},
    {"mark3p", "3p", "Outer-loop gate, port", "gate"},
    {"mark3s", "3s", "Outer-loop gate, starboard", "gate"},
    {"left_gate", "4p", "Leeward gate, port", "gate"},
    {"right_gate", "4s", "Leeward gate, starboard", "gate"},
    {"top2", "1", "Windward (2nd beat)", "rounding"},
    {"offset2", "1a", "Offset (2nd beat)", "rounding"},
    {"top3", "1", "Windward (3rd beat)", "rounding"},
    {"offset3", "1a", "Offset (3rd beat)", "rounding"},
    {"mark5", "5", "Windward finishing mark", "rounding"},
    {"pin", "—", "Start line, pin end", "line"},
    {"rc", "—", "Start line, committee boat", "line"},
    {"finish_a", "—", "Finish line, end A", "line"},
    {"finish_b", "—", "Finish line, end B", "line"},
    {"reference", "—", "Reference (display only)", "display"},
}};

// The pseudo-role that ends every course letter's sequence; the finish is not a mark of the walk.
inline constexpr std::string_view kFinishRole = "finish";

namespace detail {
inline constexpr std::string_view kLetterL[] = {"top", "left_gate", "top2", "finish"};
inline constexpr std::string_view kLetterLA[] = {"top", "offset", "left_gate", "top2", "offset2", "finish"};
inline constexpr std::string_view kLetterI[] = {"top",  "offset",  "left_gate", "top2",
                                                "offset2", "wing", "mark3p",   "finish"};
inline constexpr std::string_view kLetterO[] = {"top",  "offset",  "wing", "mark3p", "top2",
                                                "offset2", "wing", "mark3p", "finish"};
inline constexpr std::string_view kLetterOW[] = {"top",     "offset", "wing",   "mark3p", "top2",
                                                 "offset2", "wing",   "mark3p", "mark5",  "finish"};
inline constexpr std::string_view kLetterO3[] = {"top",  "offset", "wing", "mark3p", "top2",    "offset2",
                                                 "wing", "mark3p", "top3", "offset3", "finish"};
inline constexpr std::string_view kLetterO1[] = {"top", "offset", "wing", "mark3p", "finish"};
// Three laps of the windward-leeward course: to a leeward finish after the third top mark, or to a windward finish
// after the second leeward gate.
inline constexpr std::string_view kLetterL3[] = {"top", "left_gate", "top2", "left_gate", "top3", "finish"};
inline constexpr std::string_view kLetterLA3[] = {"top",     "offset",    "left_gate", "top2",  "offset2",
                                                  "left_gate", "top3",    "offset3",   "finish"};
inline constexpr std::string_view kLetterW3[] = {"top", "left_gate", "top2", "left_gate", "finish"};
inline constexpr std::string_view kLetterWA3[] = {"top", "offset", "left_gate", "top2", "offset2", "left_gate", "finish"};
}  // namespace detail

struct CourseLetter {
  std::string_view letter;
  std::span<const std::string_view> sequence;  // ordered roles, ending in "finish"
};

inline constexpr std::array<CourseLetter, 11> COURSE_LETTERS{{
    {"L", detail::kLetterL},
    {"LA", detail::kLetterLA},
    {"L3", detail::kLetterL3},
    {"LA3", detail::kLetterLA3},
    {"W3", detail::kLetterW3},
    {"WA3", detail::kLetterWA3},
    {"I", detail::kLetterI},
    {"O", detail::kLetterO},
    {"OW", detail::kLetterOW},
    {"O3", detail::kLetterO3},
    {"O1", detail::kLetterO1},
}};

// The thirteen roles the race build collects a position for before it resolves a course letter.
inline constexpr std::array<std::string_view, 13> kRoundingRoles{
    "top",  "offset",  "top2",   "offset2", "top3",      "offset3",    "wing",
    "wing2", "mark3p", "mark3s", "left_gate", "right_gate", "mark5"};

struct RoleLink {
  std::string_view from;
  std::string_view to;
};

// The role whose position stands in when a role has none. Chains are followed (top3 -> top2 -> top).
inline constexpr std::array<RoleLink, 5> ROLE_FALLBACK{{
    {"top2", "top"},
    {"offset2", "offset"},
    {"top3", "top2"},
    {"offset3", "offset2"},
    {"wing2", "wing"},
}};
// Longest fallback chain followed; guards against a cycle should the table ever gain one.
inline constexpr int kMaxFallbackSteps = 8;

// The catalogue entry of a role, or nullptr for a role outside it.
const MarkRole* findMarkRole(std::string_view role);
// The ordered role sequence of a course letter; empty for an unknown letter.
std::span<const std::string_view> courseLetterSequence(std::string_view letter);
// The next role of the fallback chain, if any.
std::optional<std::string_view> roleFallback(std::string_view role);
// The other end of a gate role (left_gate <-> right_gate, mark3p <-> mark3s), if the role is a gate end.
std::optional<std::string_view> gatePartner(std::string_view role);
// "Mark 1", "Mark 4 gate", ...; any role outside the table names itself.
std::string courseMarkName(std::string_view role);
// "Mark {number} — {name}" for a catalogued role with a number, its name alone for one without, else the role.
std::string markRoleLabel(std::string_view role);

// Where the playhead starts (ms). Each argument is NaN when missing; a non-finite first telemetry time counts as
// missing. With a gun: two minutes before it, but not before the first telemetry. Without: the fallback (raised to the
// first telemetry when that is later), else the first telemetry, else 0.
double playbackStartTs(double gunTs, double firstTelemetryTs, double fallbackTs);

}  // namespace selvane::course
