// The three services the application registers, in the order it registers them.
#pragma once

#include <memory>

#include "host/services/files.h"
#include "host/shell/service.h"

namespace selvane::services {

// Reads and writes files on admitted paths, off the UI thread.
std::unique_ptr<shell::Service> makeFileService(std::shared_ptr<FileSystem> fs = nullptr);
// Pickers and the message box; also makes the page's alert show the message box.
std::unique_ptr<shell::Service> makeDialogService();
// Opens links in the default application; also opens the page's outgoing links that way.
std::unique_ptr<shell::Service> makeOpenerService();

}  // namespace selvane::services
