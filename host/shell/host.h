// What a service may use of the shell while it initialises and while it answers commands.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "context/permissions.h"
#include "context/shell_config.h"
#include "host/shell/commands.h"
#include "host/shell/tasks.h"

namespace selvane::shell {

// Native dialogs. Every callback runs on the UI thread.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots
};
struct OpenOptions {
  bool multiple = false, directory = false;
  std::string title;
  std::vector<FileFilter> filters;
};
struct SaveOptions {
  std::string defaultPath;
  std::vector<FileFilter> filters;
};
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Answers the chosen paths; none when the user cancels.
  virtual void open(const std::string& windowLabel, const OpenOptions& o,
                    std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
  virtual void save(const std::string& windowLabel, const SaveOptions& o,
                    std::function<void(std::optional<std::string>)> done) = 0;
  // Shows the text and comes back at once.
  virtual void message(const std::string& windowLabel, const std::string& text) = 0;
};

// Opens a link in the system's default application.
class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual Status open(const std::string& url) = 0;
};

// The windows of the shell, by label.
class Windows {
 public:
  virtual ~Windows() = default;
  virtual Status setTitle(const std::string& label, const std::string& title) = 0;
  virtual std::optional<bool> isFullscreen(const std::string& label) = 0;
  virtual Status setFullscreen(const std::string& label, bool on) = 0;
  // Calls back on the UI thread with the inner size in physical pixels whenever it changes.
  virtual Status onResized(const std::string& label, std::function<void(int width, int height)> cb) = 0;
  // Opens another window of the app's own page (`page` relative to the asset table's root), or brings the one
  // with that label to the front when it is open already.
  virtual Status openPageWindow(const std::string& label, const std::string& page, const std::string& title) = 0;
  // Closes a window once the current command has been answered.
  virtual Status close(const std::string& label) = 0;
  // Delivers an event to the page of a window.
  virtual void emit(const std::string& label, const std::string& event, const nlohmann::json& payload) = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  virtual const context::ShellConfig& config() const = 0;
  virtual CommandTable& commands() = 0;
  // A script that runs in every page before the page's own.
  virtual void addPageScript(std::string source) = 0;
  virtual TaskRunner& tasks() = 0;
  // Runs `fn` on the UI thread (from any thread).
  virtual void onMain(std::function<void()> fn) = 0;
  virtual context::PickedPaths& pickedPaths() = 0;
  virtual const context::PathVariables& pathVariables() const = 0;
  virtual Dialogs& dialogs() = 0;
  virtual Launcher& launcher() = 0;
  virtual Windows& windows() = 0;
};

}  // namespace selvane::shell
