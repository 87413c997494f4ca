#include "context/asset_table.h"

#include <brotli/decode.h>

#include <stdexcept>
#include <string>

namespace selvane::context {

std::optional<std::vector<std::uint8_t>> AssetTable::lookup(std::string_view key) const {
  for (const AssetEntry& e : entries_) {
    if (e.key != key) continue;
    std::vector<std::uint8_t> out(e.originalSize);
    std::size_t decoded = out.size();
    // An empty file still has a (tiny) stream; the decoder wants a non-null output pointer.
    std::uint8_t dummy = 0;
    if (BrotliDecoderDecompress(e.size, e.data, &decoded, out.empty() ? &dummy : out.data()) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != e.originalSize)
      throw std::runtime_error("asset " + std::string(key) + " does not decompress");
    return out;
  }
  return std::nullopt;
}

}  // namespace selvane::context
