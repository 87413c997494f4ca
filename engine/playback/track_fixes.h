// The tracks of the race, in the table order of their device ids, each with its fixes in time order.
//
// A device's track is decided by its first row (see track_identity.h). A row becomes a fix when it is a valid fix
// (telemetry_rows.h); a position off the map is counted and reported once. Headings that are not numbers read 0, a
// missing or negative speed reads 0, heel and trim stay NaN when missing, and a row without a stage reads "Unknown".
// Rows of one device out of time order are put in order, rows at one time keeping theirs.
#pragma once

#include "engine/playback/build_context.h"
#include "engine/playback/schema_labels.h"

namespace selvane::playback::detail {

// Fills ctx.out.tracks and ctx.out.stages from the rows.
void buildTrackFixes(BuildContext& ctx, Labels& labels);

}  // namespace selvane::playback::detail
