// Bytes in transit between a page and the host. The bridge's messages carry only JSON, so binary arguments and
// results wait here under an unguessable id until the other side fetches them once over the app's own scheme.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace selvane::shell {

class Channel {
 public:
  std::string put(std::vector<std::uint8_t> bytes);
  // Takes the bytes out: a second take of the same id finds nothing.
  std::optional<std::vector<std::uint8_t>> take(const std::string& id);

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<std::uint8_t>> entries_;
};

}  // namespace selvane::shell
