#include "engine/core/device_order.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/testing/vectors.h"

namespace selvane::core {
namespace {

// The page's table: ids in creation order and the order a plain JavaScript object keeps them in.
TEST(DeviceOrder, DeviceIdsComeOutInObjectKeyOrder) {
  const auto table = selvane::testing::loadVectors("js_number.json");
  ASSERT_FALSE(table["deviceOrder"].empty());
  for (const auto& row : table["deviceOrder"]) {
    const auto ids = row["ids"].get<std::vector<std::string>>();
    const auto want = row["want"].get<std::vector<std::string>>();
    EXPECT_EQ(orderDeviceIds(ids), want) << row.dump();

    // Records keyed by those ids (each once, as a table holds them) go the same way, each with its own record.
    std::vector<std::pair<std::string, std::size_t>> records;
    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i < ids.size(); ++i)
      if (seen.insert(ids[i]).second) records.emplace_back(ids[i], i);
    sortInTableOrder(records, [](const auto& r) -> const std::string& { return r.first; });
    std::vector<std::string> got;
    for (const auto& [id, at] : records) {
      got.push_back(id);
      EXPECT_EQ(ids[at], id);
    }
    EXPECT_EQ(got, want) << row.dump();
  }
}

}  // namespace
}  // namespace selvane::core
