// Bytes in transit between a page and the host. The bridge's messages carry only JSON, so binary arguments and
// results wait here under an unguessable id until the other side fetches them once over the app's own scheme.
// Bytes nobody claims (a command that never came, a reload before an answer was fetched) expire after a short time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace selvane::shell {

class Channel {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Long enough for a busy page to claim what it was just given; bytes are always claimed at once when all goes well.
  static constexpr std::chrono::seconds kUnclaimedLifetime{60};

  explicit Channel(Clock now = std::chrono::steady_clock::now) : now_(std::move(now)) {}

  std::string put(std::vector<std::uint8_t> bytes);
  // Takes the bytes out: a second take of the same id finds nothing, nor does a take after they expired.
  std::optional<std::vector<std::uint8_t>> take(const std::string& id);
  // Frees what has waited longer than kUnclaimedLifetime; put and take do it too.
  void expire();
  // The bytes waiting now, expired ones included until the next sweep.
  size_t waitingBytes();

 private:
  struct Entry {
    std::vector<std::uint8_t> bytes;
    std::chrono::steady_clock::time_point parked;
  };
  void expireLocked();

  Clock now_;
  std::mutex mu_;
  std::map<std::string, Entry> entries_;
};

}  // namespace selvane::shell
