// The application context: everything the desktop shell is started with. Plain data, fixed when the program is
// built, assembled once at start-up and read-only afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/asset_table.h"
#include "context/permissions.h"

namespace selvane::context {

struct Version {
  unsigned major = 0, minor = 0, patch = 0;
  std::string text;  // as written in VERSION
  // "4.9.0" -> 4, 9, 0; throws std::invalid_argument unless it is three dot-separated whole numbers.
  static Version parse(std::string_view text);
};

// A loopback address of the development server; only development builds would load the page from it.
struct DevServer {
  std::string scheme, host;
  unsigned port = 0;
  // "http://127.0.0.1:5173"; throws std::invalid_argument when it does not parse.
  static DevServer parse(std::string_view url);
};

struct WindowConfig {
  std::string label;
  std::string page;   // relative to the asset table's root
  std::string title;
  int width = 800, height = 600;  // logical pixels
  bool resizable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool center = false;
  bool alwaysOnTop = false;
  bool zoomHotkeys = false;
  bool dragDropHandler = true;  // the shell takes dropped files; the page gets none
};

struct SecurityConfig {
  std::optional<std::string> contentSecurityPolicy;  // none: the page runs with the web view's defaults
  bool isolation = false;
  bool localFileScope = false;
};

struct Icon {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // 4 bytes a pixel, rows top to bottom
};

struct ShellConfig {
  std::string productName;
  Version version;
  std::string identifier;  // reverse-DNS; names the application data folder
  std::vector<WindowConfig> windows;
  std::string distDir;
  DevServer devServer;
  std::vector<std::string> bundleIcons;
  SecurityConfig security;
  std::string packageName;
  std::string packageVersion;
  Icon defaultWindowIcon;
  PermissionSet permissions;
  AssetTable assets{{}};
};

// The text of VERSION, compiled in.
std::string_view versionText();

// Assembles the context from the data compiled into the program. Throws when a part of it does not parse.
ShellConfig buildShellConfig(std::string_view version = versionText());

// The identifier every build uses (43 characters).
inline constexpr std::string_view kIdentifier = "org.selvane.desktop.regatta-replay-analyzer";

}  // namespace selvane::context
