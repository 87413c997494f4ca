/*
 * Holds byte buffers in a map under random ids until they are taken or grow stale. Put and take
 * sweep out old entries first, under the mutex that guards the map, so a take that comes too late
 * finds nothing.
 */
#include "host/shell/channel.h"

#include <cstdio>
#include <random>

namespace selvane::shell {

std::string Channel::put(std::vector<std::uint8_t> bytes) {
  static thread_local std::random_device rd;
  char id[33];
  // Each round writes 8 hex digits and a terminator that the next round overwrites; after 4 rounds
  // 32 digits stand and id[32] ends them.
  for (int i = 0; i < 4; ++i) std::snprintf(id + i * 8, 9, "%08x", static_cast<unsigned>(rd()));
  std::lock_guard lock(mu_);
  expireLocked();
  entries_[id] = Entry{std::move(bytes), now_()};
  return id;
}

std::optional<std::vector<std::uint8_t>> Channel::take(const std::string& id) {
  std::lock_guard lock(mu_);
  expireLocked();
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  auto bytes = std::move(it->second.bytes);
  entries_.erase(it);
  return bytes;
}

void Channel::expire() {
  std::lock_guard lock(mu_);
  expireLocked();
}

size_t Channel::waitingBytes() {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const auto& [id, e] : entries_) n += e.bytes.size();
  return n;
}

void Channel::expireLocked() {
  const auto cutoff = now_() - kUnclaimedLifetime;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.parked < cutoff) it = entries_.erase(it);
    else ++it;
  }
}

}  // namespace selvane::shell
