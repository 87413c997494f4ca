// Test-only writer of .vkx records, built from the format's tables, to make fixtures for the reader.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace selvane::testing {

class VkxWriter {
 public:
  std::vector<uint8_t> bytes;

  VkxWriter& key(uint8_t k) { return u8(k); }
  VkxWriter& u8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  template <typename T>
  VkxWriter& put(T v) {
    uint8_t b[sizeof v];
    std::memcpy(b, &v, sizeof v);
    bytes.insert(bytes.end(), b, b + sizeof v);
    return *this;
  }
  VkxWriter& zeros(size_t n) {
    bytes.insert(bytes.end(), n, 0);
    return *this;
  }

  // Key 255: the format version in the first payload byte.
  VkxWriter& version(uint8_t v) { return key(255).u8(v).zeros(6); }

  // Key 2: position and attitude.
  VkxWriter& sample(uint64_t ts, double lat, double lon, float sog = 0, float cogRad = 0, float alt = 0,
                    float qw = 1, float qx = 0, float qy = 0, float qz = 0) {
    key(2).put(ts).put(static_cast<int32_t>(std::lround(lat * 1e7))).put(static_cast<int32_t>(std::lround(lon * 1e7)));
    return put(sog).put(cogRad).put(alt).put(qw).put(qx).put(qy).put(qz);
  }
  VkxWriter& timer(uint64_t ts, uint8_t code, int32_t value) { return key(4).put(ts).u8(code).put(value); }
  VkxWriter& linePing(uint64_t ts, uint8_t end, float lat, float lon) { return key(5).put(ts).u8(end).put(lat).put(lon); }
  VkxWriter& logRate(uint8_t hz) { return key(8).zeros(12).u8(hz); }
  VkxWriter& wind(uint64_t ts, float dirDeg, float speedMs) { return key(10).put(ts).put(dirDeg).put(speedMs); }
  // A record the reader skips by its length alone.
  VkxWriter& skipped(uint8_t k, size_t payload) { return key(k).zeros(payload); }
};

}  // namespace selvane::testing
