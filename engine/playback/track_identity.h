// Whether a device gets a track, and the track's name, kind (mark, committee boat or competitor), semantic role and
// colour.
//
// A device the course or the mark menu labelled takes its label. Otherwise a device whose rows call it a mark or a
// committee boat is a mark; another fleet's boat, a coach, media or safety boat (by role or sail text) and a device
// without a sail that never went faster than 0.2 kn get no track, unless a hand override names them; every other
// device is a competitor. A hand override then renames, reclassifies or hides the device; without one, the event's
// role map gives an unlabelled device its role.
#pragma once

#include <string>

#include "engine/playback/build_context.h"
#include "engine/playback/schema_labels.h"

namespace selvane::playback::detail {

// Fills t with the device's id, name, kind, role and colour; false when the device gets no track. `rowSail` is the
// sail number of the device's first row, trimmed.
bool openTrack(BuildContext& ctx, Labels& labels, const std::string& id, const std::string& rowSail,
               const DeviceInfo& info, Track& t);

}  // namespace selvane::playback::detail
