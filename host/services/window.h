// The window service: the calling page's own window (title, full screen, resize events).
#pragma once

#include "host/shell/host.h"

namespace selvane::services {

shell::Status registerWindowCommands(shell::Host& host);
// Listening to the window's resize event.
shell::Status registerEventCommands(shell::Host& host);

}  // namespace selvane::services
