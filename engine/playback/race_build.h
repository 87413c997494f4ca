// The race build: one call per race over the race's telemetry rows as columns.
//
// It finds the start gun (the race's start, or the first row that enters the racing stage), tells marks, committee
// boats and competitors apart (course schema, fleet-panel and hand overrides, the event's role map, the rows' own
// role column), builds one track per device with spikes removed and early starts flagged, checks the start line,
// follows every boat through the legs to its finish, counts the legs, and measures distances, velocities made good,
// coverage, ranks and the frozen course. What the page must do with it (state values, course-store changes, console
// lines) comes back as an ordered list of effects. The build never fails on weak data; `ok` is false only when the
// input cannot describe a race (no rows).
#pragma once

#include "engine/playback/race_records.h"

namespace selvane::playback {

RaceBuildResult buildRace(const RaceBuildInput& input);

// The device colour before any label replaces it: "hsl(" + (id x 137.5 mod 360) + ", 80%, 50%)".
std::string getBoatColor(std::string_view id);

// Mark roles: a device with one of these roles is a mark.
bool isMarkRole(std::string_view role);

}  // namespace selvane::playback
