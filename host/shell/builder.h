// Builds the application: services registered in order, the setup hook, the menu, then the runtime with the
// built-in services after the registered ones (the channel last).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/shell/runtime.h"
#include "host/shell/service.h"

namespace selvane::shell {

using SetupHook = std::function<Status()>;

class App {
 public:
  App(std::unique_ptr<Runtime> runtime, std::vector<std::unique_ptr<Service>> services, SetupHook setup);

  // Initialises every service in registration order; stops at the first that fails.
  Status initServices();
  Status run();

  const std::vector<std::unique_ptr<Service>>& services() const { return services_; }
  Runtime& runtime() { return *runtime_; }

 private:
  // The runtime goes first: its workers and commands refer to the services.
  std::vector<std::unique_ptr<Service>> services_;
  SetupHook setup_;
  std::unique_ptr<Runtime> runtime_;
};

class Builder {
 public:
  Builder();
  Builder& registerService(std::unique_ptr<Service> service);
  Builder& setup(SetupHook hook);
  Builder& menu(std::vector<Menu> menu);
  Builder& enableDefaultMenu(bool on);

  // Creates the runtime, sets the menu, appends the built-in services.
  std::unique_ptr<App> build(std::shared_ptr<const context::ShellConfig> config, const RuntimeFactory& runtime,
                             Status& error);

 private:
  std::vector<std::unique_ptr<Service>> services_;
  SetupHook setup_;
  std::optional<std::vector<Menu>> menu_;
  bool defaultMenu_ = false;
};

// The shell's own services in the order they are added: paths, events, windows, web views, application,
// resources, images, menus, channel.
std::vector<std::unique_ptr<Service>> builtinServices();

}  // namespace selvane::shell
