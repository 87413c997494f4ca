// One pass over the rows for what each device is: its last role, its first sail number, its top speed and its fix
// nearest the gun; and the fleet's position at the gun, the mean of those fixes of the devices that are neither marks
// nor committee boats and reported within half an hour of the gun.
#pragma once

#include <string>

#include "engine/playback/build_context.h"

namespace selvane::playback::detail {

// Fills ctx.devices (by sn code), ctx.codeOf and the fleet's position at the gun.
void scanDevices(BuildContext& ctx);

// The sn code of a device id; -1 when no row has it.
int deviceCode(const BuildContext& ctx, const std::string& sn);

// The device of an id when it has a fix near the gun; nullptr otherwise.
const DeviceInfo* deviceWithFix(const BuildContext& ctx, const std::string& sn);

}  // namespace selvane::playback::detail
