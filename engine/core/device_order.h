// The order in which the page visits a table keyed by device id (a plain JavaScript object): ids that are whole
// numbers ascending, then the others in the order they were created. The engine receives ids in creation order and
// orders them here; it never orders by hashing.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace selvane::core {

// True for an id that a JavaScript object orders numerically: a canonical array index, "0" or digits without a
// leading zero, at most 4294967294 (2^32 - 2). "007", "-1", "1.5" and "4294967295" order as text.
bool isWholeNumberId(std::string_view id);

// Ids in table order, given in creation order. A repeated id keeps its first place, as an object key does.
std::vector<std::string> orderDeviceIds(const std::vector<std::string>& idsInCreationOrder);

// The table order of two distinct ids: a whole-number id before any other, whole numbers ascending; two other ids
// are unordered (they keep their creation order).
bool beforeInTableOrder(std::string_view a, std::string_view b);

// Sorts records given in creation order into the table order of their ids (idOf(record) gives the id).
template <class T, class IdOf>
void sortInTableOrder(std::vector<T>& items, IdOf idOf) {
  std::stable_sort(items.begin(), items.end(),
                   [&](const T& a, const T& b) { return beforeInTableOrder(idOf(a), idOf(b)); });
}

}  // namespace selvane::core
