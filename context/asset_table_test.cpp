/*
 * Compares the asset table built into the program with the build output folder it was generated
 * from. The first test walks that folder and looks up each file by its relative path with a slash
 * in front; the others check known pages and pictures, exact key matching, independent copies and
 * a stream that cannot be decoded. SELVANE_DIST_DIR must name the same build output the table was
 * generated from, or the byte comparison fails.
 */
#include "context/asset_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace selvane::context {
namespace {

std::vector<std::uint8_t> readDist(const std::string& rel) {
  std::ifstream in(std::string(SELVANE_DIST_DIR) + "/" + rel, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AssetTable, EveryDistFileComesBackByteForByte) {
  AssetTable table(embeddedAssets());
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(SELVANE_DIST_DIR)) {
    if (!entry.is_regular_file()) continue;
    auto rel = std::filesystem::relative(entry.path(), SELVANE_DIST_DIR).string();
    auto got = table.lookup("/" + rel);
    ASSERT_TRUE(got.has_value()) << rel;
    EXPECT_EQ(*got, readDist(rel)) << rel;
    ++files;
  }
  // The loop proves that each file has an entry; equal counts also prove that the table holds no
  // leftover or repeated entry.
  EXPECT_EQ(files, table.entries().size());
}

TEST(AssetTable, IndexIsAnHtmlDocument) {
  auto page = AssetTable(embeddedAssets()).lookup("/index.html");
  ASSERT_TRUE(page.has_value());
  // The expected text is 15 characters long, so the page must have at least that many bytes for
  // this range to be valid.
  std::string head(page->begin(), page->begin() + 15);
  EXPECT_EQ(head, "<!DOCTYPE html>");
}

TEST(AssetTable, ThePicturesBesideThePageAreSvg) {
  AssetTable table(embeddedAssets());
  for (const char* key : {"/favicon.svg", "/icons.svg"}) {
    auto svg = table.lookup(key);
    ASSERT_TRUE(svg.has_value()) << key;
    EXPECT_NE(std::string(svg->begin(), svg->end()).find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos) << key;
  }
  auto sprite = table.lookup("/icons.svg");
  std::string text(sprite->begin(), sprite->end());
  size_t symbols = 0;
  for (size_t at = text.find("<symbol "); at != std::string::npos; at = text.find("<symbol ", at + 1)) ++symbols;
  EXPECT_EQ(symbols, 6u);
}

TEST(AssetTable, KeysMatchExactly) {
  AssetTable table(embeddedAssets());
  // Keys are compared as whole strings, with no case folding, slash trimming or query removal.
  for (const char* key : {"index.html", "/INDEX.HTML", "/Index.html", "/index.html/", "//index.html",
                          "/index.html?view=map", "", "/"})
    EXPECT_FALSE(table.lookup(key).has_value()) << key;
}

TEST(AssetTable, EveryLookupDecompressesAFreshCopy) {
  AssetTable table(embeddedAssets());
  auto first = table.lookup("/index.html");
  ASSERT_TRUE(first.has_value());
  (*first)[0] = 'X';  // a caller changing its copy must not reach the next one
  auto second = table.lookup("/index.html");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ((*second)[0], '<');
  EXPECT_EQ(second->size(), first->size());
}

TEST(AssetTable, ACorruptStreamIsReportedNotServed) {
  static const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff};
  // The entry claims ten decompressed bytes. The table holds only a span, so this array has to
  // outlive it.
  const AssetEntry entries[] = {{"/broken", garbage, sizeof garbage, 10}};
  AssetTable table(entries);
  EXPECT_THROW(table.lookup("/broken"), std::runtime_error);
  EXPECT_FALSE(table.lookup("/other").has_value());
}

}  // namespace
}  // namespace selvane::context
