// The start line's length at the gun against what a fleet of its size can plausibly need: up to 600 m always, else
// 15 m per boat that is not a mark (the committee boat counts). The line runs from the start boat (role "rc" first,
// then "coach", then any other committee boat, so that a separate finish boat is not taken for it) to the pin end.
#pragma once

#include "engine/playback/build_context.h"

namespace selvane::playback::detail {

// Sets the result's start-line length (m, rounded) and plausible length (m) and logs the verdict with the early
// starters counted; nothing without a start boat, a pin end, or a position for either at the gun.
void checkStartLine(BuildContext& ctx);

}  // namespace selvane::playback::detail
