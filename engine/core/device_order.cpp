/*
 * Sorts device ids as a JavaScript object orders its keys. An id is first classed as a whole
 * number or not, the comparison uses that class, and a stable sort keeps the remaining ids in
 * creation order. For example "10", "b", "9", "a", "b" becomes "9", "10", "b", "a".
 */
#include "engine/core/device_order.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>

namespace selvane::core {
namespace {

constexpr std::uint64_t kMaxArrayIndex = 4294967294ULL;

// Expects digits only, at most ten of them, which isWholeNumberId checks first; 9999999999 fits
// easily in 64 bits.
std::uint64_t indexValue(std::string_view id) {
  std::uint64_t v = 0;
  for (const char c : id) v = v * 10 + static_cast<std::uint64_t>(c - '0');
  return v;
}

}  // namespace

bool isWholeNumberId(std::string_view id) {
  if (id.empty() || id.size() > 10) return false;
  if (id.size() > 1 && id[0] == '0') return false;
  if (!std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return indexValue(id) <= kMaxArrayIndex;
}

std::vector<std::string> orderDeviceIds(const std::vector<std::string>& idsInCreationOrder) {
  std::vector<std::string> ids;
  // The views refer to the caller's strings, which stay put, not to the copies in ids, which move
  // as it grows.
  std::unordered_set<std::string_view> seen;
  for (const auto& id : idsInCreationOrder)
    if (seen.insert(id).second) ids.push_back(id);
  sortInTableOrder(ids, [](const std::string& id) -> const std::string& { return id; });
  return ids;
}

bool beforeInTableOrder(std::string_view a, std::string_view b) {
  const bool wa = isWholeNumberId(a), wb = isWholeNumberId(b);
  if (wa != wb) return wa;
  if (!wa) return false;
  // Whole-number ids have no leading zero: the shorter is the smaller, and of equal length the text order is the
  // numeric one.
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

}  // namespace selvane::core
