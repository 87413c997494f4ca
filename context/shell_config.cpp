/*
 * Builds the fixed configuration of the desktop shell: names, version, main window, development
 * server, icon, permissions and assets. The version and server address go through strict parsers
 * that throw std::invalid_argument, so a malformed value stops the build of the configuration
 * instead of yielding a partial one.
 */
#include "context/shell_config.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace selvane::context {

namespace {

unsigned parseNumber(std::string_view s, std::string_view whole) {
  unsigned v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The number must use up the whole text, so "3-beta" and "3.4" are rejected, as are an empty
  // part and a value too large for unsigned.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size())
    throw std::invalid_argument("not a version: \"" + std::string(whole) + "\"");
  return v;
}

// A 32 x 32 picture drawn in code: a white sail on a navy disc.
Icon drawDefaultIcon() {
  Icon icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4)};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      std::uint8_t* p = &icon.rgba[static_cast<std::size_t>((y * 32 + x) * 4)];
      // Measures from the centre of the pixel to the centre of the picture, which keeps the disc
      // symmetric.
      double dx = x + 0.5 - 16, dy = y + 0.5 - 16;
      bool disc = dx * dx + dy * dy <= 15.5 * 15.5;
      // The right edge moves out with each row in integer steps: one pixel wide at row 6, twelve
      // at row 23, where 17 * 11 / 17 adds 11.
      bool sail = y >= 6 && y <= 23 && x >= 11 && x <= 11 + (y - 6) * 11 / 17;
      bool hull = y >= 25 && y <= 26 && x >= 8 && x <= 24;
      std::uint8_t r = 29, g = 53, b = 87;
      if (sail || hull) r = g = b = 250;
      p[0] = r;
      p[1] = g;
      p[2] = b;
      // Pixels outside the disc keep their colour but are fully transparent.
      p[3] = disc ? 255 : 0;
    }
  }
  return icon;
}

}  // namespace

Version Version::parse(std::string_view text) {
  Version v;
  v.text = std::string(text);
  auto dot1 = text.find('.');
  auto dot2 = dot1 == std::string_view::npos ? dot1 : text.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) throw std::invalid_argument("not a version: \"" + v.text + "\"");
  v.major = parseNumber(text.substr(0, dot1), text);
  v.minor = parseNumber(text.substr(dot1 + 1, dot2 - dot1 - 1), text);
  v.patch = parseNumber(text.substr(dot2 + 1), text);
  return v;
}

DevServer DevServer::parse(std::string_view url) {
  DevServer d;
  auto sep = url.find("://");
  auto colon = sep == std::string_view::npos ? sep : url.rfind(':');
  if (sep == std::string_view::npos || sep == 0 || colon <= sep + 3)
    throw std::invalid_argument("not a server address: \"" + std::string(url) + "\"");
  d.scheme = std::string(url.substr(0, sep));
  d.host = std::string(url.substr(sep + 3, colon - sep - 3));
  auto port = url.substr(colon + 1);
  // One closing slash is accepted; a longer path makes the number check fail.
  if (!port.empty() && port.back() == '/') port.remove_suffix(1);
  unsigned p = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || p == 0 || p > 65535)
    throw std::invalid_argument("not a server address: \"" + std::string(url) + "\"");
  d.port = p;
  return d;
}

std::string_view versionText() { return SELVANE_VERSION; }

ShellConfig buildShellConfig(std::string_view version) {
  ShellConfig c;
  c.productName = "Selvane";
  c.version = Version::parse(version);
  c.identifier = std::string(kIdentifier);
  WindowConfig main;
  main.label = "main";
  main.page = "index.html";
  main.title = c.productName;
  main.width = 1440;
  main.height = 900;
  c.windows.push_back(std::move(main));
  c.distDir = "../dist";
  c.devServer = DevServer::parse("http://127.0.0.1:5173");
  c.bundleIcons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                   "icons/icon.ico"};
  c.packageName = c.productName;
  c.packageVersion = c.version.text;
  c.defaultWindowIcon = drawDefaultIcon();
  c.permissions = PermissionSet::standard();
  c.assets = AssetTable(embeddedAssets());
  return c;
}

}  // namespace selvane::context
