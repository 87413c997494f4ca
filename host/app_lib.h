// The host's start-up: the shell configured with the application's services, the context built on its own
// thread, then the event loop.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "context/shell_config.h"
#include "host/shell/context_thread.h"
#include "host/shell/runtime.h"
#include "host/shell/service.h"

namespace app_lib {

// Exit status of every failed start.
inline constexpr int kStartupFailure = 101;
// The context creation thread's stack: 8 MiB.
inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
inline constexpr const char* kContextThreadName = "gen-app-context";

// The parts a test build replaces; the shipped program uses the defaults.
struct Startup {
  std::vector<std::unique_ptr<selvane::shell::Service>> services;  // empty: file system, dialog, link opener
  selvane::shell::ThreadFactory threads = selvane::shell::spawnAndJoin;
  std::function<selvane::context::ShellConfig()> buildContext = [] { return selvane::context::buildShellConfig(); };
  selvane::shell::RuntimeFactory runtime;  // empty: the GTK shell
};

// The application's services in registration order, each with its defaults.
std::vector<std::unique_ptr<selvane::shell::Service>> applicationServices();

// The application's setup hook: nothing to do.
selvane::shell::Status setup();

// Returns the process's exit status: 0 after an ordinary quit, 101 after any failure of start-up or running.
int run();
int run(Startup startup);

}  // namespace app_lib

namespace app {
int main();
}
