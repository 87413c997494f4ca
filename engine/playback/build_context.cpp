/*
 * Holds the parts of the shared build state that need more than a line: role changes, and the
 * per-fix measures handed over from the row feed. Measures are first stored by track id, then
 * moved once into columns that match the tracks by position, and later looked up by a track's
 * address. Tracks must therefore not be added, removed or reordered after that move.
 */
#include "engine/playback/build_context.h"

#include <functional>

#include "engine/playback/row_feed.h"

namespace selvane::playback::detail {

void BuildContext::setRole(const std::string& sn, const std::string& role, const std::string& sail) {
  if (sn.empty() || role.empty()) return;
  const std::string s = sail.empty() ? role : sail;
  bool found = false;
  for (auto& r : roleMap)
    if (r.sn == sn) {
      r.role = role;
      r.sail = s;
      found = true;
    }
  if (!found) roleMap.push_back({sn, role, s});
  // Recorded even when an existing entry was updated, so the effects list carries each accepted
  // change in order.
  out.effects.push_back({EffectKind::SetRole, {}, sn, role, s});
}

void BuildContext::takeFixCos() {
  fixCos.assign(out.tracks.size(), {});
  fixSegmentM.assign(out.tracks.size(), {});
  for (std::size_t k = 0; k < out.tracks.size(); ++k) {
    const Track& t = out.tracks[k];
    const auto it = fed.find(t.id);
    // A skipped track keeps an empty column, and its cosines are then worked out on demand.
    if (t.isMark || it == fed.end() || it->second.cos.size() != t.fixes.size()) continue;
    // The feed's cosines stand where no fix was dropped, moved or placed since it took them; its segments where no
    // longitude changed either.
    if (columnPrint(t.fixes.lat) != it->second.latPrint) continue;
    fixCos[k] = std::move(it->second.cos);
    if (columnPrint(t.fixes.lon) == it->second.lonPrint && it->second.segmentM.size() == t.fixes.size())
      fixSegmentM[k] = std::move(it->second.segmentM);
  }
  fed.clear();
}

std::size_t BuildContext::indexOf(const Track& t) const {
  const Track* first = out.tracks.data();
  // Plain < between pointers into different arrays is unspecified, while std::less gives a total
  // order. A track outside the array, such as a copy, gets the past-the-end index.
  const bool ours =
      std::less_equal<const Track*>{}(first, &t) && std::less<const Track*>{}(&t, first + out.tracks.size());
  return ours ? static_cast<std::size_t>(&t - first) : out.tracks.size();
}

FixCos BuildContext::cosOf(const Track& t) const {
  const std::size_t k = indexOf(t);
  // The result refers to the track's own fixes, so it must not outlive them.
  return {t.fixes, k < fixCos.size() ? std::span<const double>(fixCos[k]) : std::span<const double>{}};
}

const std::vector<double>* BuildContext::segmentsOf(const Track& t) const {
  const std::size_t k = indexOf(t);
  return k < fixSegmentM.size() && fixSegmentM[k].size() == t.fixes.size() ? &fixSegmentM[k] : nullptr;
}

bool isCommitteeLike(const Track& t) {
  return t.semanticRole == "rc" || t.semanticRole == "coach" || t.sailNum == "Race Committee" ||
         t.sailNum == "Start Committee";
}

bool isPinLike(const Track& t) {
  return t.semanticRole == "pin" || t.sailNum == "Pin end" || t.sailNum == "Pin Mark" || t.sailNum == "Pin";
}

}  // namespace selvane::playback::detail
