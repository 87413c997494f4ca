#include "host/shell/channel.h"

#include <cstdio>
#include <random>

namespace selvane::shell {

std::string Channel::put(std::vector<std::uint8_t> bytes) {
  static thread_local std::random_device rd;
  char id[33];
  for (int i = 0; i < 4; ++i) std::snprintf(id + i * 8, 9, "%08x", static_cast<unsigned>(rd()));
  std::lock_guard lock(mu_);
  entries_[id] = std::move(bytes);
  return id;
}

std::optional<std::vector<std::uint8_t>> Channel::take(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  auto bytes = std::move(it->second);
  entries_.erase(it);
  return bytes;
}

}  // namespace selvane::shell
