// The native side an application is built on: event loop, windowing and web views. The GTK runtime is the real
// one; start-up tests use a recording stand-in.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "context/shell_config.h"
#include "host/shell/host.h"
#include "host/shell/menu.h"
#include "host/shell/status.h"

namespace selvane::shell {

class Runtime : public Host {
 public:
  virtual void setMenu(std::vector<Menu> menu) = 0;
  // Opens the configured windows, calls `setup` once, runs the event loop until the application quits.
  virtual Status run(const std::function<Status()>& setup) = 0;
};

// Creates the runtime for a context; fails when the native side cannot start.
using RuntimeFactory =
    std::function<std::unique_ptr<Runtime>(std::shared_ptr<const context::ShellConfig>, Status& error)>;

}  // namespace selvane::shell
