/*
 * Starts the host in a fixed order: services are registered, the context is built on a thread of
 * its own, the shell is built from both, the services are initialised, and only then does the
 * event loop run. A step that fails ends the start with one line on stderr and the failure status.
 */
#include "host/app_lib.h"

#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "host/services/files.h"
#include "host/services/services.h"
#include "host/shell/builder.h"
#include "host/shell/gtk_runtime.h"

namespace app_lib {

namespace {

// Messages can carry exception text with line breaks; these become spaces so that each failure
// stays on one line.
std::string oneLine(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

int fail(const std::string& message) {
  std::cerr << oneLine(message) << std::endl;
  return kStartupFailure;
}

}  // namespace

std::vector<std::unique_ptr<selvane::shell::Service>> applicationServices() {
  std::vector<std::unique_ptr<selvane::shell::Service>> s;
  s.push_back(selvane::services::makeFileService());
  s.push_back(selvane::services::makeDialogService());
  s.push_back(selvane::services::makeOpenerService());
  return s;
}

selvane::shell::Status setup() { return selvane::shell::Status::success(); }

int run() { return run(Startup{}); }

int run(Startup startup) {
  using namespace selvane;
  shell::Builder builder;
  // A caller's list replaces the defaults as a whole; it is not added to them.
  if (startup.services.empty()) startup.services = applicationServices();
  for (auto& s : startup.services) builder.registerService(std::move(s));
  builder.setup(setup);

  // Only the context thread runs while the main thread waits, so the context needs no lock.
  std::optional<context::ShellConfig> built;
  std::string why;
  // The lambda writes to locals by reference, so the thread factory must not return before the
  // thread has finished. It also catches everything, since an exception leaving a thread's
  // function would terminate the process.
  int err = startup.threads(kContextStackBytes, kContextThreadName, [&] {
    try {
      built = startup.buildContext();
    } catch (const std::exception& e) {
      why = e.what();
    } catch (...) {
      why = "unknown error";
    }
  });
  // A thread that never started is told apart from a context that failed to build, which leaves
  // built empty and the cause in why.
  if (err != 0) return fail("unable to create thread with 8MiB stack: " + services::systemError(err));
  if (!built) return fail("building the generated application context failed during its creation: " + why);
  auto config = std::make_shared<const context::ShellConfig>(std::move(*built));

  // The application sets no menu of its own.
  builder.enableDefaultMenu(true);
  shell::Status error;
  auto app = builder.build(config, startup.runtime ? startup.runtime : shell::gtkRuntime(), error);
  if (!app) return fail("error while running the application: " + error.message);
  if (auto st = app->initServices(); !st.ok()) return fail("error while running the application: " + st.message);
  shell::Status st;
  // An exception from the loop is turned into a status, so it reaches the same message and exit
  // code as an ordinary failure.
  try {
    st = app->run();
  } catch (const std::exception& e) {
    st = shell::Status::error(shell::Code::Failed, e.what());
  }
  if (!st.ok()) return fail("error while running the application: " + st.message);
  return 0;
}

}  // namespace app_lib

namespace app {
// Takes no arguments and reads no environment of its own.
int main() { return app_lib::run(); }
}  // namespace app
