// The permission set: which host operations the page may call, from which windows and pages, and on which paths
// and links. Fixed at build time; only the paths the user picks in a dialog are added while the program runs.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace selvane::context {

// The operations the page calls, by the names the bridge carries.
namespace op {
inline constexpr std::string_view kReadTextFile = "fs.readTextFile";
inline constexpr std::string_view kReadFile = "fs.readFile";
inline constexpr std::string_view kMkdir = "fs.mkdir";
inline constexpr std::string_view kWriteFile = "fs.writeFile";
inline constexpr std::string_view kOpenPicker = "dialog.open";
inline constexpr std::string_view kSavePicker = "dialog.save";
inline constexpr std::string_view kMessageBox = "dialog.message";
inline constexpr std::string_view kSetTitle = "window.setTitle";
inline constexpr std::string_view kIsFullscreen = "window.isFullscreen";
inline constexpr std::string_view kSetFullscreen = "window.setFullscreen";
inline constexpr std::string_view kOpenMapView = "window.openMapView";
inline constexpr std::string_view kCloseWindow = "window.close";
inline constexpr std::string_view kListen = "event.listen";
inline constexpr std::string_view kOpenUrl = "opener.openUrl";
}  // namespace op

enum class Origin { Local, Remote };

struct HostCommandGrant {
  std::string operation;
  std::vector<std::string> windows;   // window-label patterns; "*" matches every label
  std::vector<std::string> webviews;  // web-view-label patterns
  Origin origin = Origin::Local;
  std::optional<int> pathScope;
};

struct PathScope {
  int number = 0;
  std::vector<std::string> allow, deny;  // patterns with $HOME, $APPDATA, "*" and "**"
};

// What the path variables stand for on this machine.
struct PathVariables {
  std::string home;     // the user's home folder
  std::string appData;  // the application data folder
  // Mount roots that "/Volumes" also stands for besides itself (Linux mounts removable drives there).
  std::vector<std::string> volumeRoots{"/media", "/run/media", "/mnt"};
};

// Paths the user picked through a dialog during this run. A picked folder admits its whole tree: exports write
// into a new subfolder of the folder the user chose. Shared between the dialog and file services.
class PickedPaths {
 public:
  void add(std::string canonicalPath, bool isFolder);
  bool admits(std::string_view canonicalPath) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, bool>> paths_;
};

// Turns an absolute path into the path it names: "." and ".." and repeated "/" removed, symbolic links of the
// part that exists resolved. Nothing when the path is not absolute.
using PathResolver = std::function<std::optional<std::string>(std::string_view)>;
std::optional<std::string> normalizeLexically(std::string_view path);
std::optional<std::string> resolveOnDisk(std::string_view path);

// Where a refusal stops: the text the page receives.
struct Refusal {
  std::string message;
};

class PermissionSet {
 public:
  std::vector<HostCommandGrant> grants;
  std::vector<PathScope> scopes;
  PathScope fileSystemScope;          // added to every file-system operation
  std::vector<std::string> urlScope;  // the link opener's

  static PermissionSet standard();

  // The operation must be granted, to a local page, in a window one of its grants names.
  std::optional<Refusal> admitCommand(std::string_view operation, std::string_view windowLabel,
                                      Origin origin) const;

  // For file operations: the resolved path to work on, or the refusal "forbidden path: <path>".
  struct PathAdmission {
    std::optional<std::string> path;
    std::optional<Refusal> refusal;
  };
  PathAdmission admitPath(std::string_view operation, std::string_view path, const PathVariables& vars,
                          const PickedPaths& picked, const PathResolver& resolve = resolveOnDisk) const;

  std::optional<Refusal> admitUrl(std::string_view url) const;
};

// Glob matching of a path against a pattern: "**" any number of levels, "*" any text within one level.
bool matchPathPattern(std::string_view pattern, std::string_view path);
// Link patterns: "*" matches any rest of the address.
bool matchUrlPattern(std::string_view pattern, std::string_view url);

}  // namespace selvane::context
