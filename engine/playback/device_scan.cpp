#include "engine/playback/device_scan.h"

#include <algorithm>
#include <cmath>

#include "engine/playback/js_text.h"
#include "engine/playback/telemetry_rows.h"

namespace selvane::playback::detail {

namespace {
// Devices whose fix nearest the gun is further away than this do not count towards the fleet's position at the gun.
constexpr double kCentroidWindowMs = 1800000;
}  // namespace

void scanDevices(BuildContext& ctx) {
  const auto& rows = ctx.in.rows;
  ctx.devices.assign(rows.sn.values.size(), DeviceInfo{});
  for (std::size_t i = 0; i < rows.sn.values.size(); ++i) ctx.codeOf.emplace(rows.sn.values[i], static_cast<int>(i));
  if (!rows.sn.present) return;
  const double gun = std::isnan(ctx.gun) ? 0 : ctx.gun;  // a missing gun measures from 0, as the page always did
  for (std::size_t r = 0; r < rows.rows; ++r) {
    const int32_t code = rows.sn.codes[r];
    if (code < 0) continue;
    DeviceInfo& d = ctx.devices[static_cast<std::size_t>(code)];
    if (rows.role.present && !rows.role.at(r).empty()) d.role = rows.role.at(r);
    if (d.sailNum.empty() && rows.sail_number.present) d.sailNum = trim(rows.sail_number.at(r));
    if (rows.sog.present && std::isfinite(rows.sog.values[r])) d.maxSog = std::max(d.maxSog, rows.sog.values[r]);
    if (!rows.ts.present || !rows.latitude.present || !rows.longitude.present) continue;
    const double t = rows.ts.values[r], lat = rows.latitude.values[r], lon = rows.longitude.values[r];
    if (!validFix(t, lat, lon)) continue;
    const double dt = std::fabs(t - gun);
    if (!d.hasNearest || dt < d.nearestDt) {
      d.hasNearest = true;
      d.nearestDt = dt;
      d.nearestLat = lat;
      d.nearestLon = lon;
    }
  }
  double sumLat = 0, sumLon = 0;
  int n = 0;
  for (const auto& d : ctx.devices) {
    if (!d.hasNearest || d.role == "mark" || d.role == "committee") continue;
    if (d.nearestDt < kCentroidWindowMs) {
      sumLat += d.nearestLat;
      sumLon += d.nearestLon;
      ++n;
    }
  }
  if (n > 0) {
    ctx.hasCentroid = true;
    ctx.centroidLat = sumLat / n;
    ctx.centroidLon = sumLon / n;
  }
}

int deviceCode(const BuildContext& ctx, const std::string& sn) {
  const auto it = ctx.codeOf.find(sn);
  return it == ctx.codeOf.end() ? -1 : it->second;
}

const DeviceInfo* deviceWithFix(const BuildContext& ctx, const std::string& sn) {
  const int code = deviceCode(ctx, sn);
  if (code < 0) return nullptr;
  const DeviceInfo& d = ctx.devices[static_cast<std::size_t>(code)];
  return d.hasNearest ? &d : nullptr;
}

}  // namespace selvane::playback::detail
