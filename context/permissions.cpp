/*
 * Decides whether a host operation, a file path or a link is admitted. A file path is first
 * resolved to the path it really names, then tested against the deny patterns, then against the
 * allow patterns and the paths the user picked; patterns have their variables expanded at each
 * check. The permission set itself is only read by the checks, while the picked paths can change
 * during the run and are guarded by a mutex. Command admission and path admission are separate
 * checks: admitting a path says nothing about window or origin.
 */
#include "context/permissions.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace selvane::context {

namespace {

// Empty components are dropped, so "//a//b/" yields "a" and "b". The parts are views into the
// argument, which must outlive them.
std::vector<std::string_view> splitPath(std::string_view p) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    if (j > i) parts.push_back(p.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// "*" within one component.
bool matchComponent(std::string_view pat, std::string_view s) {
  // On a mismatch the match goes back to the latest "*" and lets it take one more character. With
  // "*.json" against "a.json", the "." first fails on "a", so mark moves to 1 and the rest
  // matches. Going back to the latest star is enough, because an earlier one could gain nothing by
  // taking more.
  size_t p = 0, i = 0, star = std::string_view::npos, mark = 0;
  while (i < s.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = i;
    } else if (p < pat.size() && pat[p] == s[i]) {
      ++p;
      ++i;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

bool matchParts(const std::vector<std::string_view>& pat, size_t pi, const std::vector<std::string_view>& path,
                size_t si) {
  if (pi == pat.size()) return si == path.size();
  if (pat[pi] == "**") {
    for (size_t k = si; k <= path.size(); ++k)
      if (matchParts(pat, pi + 1, path, k)) return true;
    return false;
  }
  return si < path.size() && matchComponent(pat[pi], path[si]) && matchParts(pat, pi + 1, path, si + 1);
}

std::vector<std::string> expand(std::string_view pattern, const PathVariables& vars) {
  auto replace = [](std::string_view pat, std::string_view var, std::string_view value) -> std::optional<std::string> {
    if (pat.substr(0, var.size()) != var) return std::nullopt;
    auto rest = pat.substr(var.size());
    // The variable must be a whole component: "/Volumesx/x" is not treated as "/Volumes" followed
    // by more text.
    if (!rest.empty() && rest[0] != '/') return std::nullopt;
    return std::string(value) + std::string(rest);
  };
  if (auto h = replace(pattern, "$HOME", vars.home)) return {*h};
  if (auto a = replace(pattern, "$APPDATA", vars.appData)) return {*a};
  std::vector<std::string> out{std::string(pattern)};
  if (auto rest = replace(pattern, "/Volumes", "")) {
    for (const auto& root : vars.volumeRoots) out.push_back(root + *rest);
  }
  return out;
}

bool matchesAny(const std::vector<std::string>& patterns, std::string_view path, const PathVariables& vars) {
  for (const auto& p : patterns)
    for (const auto& e : expand(p, vars))
      if (matchPathPattern(e, path)) return true;
  return false;
}

bool isFileSystemOperation(std::string_view operation) { return operation.substr(0, 3) == "fs."; }

}  // namespace

bool matchPathPattern(std::string_view pattern, std::string_view path) {
  if (pattern.empty() || pattern[0] != '/' || path.empty() || path[0] != '/') return false;
  return matchParts(splitPath(pattern), 0, splitPath(path), 0);
}

bool matchUrlPattern(std::string_view pattern, std::string_view url) {
  auto star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == url;
  // Only the text before the first "*" is compared; whatever follows the star in the pattern has
  // no effect.
  return url.substr(0, star) == pattern.substr(0, star);
}

std::optional<std::string> normalizeLexically(std::string_view path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::vector<std::string_view> out;
  for (auto part : splitPath(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // At the root ".." has nothing to remove and is ignored, so "/../a" becomes "/a".
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(part);
  }
  std::string s;
  for (auto part : out) s += "/" + std::string(part);
  return s.empty() ? "/" : s;
}

std::optional<std::string> resolveOnDisk(std::string_view path) {
  auto lexical = normalizeLexically(path);
  if (!lexical) return std::nullopt;
  // Resolve the longest prefix that exists, so a link inside an allowed tree cannot lead out of it; the rest
  // (what an operation is about to create) is appended as written. A dangling link on the way is followed to
  // where it points, since creating the file through it would create it there.
  std::string head = *lexical, tail;
  // Until a result is found, head followed by tail spells the path still to be resolved. Each
  // round resolves head, follows it as a link, or moves its last component to the front of tail.
  for (int links = 0;;) {
    char buf[PATH_MAX];
    if (realpath(head.c_str(), buf)) {
      std::string r = buf;
      // A tail that is not empty starts with "/". Dropping that slash and adding one only when
      // needed avoids "//new" when the prefix is the root.
      if (!tail.empty()) r += (r == "/" ? "" : "/") + tail.substr(1);
      return normalizeLexically(r);
    }
    struct stat st {};
    if (lstat(head.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      // The system's own limit on links in one lookup (ELOOP).
      if (++links > 40) return std::nullopt;
      ssize_t n = readlink(head.c_str(), buf, sizeof buf - 1);
      if (n <= 0) return std::nullopt;
      // readlink writes no terminating NUL, so the length has to come from its return value.
      std::string target(buf, static_cast<size_t>(n));
      // A relative target counts from the folder that holds the link: "x" read from "/a/b/link"
      // becomes "/a/b/x".
      if (target[0] != '/') target = head.substr(0, head.rfind('/') + 1) + target;
      auto next = normalizeLexically(target + tail);
      if (!next) return std::nullopt;
      head = *next;
      // The tail is now part of head; keeping it would append those components twice.
      tail.clear();
      continue;
    }
    if (head == "/") return lexical;
    auto slash = head.rfind('/');
    tail = head.substr(slash) + tail;
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
}

void PickedPaths::add(std::string canonicalPath, bool isFolder) {
  std::lock_guard lock(mu_);
  paths_.emplace_back(std::move(canonicalPath), isFolder);
}

bool PickedPaths::admits(std::string_view path) const {
  std::lock_guard lock(mu_);
  for (const auto& [p, folder] : paths_) {
    if (path == p) return true;
    // The character after the prefix must be "/", so a picked "/srv/exports" does not admit
    // "/srv/exports-old/x". The root is a special case because it already ends in the slash.
    if (folder && path.size() > p.size() && path.substr(0, p.size()) == p && (p == "/" || path[p.size()] == '/'))
      return true;
  }
  return false;
}

PermissionSet PermissionSet::standard() {
  PermissionSet s;
  const std::vector<std::string> allow{"$HOME/**", "/Volumes/**"};
  for (int n = 1; n <= 6; ++n) s.scopes.push_back({n, allow, {}});
  s.fileSystemScope = {0, {"$APPDATA", "$APPDATA/**"}, {}};
  s.urlScope = {"mailto:*", "tel:*", "http://*", "https://*"};
  // Operation, number of grants, and the scope that one of them carries.
  struct Row {
    std::string_view operation;
    int grants;
    std::optional<int> scope;
  };
  const Row rows[] = {
      {op::kReadTextFile, 2, 1}, {op::kReadFile, 4, 1},          {op::kMkdir, 4, 2},
      {op::kWriteFile, 3, 3},    {op::kOpenPicker, 2, {}},       {op::kSavePicker, 2, {}},
      {op::kMessageBox, 2, {}},  {op::kSetTitle, 1, {}},         {op::kIsFullscreen, 3, {}},
      {op::kSetFullscreen, 1, {}}, {op::kListen, 2, {}},         {op::kOpenUrl, 2, {}},
      {op::kOpenMapView, 1, {}},   {op::kCloseWindow, 1, {}},
  };
  for (const Row& r : rows) {
    for (int g = 0; g < r.grants; ++g) {
      // Only the first grant of a row carries the scope. admitPath collects patterns from each
      // matching grant, so one carrier is enough to bring them in once.
      s.grants.push_back({std::string(r.operation), {"*", "main", "map-view"}, {}, Origin::Local,
                          g == 0 ? r.scope : std::nullopt});
    }
  }
  return s;
}

std::optional<Refusal> PermissionSet::admitCommand(std::string_view operation, std::string_view windowLabel,
                                                   Origin origin) const {
  for (const auto& g : grants) {
    if (g.operation != operation || g.origin != origin) continue;
    for (const auto& w : g.windows)
      if (matchComponent(w, windowLabel)) return std::nullopt;
  }
  return Refusal{"command " + std::string(operation) + " not allowed"};
}

PermissionSet::PathAdmission PermissionSet::admitPath(std::string_view operation, std::string_view path,
                                                      const PathVariables& vars, const PickedPaths& picked,
                                                      const PathResolver& resolve) const {
  PathAdmission out;
  auto forbidden = [&] {
    // The message quotes the path as the caller gave it, not the resolved one.
    out.refusal = Refusal{"forbidden path: " + std::string(path)};
    return out;
  };
  // A NUL would end the path early for the system while the check saw all of it.
  if (!isFileSystemOperation(operation) || path.find('\0') != std::string_view::npos) return forbidden();
  auto resolved = resolve(path);
  if (!resolved) return forbidden();
  // These are copies, so the scopes of the matching grants can be added without changing the
  // permission set.
  std::vector<std::string> allow = fileSystemScope.allow, deny = fileSystemScope.deny;
  for (const auto& g : grants) {
    if (g.operation != operation || !g.pathScope) continue;
    for (const auto& sc : scopes) {
      if (sc.number != *g.pathScope) continue;
      allow.insert(allow.end(), sc.allow.begin(), sc.allow.end());
      deny.insert(deny.end(), sc.deny.begin(), sc.deny.end());
    }
  }
  // Deny comes first and returns at once, so neither an allow pattern nor a picked path can
  // override it.
  if (matchesAny(deny, *resolved, vars)) return forbidden();
  if (!matchesAny(allow, *resolved, vars) && !picked.admits(*resolved)) return forbidden();
  // Callers must work on this resolved path, since it is the one that was checked.
  out.path = std::move(resolved);
  return out;
}

std::optional<Refusal> PermissionSet::admitUrl(std::string_view url) const {
  for (const auto& p : urlScope)
    if (matchUrlPattern(p, url)) return std::nullopt;
  return Refusal{"Not allowed to open url " + std::string(url)};
}

}  // namespace selvane::context
