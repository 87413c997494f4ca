/*
 * Works out a device's identity in layers. openTrack starts from the device's label, or failing
 * that from its telemetry role, first-row sail and top speed; a hand override may then replace the
 * result, or the role map may when there is neither label nor override. Colour comes last because
 * it reads the final name and flags. The helpers compare text, so the order of their tests settles
 * names that fit several.
 */
#include "engine/playback/track_identity.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "engine/playback/js_text.h"
#include "engine/playback/race_build.h"

namespace selvane::playback {

namespace {

// A device without a sail that never went faster than this never moved (knots).
constexpr double kNeverMovedKn = 0.2;

// Roles that set isMark when an override or the role map assigns them, matched in exact case. "rc"
// is absent, so a device given that role gets isRC and not isMark.
constexpr std::array<std::string_view, 15> kMarkRoles{"top",        "offset", "top2",  "offset2", "left_gate",
                                                      "right_gate", "pin",    "repeater", "wing", "wing2",
                                                      "mark3p",     "mark3s", "mark5", "finish_a", "finish_b"};
// Kept in lower case because the role is lowered before the comparison. A role spelled exactly
// "mark" or "committee" is taken as a telemetry mark before this list is consulted.
constexpr std::array<std::string_view, 12> kOtherBoatRoles{"mark",   "buoy",    "coach",  "committee",
                                                           "rc",     "spectator", "media", "support",
                                                           "safety", "vip",     "umpire", "judge"};
constexpr std::array<std::string_view, 6> kOtherBoatSails{"coach", "spectator", "media", "umpire", "safety",
                                                          "repeater"};

bool isOtherBoatRole(const std::string& role) {
  const std::string r = lower(role);
  return std::find(kOtherBoatRoles.begin(), kOtherBoatRoles.end(), r) != kOtherBoatRoles.end();
}

bool isOtherBoatSail(const std::string& sail) {
  const std::string s = lower(sail);
  // Matched as the whole text, while the words below match anywhere, so "Coach Anna" is caught by
  // "coach".
  if (s == "tov") return true;
  for (auto w : kOtherBoatSails)
    if (contains(s, w)) return true;
  return false;
}

// The name is tested before the flags, so a mark called "Left Gate 2" is red rather than the amber
// of isMark. The palette colour by id is left for names and flags that match nothing.
std::string colorFor(const std::string& id, const std::string& label, bool isMark, bool isRC) {
  if (contains(label, "Left") || label == "Pin end" || label == "Finish Pin") return "#ef4444";
  if (contains(label, "Right")) return "#22c55e";
  if (contains(label, "GPS extension") || contains(label, "Repeater") ||
      (contains(label, "Top") && !contains(label, "Offset")))
    return "#f97316";
  if (contains(label, "Offset")) return "#eab308";
  if (isRC) return "#10b981";
  if (isMark) return "#f59e0b";
  return getBoatColor(id);
}

// The role a label's text implies, first match wins.
std::string roleFromLabel(const std::string& label, bool isMark, bool isRC) {
  if (label == "Pin end" || label == "Pin Mark" || label == "Pin") return "pin";
  if (label == "Race Committee" || contains(label, "Committee")) return "rc";
  // "Top Offset" contains both words; excluding "Offset" here lets it fall through to the offset
  // role.
  if (label == "Top Mark" || (contains(label, "Top") && !contains(label, "Offset"))) return "top";
  if (contains(label, "Offset")) return "offset";
  if (contains(label, "Left Gate") || (isMark && contains(label, "Left"))) return "left_gate";
  if (contains(label, "Right Gate") || (isMark && contains(label, "Right"))) return "right_gate";
  if (isRC) return "rc";
  // An empty role keeps an unrecognised mark as a mark; "ignored" below makes openTrack refuse the
  // device unless an override gives it another role.
  if (isMark) return "";
  return "ignored";
}

const ManualOverride* manualOverride(const detail::BuildContext& ctx, const std::string& key) {
  if (key.empty()) return nullptr;
  for (const auto& m : ctx.in.manualOverrides)
    if (m.key == key) return &m;
  return nullptr;
}

}  // namespace

std::string getBoatColor(std::string_view id) {
  double v = kNaN;
  if (!id.empty()) {
    std::string s(id);
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    // The whole id must parse: "12a" stops strtod early and counts as no number, as an empty id
    // does.
    if (end != s.c_str() + s.size()) v = kNaN;
  }
  // Id "3" gives 3 * 137.5 = 412.5, which wraps to a hue of 52.5.
  return "hsl(" + jsNumber(std::fmod(v * 137.5, 360.0)) + ", 80%, 50%)";
}

bool isMarkRole(std::string_view role) {
  return std::find(kMarkRoles.begin(), kMarkRoles.end(), role) != kMarkRoles.end();
}

namespace detail {

// Expects a fresh Track, since the competitor path leaves isMark and isRC as they came in. After
// false, t may be partly filled and must not be used.
bool openTrack(BuildContext& ctx, Labels& labels, const std::string& id, const std::string& rowSail,
               const DeviceInfo& info, Track& t) {
  t.id = id;
  const Label* label = labels.find(id);
  if (label) {
    t.sailNum = label->label;
    t.isMark = label->isMark;
    t.isRC = label->isRC;
    t.markSource = label->markSource;
    t.semanticRole = label->semanticRole && !label->semanticRole->empty()
                         ? *label->semanticRole
                         : roleFromLabel(label->label, label->isMark, label->isRC);
  } else {
    // An override that sets nothing still counts here: it keeps a device that would be dropped,
    // and makes a telemetry mark start as a competitor.
    const bool hasOverride = manualOverride(ctx, id) || manualOverride(ctx, rowSail);
    const bool telemetryMark = info.role == "mark" || info.role == "committee";
    const bool neverMoved = info.sailNum.empty() && info.maxSog <= kNeverMovedKn;
    if (!hasOverride && telemetryMark) {
      t.sailNum = rowSail.empty() ? "Mark " + id : rowSail;
      t.isMark = true;
      t.markSource = "telemetry";
      t.semanticRole = "";
    } else if (!hasOverride && (isOtherBoatRole(info.role) || isOtherBoatSail(rowSail) || neverMoved)) {
      return false;
    } else {
      t.sailNum = rowSail.empty() ? "Boat " + id : rowSail;
      t.semanticRole = "competitor";
    }
  }
  // The id wins over the name. The second lookup uses the name chosen above, so a label's text or
  // "Boat 13" can also be a key.
  const ManualOverride* mo = manualOverride(ctx, id);
  if (!mo) mo = manualOverride(ctx, t.sailNum);
  if (mo) {
    if (mo->deleted || (mo->semanticRole && *mo->semanticRole == "ignored")) return false;
    // Renaming comes before the role so that setRole below records the new name.
    if (mo->sailNum && !mo->sailNum->empty()) t.sailNum = *mo->sailNum;
    if (mo->semanticRole && !mo->semanticRole->empty()) {
      t.semanticRole = *mo->semanticRole;
      t.isMark = isMarkRole(t.semanticRole);
      t.isRC = t.semanticRole == "rc";
      ctx.setRole(id, t.semanticRole, t.sailNum);
    }
  } else if (!label) {
    const RoleEntry* r = ctx.role(id);
    // An "ignored" entry in the role map is skipped here and does not hide the device; an override
    // with that role does.
    if (r && !r->role.empty() && r->role != "competitor" && r->role != "ignored") {
      t.semanticRole = r->role;
      if (r->sail && !r->sail->empty()) t.sailNum = *r->sail;
      t.isMark = isMarkRole(t.semanticRole);
      t.isRC = t.semanticRole == "rc";
      t.markSource = "manual";
    }
  }
  if (t.semanticRole == "ignored") return false;
  t.color = colorFor(id, t.sailNum, t.isMark, t.isRC);
  return true;
}

}  // namespace detail

}  // namespace selvane::playback
