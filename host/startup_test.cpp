/*
 * Checks application start-up without a display: which services are registered, in which order the
 * steps happen, and which exit status and stderr line a failure gives. Harness builds a Startup
 * whose thread, runtime and service steps append to one Log, and FakeRuntime takes the place of
 * the GTK runtime, calling setup once with no event loop. Most checks compare the whole Log, so a
 * missing, extra or reordered step shows up. The fakes hold plain pointers to the Log, which
 * therefore has to outlive them.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "host/app_lib.h"
#include "host/shell/builder.h"

namespace {

using namespace selvane;
using shell::Status;

// Everything start-up does, in the order it happened.
using Log = std::vector<std::string>;

// Answers as if the user had cancelled, and does so before open or save returns.
class NullDialogs final : public shell::Dialogs {
 public:
  void open(const std::string&, const shell::OpenOptions&,
            std::function<void(std::optional<std::vector<std::string>>)> done) override {
    done(std::nullopt);
  }
  void save(const std::string&, const shell::SaveOptions&, std::function<void(std::optional<std::string>)> d) override {
    d(std::nullopt);
  }
  void message(const std::string&, const std::string&) override {}
};
class NullLauncher final : public shell::Launcher {
 public:
  Status open(const std::string&) override { return {}; }
};
// Reports success for any label, known or not, and drops resize callbacks without calling them.
class NullWindows final : public shell::Windows {
 public:
  Status setTitle(const std::string&, const std::string&) override { return {}; }
  std::optional<bool> isFullscreen(const std::string&) override { return false; }
  Status setFullscreen(const std::string&, bool) override { return {}; }
  Status onResized(const std::string&, std::function<void(int, int)>) override { return {}; }
  Status openPageWindow(const std::string&, const std::string&, const std::string&) override { return {}; }
  Status close(const std::string&) override { return {}; }
  void emit(const std::string&, const std::string&, const nlohmann::json&) override {}
};

// Records the menu and the run, and otherwise offers just enough of a Host for services to
// initialise.
class FakeRuntime final : public shell::Runtime {
 public:
  // The command table points into the config's permissions, so config_ has to be declared, and
  // thus initialised, before commands_.
  FakeRuntime(std::shared_ptr<const context::ShellConfig> c, Log* log, Status runResult)
      : config_(std::move(c)), commands_(&config_->permissions), log_(log), runResult_(std::move(runResult)) {}
  void setMenu(std::vector<shell::Menu> menu) override {
    std::string titles;
    // Puts the comma before every title but the first, which gives "Selvane,File,Edit".
    for (const auto& m : menu) titles += (titles.empty() ? "" : ",") + m.title;
    log_->push_back("menu " + titles);
  }
  // Logs how setup ended but returns the prepared result either way, so a test can let the loop
  // fail after a good setup.
  Status run(const std::function<Status()>& setup) override {
    log_->push_back("run");
    Status st = setup();
    log_->push_back(st.ok() ? "setup ok" : "setup failed");
    return runResult_;
  }
  const context::ShellConfig& config() const override { return *config_; }
  shell::CommandTable& commands() override { return commands_; }
  void addPageScript(std::string) override {}
  shell::TaskRunner& tasks() override { return tasks_; }
  // Runs the function at once on the calling thread, since there is no loop to hand it to.
  void onMain(std::function<void()> fn) override { fn(); }
  context::PickedPaths& pickedPaths() override { return picked_; }
  const context::PathVariables& pathVariables() const override { return vars_; }
  shell::Dialogs& dialogs() override { return dialogs_; }
  shell::Launcher& launcher() override { return launcher_; }
  shell::Windows& windows() override { return windows_; }

 private:
  std::shared_ptr<const context::ShellConfig> config_;
  shell::CommandTable commands_;
  shell::TaskRunner tasks_{1};
  context::PickedPaths picked_;
  context::PathVariables vars_;
  NullDialogs dialogs_;
  NullLauncher launcher_;
  NullWindows windows_;
  Log* log_;
  Status runResult_;
};

// Logs its initialisation under its name and returns the status it was given, which is success by
// default.
class RecordingService final : public shell::Service {
 public:
  RecordingService(std::string name, Log* log, Status result = {}) : name_(std::move(name)), log_(log), result_(result) {}
  std::string_view name() const override { return name_; }
  Status init(shell::Host&) override {
    log_->push_back("init " + name_);
    return result_;
  }

 private:
  std::string name_;
  Log* log_;
  Status result_;
};

// Holds what a test arranges and what start-up reports back. The hooks made by startup capture
// this object's address, so it must neither move nor die before the run is over.
struct Harness {
  Log log;
  Status runResult;
  bool runtimeFails = false;
  std::size_t stackBytes = 0;
  std::string threadName;

  // Takes one result for each recording service, at most three because there are three names. An
  // empty list adds no recording service.
  app_lib::Startup startup(std::vector<Status> serviceResults = {{}, {}, {}}) {
    app_lib::Startup s;
    const char* names[] = {"fs", "dialog", "opener"};
    for (size_t i = 0; i < serviceResults.size(); ++i)
      s.services.push_back(std::make_unique<RecordingService>(names[i], &log, serviceResults[i]));
    // Notes the requested stack and name, then passes the work to the real spawnAndJoin, so the
    // body runs as it does in the application.
    s.threads = [this](std::size_t stack, const std::string& name, std::function<void()> body) {
      stackBytes = stack;
      threadName = name;
      log.push_back("context thread");
      return shell::spawnAndJoin(stack, name, std::move(body));
    };
    s.runtime = [this](std::shared_ptr<const context::ShellConfig> c, Status& error) -> std::unique_ptr<shell::Runtime> {
      log.push_back("runtime");
      // Read when the runtime is made, not when startup is called, so a test may still set the
      // flag in between. Failing follows the factory's contract: fill in the error and return
      // null.
      if (runtimeFails) {
        error = Status::error(shell::Code::Failed, "no display");
        return nullptr;
      }
      return std::make_unique<FakeRuntime>(std::move(c), &log, runResult);
    };
    return s;
  }
};

// Looks first at the application's own list, then at what the builder makes of three services with
// the same names: they keep their places, and nine of the shell's own follow, ending with the
// channel.
TEST(Startup, RegistersTheApplicationServicesFirstAndTheChannelLast) {
  std::vector<std::string> names;
  for (const auto& s : app_lib::applicationServices()) names.emplace_back(s->name());
  EXPECT_EQ(names, (std::vector<std::string>{"fs", "dialog", "opener"}));

  Log log;
  shell::Builder b;
  for (const char* n : {"fs", "dialog", "opener"}) b.registerService(std::make_unique<RecordingService>(n, &log));
  Status error;
  auto config = std::make_shared<const context::ShellConfig>(context::buildShellConfig());
  auto app = b.build(config, [&](auto c, Status&) { return std::make_unique<FakeRuntime>(c, &log, Status{}); }, error);
  ASSERT_TRUE(app);
  names.clear();
  for (const auto& s : app->services()) names.emplace_back(s->name());
  EXPECT_EQ(names, (std::vector<std::string>{"fs", "dialog", "opener", "paths", "events", "windows", "webviews",
                                             "app", "resources", "images", "menus", "channel"}));
}

// The menu is set before any service initialises, and the services are done before the loop
// starts. Only the recording services log, so the shell's own leave no entries here.
TEST(Startup, RunsInTheDocumentedOrder) {
  Harness h;
  EXPECT_EQ(app_lib::run(h.startup()), 0);
  EXPECT_EQ(h.log, (Log{"context thread", "runtime", "menu Selvane,File,Edit,View,Window,Help", "init fs",
                        "init dialog", "init opener", "run", "setup ok"}));
  // 8 * 1024 * 1024 bytes, that is 8 MiB.
  EXPECT_EQ(h.stackBytes, 8388608u);
  EXPECT_EQ(h.threadName, "gen-app-context");
}

// Adds no recording services, so only the end of the log is checked.
TEST(Startup, TheRealApplicationServicesInitialise) {
  Harness h;
  app_lib::Startup s = h.startup({});
  EXPECT_EQ(app_lib::run(std::move(s)), 0);
  EXPECT_EQ(h.log.back(), "setup ok");
}

// Asks the running thread itself for its stack size and name, where the test above only sees what
// was requested.
TEST(Startup, TheContextThreadHasAnEightMebibyteStack) {
  std::size_t stack = 0;
  // Linux allows thread names of 16 bytes with the closing zero; "gen-app-context" has 15
  // characters and just fits.
  char name[16] = {};
  int err = shell::spawnAndJoin(app_lib::kContextStackBytes, app_lib::kContextThreadName, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
  });
  EXPECT_EQ(err, 0);
  // A larger stack passes too; only a smaller one fails.
  EXPECT_GE(stack, 8388608u);
  EXPECT_STREQ(name, "gen-app-context");
}

// One way for start-up to fail: arrange spoils a working Harness or Startup, and the other fields
// are the exact stderr output and the steps logged up to the failure.
struct FailureCase {
  const char* what;
  std::function<void(Harness&, app_lib::Startup&)> arrange;
  std::string stderrLine;
  Log log;
};

// The cases follow the order of start-up, so each log reaches at least as far as the one before
// it.
TEST(Startup, EveryFailureEndsWithStatus101AndOneLine) {
  const FailureCase cases[] = {
      {"thread cannot start",
       [](Harness& h, app_lib::Startup& s) {
         // Returns an error without running the body, so nothing is logged after the thread step.
         // EAGAIN is 11 on Linux, the number in the expected line.
         s.threads = [&h](std::size_t, const std::string&, std::function<void()>) {
           h.log.push_back("context thread");
           return EAGAIN;
         };
       },
       "unable to create thread with 8MiB stack: Resource temporarily unavailable (os error 11)\n",
       {"context thread"}},
      {"context build throws",
       [](Harness&, app_lib::Startup& s) {
         // The version text can't be parsed, so the context build throws on the new thread before
         // a runtime is asked for.
         s.buildContext = [] { return context::buildShellConfig("4.nine.0"); };
       },
       "building the generated application context failed during its creation: not a version: \"4.nine.0\"\n",
       {"context thread"}},
      {"runtime cannot start", [](Harness& h, app_lib::Startup&) { h.runtimeFails = true; },
       "error while running the application: no display\n", {"context thread", "runtime"}},
      {"first service fails",
       [](Harness& h, app_lib::Startup& s) {
         // The line break in the message has to come out as a space, so that "disk\non fire" still
         // gives one line. Initialisation stops here: the log has no "init dialog".
         s = h.startup({Status::error(shell::Code::Failed, "disk\non fire"), {}, {}});
       },
       "error while running the application: service fs failed to initialise: disk on fire\n",
       {"context thread", "runtime", "menu Selvane,File,Edit,View,Window,Help", "init fs"}},
      {"third service fails",
       [](Harness& h, app_lib::Startup& s) { s = h.startup({{}, {}, Status::error(shell::Code::Failed, "no")}); },
       "error while running the application: service opener failed to initialise: no\n",
       {"context thread", "runtime", "menu Selvane,File,Edit,View,Window,Help", "init fs", "init dialog",
        "init opener"}},
      {"event loop fails",
       [](Harness& h, app_lib::Startup&) { h.runResult = Status::error(shell::Code::Failed, "loop broke"); },
       "error while running the application: loop broke\n",
       {"context thread", "runtime", "menu Selvane,File,Edit,View,Window,Help", "init fs", "init dialog",
        "init opener", "run", "setup ok"}},
  };
  for (const auto& c : cases) {
    // A fresh Harness for each case keeps the log and the settings of one from leaking into the
    // next.
    Harness h;
    app_lib::Startup s = h.startup();
    // Runs after startup has built the hooks; changes to the Harness still count because the hooks
    // read its fields when called.
    c.arrange(h, s);
    testing::internal::CaptureStderr();
    int status = app_lib::run(std::move(s));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 101) << c.what;
    EXPECT_EQ(err, c.stderrLine) << c.what;
    EXPECT_EQ(h.log, c.log) << c.what;
  }
}

// A name can belong to one command only; a second registration ends start-up like any other
// service failure.
TEST(Startup, ACommandRegisteredTwiceStopsStartUp) {
  class Twice final : public shell::Service {
   public:
    std::string_view name() const override { return "twice"; }
    Status init(shell::Host& host) override {
      Status st = host.commands().add("fs.readFile", [](shell::Call, const shell::Respond&) {});
      // Whichever add is refused, its status becomes the result of init and so reaches the error
      // line.
      return st.ok() ? host.commands().add("fs.readFile", [](shell::Call, const shell::Respond&) {}) : st;
    }
  };
  Harness h;
  app_lib::Startup s = h.startup({});
  // Added by hand behind whatever the Startup already holds, so it initialises after those
  // services.
  s.services.push_back(std::make_unique<Twice>());
  testing::internal::CaptureStderr();
  EXPECT_EQ(app_lib::run(std::move(s)), 101);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "error while running the application: service twice failed to initialise: command fs.readFile "
            "registered twice\n");
}

}  // namespace
