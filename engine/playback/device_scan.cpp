#include "engine/playback/device_scan.h"

#include <algorithm>
#include <cmath>

#include "engine/playback/js_text.h"
#include "engine/playback/row_feed.h"
#include "engine/playback/telemetry_rows.h"

namespace selvane::playback::detail {

namespace {
// Devices whose fix nearest the gun is further away than this do not count towards the fleet's position at the gun.
constexpr double kCentroidWindowMs = 1800000;

// One pass down the rows.
void devicesOfRows(BuildContext& ctx, double gun) {
  const auto& rows = ctx.in.rows;
  // The texts are read by their dictionary codes: each entry is told once whether it is blank, and each device keeps
  // the code of its last role and of its first sail number that is not blank.
  const auto blankEntries = [](const TextColumn& col, bool trimmed) {
    std::vector<char> blank;
    if (col.present)
      for (const auto& v : col.values) blank.push_back(trimmed ? trim(v).empty() : v.empty());
    return blank;
  };
  const std::vector<char> blankRole = blankEntries(rows.role, false), blankSail = blankEntries(rows.sail_number, true);
  std::vector<int32_t> roleOf(ctx.devices.size(), -1), sailOf(ctx.devices.size(), -1);
  for (std::size_t r = 0; r < rows.rows; ++r) {
    const int32_t code = rows.sn.codes[r];
    if (code < 0) continue;
    const auto c = static_cast<std::size_t>(code);
    DeviceInfo& d = ctx.devices[c];
    if (rows.role.present) {
      const int32_t k = rows.role.codes[r];
      if (k >= 0 && !blankRole[static_cast<std::size_t>(k)]) roleOf[c] = k;
    }
    if (sailOf[c] < 0 && rows.sail_number.present) {
      const int32_t k = rows.sail_number.codes[r];
      if (k >= 0 && !blankSail[static_cast<std::size_t>(k)]) sailOf[c] = k;
    }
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
  for (std::size_t c = 0; c < ctx.devices.size(); ++c) {
    if (roleOf[c] >= 0) ctx.devices[c].role = rows.role.values[static_cast<std::size_t>(roleOf[c])];
    if (sailOf[c] >= 0) ctx.devices[c].sailNum = trim(rows.sail_number.values[static_cast<std::size_t>(sailOf[c])]);
  }
}

// The devices as the feed gathered them: the nearest fix from each one's fixes, which are its valid rows in order.
void devicesOfFed(BuildContext& ctx, const FedDevices& fed, double gun) {
  const auto& rows = ctx.in.rows;
  for (std::size_t c = 0; c < std::min(ctx.devices.size(), fed.devices.size()); ++c) {
    if (!fed.met[c]) continue;
    const FedDevice& f = fed.devices[c];
    DeviceInfo& d = ctx.devices[c];
    d.maxSog = f.maxSog;
    if (f.role >= 0) d.role = rows.role.values[static_cast<std::size_t>(f.role)];
    if (f.sail >= 0) d.sailNum = trim(rows.sail_number.values[static_cast<std::size_t>(f.sail)]);
    const auto& ts = f.fixes.ts;
    for (std::size_t i = 0; i < ts.size(); ++i) {
      const double dt = std::fabs(ts[i] - gun);
      if (!d.hasNearest || dt < d.nearestDt) {
        d.hasNearest = true;
        d.nearestDt = dt;
        d.nearestLat = f.fixes.lat[i];
        d.nearestLon = f.fixes.lon[i];
      }
    }
  }
}

}  // namespace

void scanDevices(BuildContext& ctx) {
  const auto& rows = ctx.in.rows;
  ctx.devices.assign(rows.sn.values.size(), DeviceInfo{});
  for (std::size_t i = 0; i < rows.sn.values.size(); ++i) ctx.codeOf.emplace(rows.sn.values[i], static_cast<int>(i));
  if (!rows.sn.present) return;
  const double gun = std::isnan(ctx.gun) ? 0 : ctx.gun;  // a missing gun measures from 0, as the page always did
  if (ctx.in.fed) {
    devicesOfFed(ctx, *ctx.in.fed, gun);
  } else {
    devicesOfRows(ctx, gun);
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
