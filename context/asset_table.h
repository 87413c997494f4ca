// The page, compiled into the program as a table of Brotli-compressed files keyed by their path below the
// page's build output ("/index.html"). Lookups use the exact key and decompress anew on every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace selvane::context {

struct AssetEntry {
  std::string_view key;          // starts with "/"
  const unsigned char* data;     // Brotli stream
  std::size_t size;              // compressed length (bytes)
  std::size_t originalSize;      // length once decompressed (bytes)
};

// A read-only view of a table; the embedded one comes from embeddedAssets().
class AssetTable {
 public:
  explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

  // The decompressed bytes of `key`, or nothing when the key is absent. Throws std::runtime_error when a stored
  // stream does not decompress to its recorded size (a build defect).
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const;

  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  std::span<const AssetEntry> entries_;
};

// The table generated from dist/ at build time.
std::span<const AssetEntry> embeddedAssets();

}  // namespace selvane::context
