// The window service: the calling page's own window (title, full screen, resize events).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/shell/host.h"

namespace selvane::services {

shell::Status registerWindowCommands(shell::Host& host);

// The map-only window: the label the permission set names, and the page it shows for the arguments of
// "window.openMapView" (optional texts `eventId` and `division`). The page chooses no address of its own: only
// these two values reach the query, percent-encoded. Nothing when an argument is not a text or too long.
inline constexpr const char* kMapViewLabel = "map-view";
inline constexpr std::size_t kMapViewArgMaxBytes = 256;
struct MapViewPage {
  std::optional<std::string> page;
  std::string error;
};
MapViewPage mapViewPage(const nlohmann::json& args);
// Listening to the window's resize event.
shell::Status registerEventCommands(shell::Host& host);

}  // namespace selvane::services
