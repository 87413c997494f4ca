// Screens of saved course data: evidence that a saved mark position or role still belongs to the race being built.
//
// screenPositions asks the fleet's own tracks whether boats really sailed near each saved position: a position is
// kept when the upper median, over boats, of each boat's closest approach is within a tolerance scaled to the course
// (the larger of floorM and scaleFraction of the fleet's extent).
// checkRolesAgainstSchema tests each saved role against the kind of course element (`achievement_type`) the event's
// course definition gives the same device, and is lenient wherever the definition says nothing.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/course/fixes.h"

namespace selvane::course {

struct ScreenOptions {
  double scaleFraction = 0.06;  // fraction of the course's size by which the fleet may miss a position
  double floorM = 80;           // smallest allowed miss distance (metres)
  double minBoats = 3;          // fewest competitor tracks needed to run the screen
};
inline constexpr ScreenOptions SCREEN_DEFAULTS{};

// A saved position under its key (device id or `manual_` key); NaN lat/lon = no position.
struct SavedPosition {
  std::string key;
  double lat = kNaN;
  double lon = kNaN;
  std::optional<std::string> role;
};

struct DroppedPosition {
  std::string key;
  std::optional<std::string> role;  // none when the position has none
  double approachM = 0;             // the fleet's median closest approach (whole metres)
};

struct PositionScreen {
  // The positions that passed, in the order given. When the screen did not run: every entry given, also those
  // without a position.
  std::vector<SavedPosition> kept;
  std::vector<DroppedPosition> dropped;
  double toleranceM = 0;  // allowed miss distance (metres; whole only when the screen ran)
  double scaleM = 0;      // the course's size (metres; whole only when the screen ran)
  bool checked = false;
  std::string why;
};

bool hasLatLon(double lat, double lon);
// Diagonal (metres) of the bounding box of every 25th fix of each list (positions 0, 25, 50, ...) that has a finite
// position; 0 when none has.
double fleetExtentMeters(std::span<const FixColumns> fleet);
// Largest distance (metres) between two of the positions that have a finite position; 0 with fewer than two.
double largestPositionSpread(std::span<const SavedPosition> positions);
// Upper median over boats of each boat's closest approach (metres) to the position, measured on every 5th fix; none
// when the position is not finite or no boat gives a value.
std::optional<double> medianClosestApproach(double lat, double lon, std::span<const FixColumns> fleet);
PositionScreen screenPositions(std::span<const SavedPosition> positions, std::span<const FixColumns> fleet,
                               const ScreenOptions& options = SCREEN_DEFAULTS);

struct AllowedRoles {
  std::string_view type;  // `achievement_type` of a course-definition mark
  std::span<const std::string_view> roles;
};

namespace detail {
inline constexpr std::string_view kStartLineRoles[] = {"pin", "rc"};
inline constexpr std::string_view kFinishLineRoles[] = {"finish_a", "finish_b", "pin", "rc"};
inline constexpr std::string_view kGateZoneRoles[] = {"left_gate", "right_gate", "mark3p", "mark3s"};
inline constexpr std::string_view kPortRoundingRoles[] = {"top",     "offset", "top2",  "offset2", "top3",
                                                          "offset3", "wing",   "wing2", "mark5"};
inline constexpr std::string_view kRepeaterRoles[] = {"repeater"};
}  // namespace detail

inline constexpr std::array<AllowedRoles, 5> ALLOWED_ROLES{{
    {"start_line", detail::kStartLineRoles},
    {"finish_line", detail::kFinishLineRoles},
    {"gate_zone", detail::kGateZoneRoles},
    {"port_rounding_zone", detail::kPortRoundingRoles},
    {"repeater", detail::kRepeaterRoles},
}};
inline constexpr std::array<std::string_view, 4> LINE_ROLES{"pin", "rc", "finish_a", "finish_b"};

// A mark of the event's course definition: its device id as text (none when it has none) and its type.
struct SchemaMark {
  std::optional<std::string> sn;
  std::string achievementType;
};

struct SavedRole {
  std::string sn;
  std::string role;
};

struct DroppedRole {
  std::string sn;
  std::string role;
  std::string type;
  std::vector<std::string> allowed;
};

struct RoleCheck {
  std::vector<SavedRole> kept;  // in the order given
  std::vector<DroppedRole> dropped;
  bool checked = false;
  std::string why;
};

RoleCheck checkRolesAgainstSchema(std::span<const SavedRole> roles, std::span<const SchemaMark> marks);
// One clause per dropped role, joined by "; "; empty when nothing was dropped.
std::string describeDroppedRoles(std::span<const DroppedRole> dropped);

}  // namespace selvane::course
