#include "engine/core/device_order.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>

namespace selvane::core {
namespace {

constexpr std::uint64_t kMaxArrayIndex = 4294967294ULL;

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
  std::vector<std::string> whole, other;
  std::unordered_set<std::string_view> seen;
  for (const auto& id : idsInCreationOrder) {
    if (!seen.insert(id).second) continue;
    (isWholeNumberId(id) ? whole : other).push_back(id);
  }
  std::sort(whole.begin(), whole.end(),
            [](const std::string& a, const std::string& b) { return indexValue(a) < indexValue(b); });
  whole.insert(whole.end(), other.begin(), other.end());
  return whole;
}

}  // namespace selvane::core
