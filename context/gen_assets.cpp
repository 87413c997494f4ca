// Build tool: compresses the page's build output into a C++ source holding the asset table.
// Usage: selvane_gen_assets <out.cpp> <dist folder> <file>...  (each file given by its path below the folder)
#include <brotli/encode.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<unsigned char> compress(const std::vector<unsigned char>& raw) {
  size_t size = BrotliEncoderMaxCompressedSize(raw.size());
  if (size == 0) size = raw.size() + 1024;
  std::vector<unsigned char> out(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, raw.size(),
                             raw.data(), &size, out.data()))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

// Keys are written as C++ string literals; dist paths are plain ASCII, anything else is escaped.
std::string literal(const std::string& s) {
  std::ostringstream o;
  o << '"';
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') o << '\\' << c;
    else if (c < 0x20 || c >= 0x7f) { char buf[8]; std::snprintf(buf, sizeof buf, "\\%03o", c); o << buf; }
    else o << c;
  }
  o << '"';
  return o.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: selvane_gen_assets <out.cpp> <dist> <file>...\n";
    return 2;
  }
  try {
    std::ostringstream src;
    src << "// Generated from the page's build output; do not edit.\n#include \"context/asset_table.h\"\n\n"
        << "namespace selvane::context {\nnamespace {\n";
    std::ostringstream table;
    size_t totalRaw = 0, totalPacked = 0;
    for (int i = 3; i < argc; ++i) {
      std::string rel = argv[i];
      auto raw = readAll(std::string(argv[2]) + "/" + rel);
      auto packed = compress(raw);
      totalRaw += raw.size();
      totalPacked += packed.size();
      src << "const unsigned char kAsset" << i << "[] = {";
      for (size_t j = 0; j < packed.size(); ++j) src << (j % 32 == 0 ? "\n" : "") << unsigned(packed[j]) << ',';
      src << "};\n";
      table << "    {" << literal("/" + rel) << ", kAsset" << i << ", sizeof kAsset" << i << ", " << raw.size()
            << "u},\n";
    }
    src << "const AssetEntry kEntries[] = {\n" << table.str() << "};\n}  // namespace\n\n"
        << "std::span<const AssetEntry> embeddedAssets() { return kEntries; }\n\n}  // namespace selvane::context\n";
    std::ofstream out(argv[1], std::ios::binary);
    out << src.str();
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[1]);
    std::cout << "asset table: " << (argc - 3) << " files, " << totalPacked << " bytes compressed, " << totalRaw
              << " bytes uncompressed\n";
  } catch (const std::exception& e) {
    std::cerr << "selvane_gen_assets: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
