/*
 * Groups the schema's gate marks by position, ranks the groups by distance from a start mark, and
 * gives each mark's sn its group's rank. The rank goes to ctx.gateOrdinal and to the result's list
 * together, so the two agree. The leg ladder pairs a left gate end with a right one through that
 * map, so this has to run before trackLegs.
 */
#include "engine/playback/gate_numbers.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "engine/core/geodesy.h"
#include "engine/playback/device_scan.h"

namespace selvane::playback::detail {

namespace {
// Gate marks of the schema closer than this to a cluster's first mark belong to that gate.
constexpr double kGateClusterM = 250;
}  // namespace

void numberGates(BuildContext& ctx) {
  const auto& marks = ctx.in.schemaMarks;
  std::vector<const SchemaMark*> gates;
  for (const auto& m : marks)
    if (m.achievementType == "gate_zone" && !m.sn.empty()) gates.push_back(&m);
  ctx.out.hasGateOrdinals = false;
  if (gates.size() <= 2) return;
  struct Cluster {
    double lat, lon;
    std::vector<std::string> sns;
  };
  std::vector<Cluster> clusters;
  for (const SchemaMark* g : gates) {
    const DeviceInfo* d = deviceWithFix(ctx, g->sn);
    if (!d) continue;
    bool joined = false;
    // The first cluster in range takes the mark, even if a later one is nearer. A cluster's
    // position stays that of its first mark, so schema order can affect the grouping.
    for (auto& c : clusters) {
      if (geo::distanceMeters(c.lat, c.lon, d->nearestLat, d->nearestLon) <= kGateClusterM) {
        c.sns.push_back(g->sn);
        joined = true;
        break;
      }
    }
    if (!joined) clusters.push_back({d->nearestLat, d->nearestLon, {g->sn}});
  }
  if (clusters.size() <= 1) return;
  const DeviceInfo* startMark = nullptr;
  for (const auto& m : marks) {
    if (m.achievementType != "start_line" || m.sn.empty()) continue;
    if ((startMark = deviceWithFix(ctx, m.sn))) break;
  }
  std::vector<std::size_t> order(clusters.size());
  std::iota(order.begin(), order.end(), 0);
  // Without a start mark the clusters keep the order they were formed in.
  if (startMark) {
    std::vector<double> dist(clusters.size());
    for (std::size_t i = 0; i < clusters.size(); ++i)
      dist[i] = geo::distanceMeters(startMark->nearestLat, startMark->nearestLon, clusters[i].lat, clusters[i].lon);
    // Only indices are sorted, so clusters and dist stay aligned. With a far cluster at 1500 m
    // first and a near one at 100 m second, order becomes {1, 0}.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return dist[a] < dist[b]; });
  }
  std::string items;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const auto& c = clusters[order[k]];
    for (const auto& sn : c.sns) {
      ctx.gateOrdinal[sn] = static_cast<int>(k + 1);
      ctx.out.gateOrdinalBySn.emplace_back(sn, static_cast<int>(k + 1));
    }
    if (k) items += ", ";
    items += "gate " + std::to_string(k + 1) + ": " + std::to_string(c.sns.size()) + " mark(s)";
  }
  ctx.out.hasGateOrdinals = true;
  ctx.log("🚩 " + std::to_string(clusters.size()) + " gates on this course, " + items +
          ". Numbered by distance from the start line. On a trapezoid the far one is the outer-loop gate (Mark "
          "3p/3s), the near one the leeward gate (Mark 4p/4s) — assign the roles by right-click.");
}

}  // namespace selvane::playback::detail
