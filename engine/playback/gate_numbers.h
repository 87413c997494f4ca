// Gates numbered by their distance from the start line. The course schema's gate marks are clustered by their fixes
// nearest the gun (a mark within 250 m of a cluster's first mark joins it); with more than one cluster, the cluster
// nearest the schema's first start-line mark with a fix is gate 1. Nothing is numbered for two gate marks or fewer,
// nor when they make one cluster.
#pragma once

#include "engine/playback/build_context.h"

namespace selvane::playback::detail {

// Fills ctx.gateOrdinal and the result's gate ordinals, and logs the gates found.
void numberGates(BuildContext& ctx);

}  // namespace selvane::playback::detail
