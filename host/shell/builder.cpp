/*
 * Collects the parts of the application and puts them together. Builder gathers services, a setup
 * hook and a menu; build starts the runtime through the factory, gives it the menu and moves
 * everything into an App. Running does not initialise the services: initServices is a separate
 * call, and run only passes the hook to the runtime.
 */
#include "host/shell/builder.h"

#include <exception>

namespace selvane::shell {

App::App(std::unique_ptr<Runtime> runtime, std::vector<std::unique_ptr<Service>> services, SetupHook setup)
    : services_(std::move(services)), setup_(std::move(setup)), runtime_(std::move(runtime)) {}

Status App::initServices() {
  for (auto& s : services_) {
    Status st;
    // An exception becomes a status here, so it gets the service's name in front just like a
    // returned error.
    try {
      st = s->init(*runtime_);
    } catch (const std::exception& e) {
      st = Status::error(Code::Failed, e.what());
    }
    if (!st.ok())
      return Status::error(st.code, "service " + std::string(s->name()) + " failed to initialise: " + st.message);
  }
  return Status::success();
}

Status App::run() { return runtime_->run(setup_); }

// The default hook does nothing and succeeds, so the runtime has one to call even if setup is not
// used.
Builder::Builder() : setup_([] { return Status::success(); }) {}

Builder& Builder::registerService(std::unique_ptr<Service> service) {
  services_.push_back(std::move(service));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::menu(std::vector<Menu> menu) {
  menu_ = std::move(menu);
  return *this;
}

Builder& Builder::enableDefaultMenu(bool on) {
  defaultMenu_ = on;
  return *this;
}

// Moves the services and the hook out of the builder, so a builder serves for one build.
std::unique_ptr<App> Builder::build(std::shared_ptr<const context::ShellConfig> config,
                                    const RuntimeFactory& factory, Status& error) {
  std::unique_ptr<Runtime> runtime;
  try {
    runtime = factory(config, error);
  } catch (const std::exception& e) {
    error = Status::error(Code::Failed, e.what());
  }
  if (!runtime) {
    // Keeps the factory's own error if it set one, so a null result always comes with a failure.
    if (error.ok()) error = Status::error(Code::Failed, "the native runtime did not start");
    return nullptr;
  }
  // A menu that was set wins over the default one, even if it is empty.
  if (menu_) runtime->setMenu(*menu_);
  else if (defaultMenu_) runtime->setMenu(defaultMenu(config->productName));
  for (auto& s : builtinServices()) services_.push_back(std::move(s));
  return std::make_unique<App>(std::move(runtime), std::move(services_), std::move(setup_));
}

}  // namespace selvane::shell
