/*
 * Exercises the standard permission set and the pattern matching beneath it. Command and link
 * checks need no setup, and the path tables use a purely lexical resolver with fixed variables, so
 * they do not touch the disk. The two symbolic link tests instead use the default resolver on a
 * temporary tree, with the home folder pointed into it. That tree is named after the process id,
 * cleared before use and removed at the end.
 */
#include "context/permissions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace selvane::context {
namespace {

const PathVariables kVars{"/home/ann", "/home/ann/.local/share/org.selvane.desktop.regatta-replay-analyzer",
                          {"/media", "/run/media", "/mnt"}};

// Paths are taken as written (no disk), so the table does not depend on this machine.
std::optional<std::string> lexical(std::string_view p) { return normalizeLexically(p); }

TEST(PermissionSet, AdmitsOnlyTheGrantedOperationsToLocalPages) {
  PermissionSet set = PermissionSet::standard();
  struct Case {
    std::string_view operation, window;
    Origin origin;
    bool admitted;
  };
  const Case cases[] = {
      {op::kReadTextFile, "main", Origin::Local, true},
      {op::kWriteFile, "map-view", Origin::Local, true},
      {op::kOpenPicker, "some-other-window", Origin::Local, true},  // "*" admits every label
      {op::kSetFullscreen, "main", Origin::Local, true},
      {op::kListen, "main", Origin::Local, true},
      {op::kOpenUrl, "main", Origin::Local, true},
      {op::kReadFile, "main", Origin::Remote, false},
      {op::kSetTitle, "main", Origin::Remote, false},
      {"fs.remove", "main", Origin::Local, false},
      {"fs.readDir", "main", Origin::Local, false},
      {op::kOpenMapView, "main", Origin::Local, true},
      {op::kCloseWindow, "map-view", Origin::Local, true},
      {op::kOpenMapView, "main", Origin::Remote, false},
      {"window.create", "main", Origin::Local, false},
      {"webview.create", "main", Origin::Local, false},
      {"", "main", Origin::Local, false},
  };
  // The message is checked as well as the verdict, because it is the text the page receives.
  for (const auto& c : cases) {
    auto refusal = set.admitCommand(c.operation, c.window, c.origin);
    EXPECT_EQ(!refusal.has_value(), c.admitted) << c.operation << " from " << c.window;
    if (refusal) {
      EXPECT_EQ(refusal->message, "command " + std::string(c.operation) + " not allowed");
    }
  }
}

TEST(PermissionSet, GrantCountsAndScopesAsBuilt) {
  PermissionSet set = PermissionSet::standard();
  auto grants = [&](std::string_view op) {
    int n = 0;
    // The comparison adds 1 for each grant whose operation matches and 0 otherwise.
    for (const auto& g : set.grants) n += g.operation == op;
    return n;
  };
  EXPECT_EQ(grants(op::kReadTextFile), 2);
  EXPECT_EQ(grants(op::kReadFile), 4);
  EXPECT_EQ(grants(op::kMkdir), 4);
  EXPECT_EQ(grants(op::kWriteFile), 3);
  EXPECT_EQ(grants(op::kIsFullscreen), 3);
  // Six scopes exist although the standard grants refer only to numbers 1, 2 and 3.
  ASSERT_EQ(set.scopes.size(), 6u);
  for (const auto& g : set.grants) {
    EXPECT_EQ(g.windows, (std::vector<std::string>{"*", "main", "map-view"}));
    EXPECT_TRUE(g.webviews.empty());
    EXPECT_EQ(g.origin, Origin::Local);
  }
}

TEST(PermissionSet, AdmitsPathsInsideTheScopesAfterNormalising) {
  PermissionSet set = PermissionSet::standard();
  PickedPaths picked;
  // The flag decides how far a pick reaches: the folder admits its whole tree, the file below
  // admits only its own path.
  picked.add("/srv/exports", true);
  picked.add("/opt/one/manifest.json", false);
  struct Case {
    std::string_view operation;
    std::string path;
    std::optional<std::string> admittedAs;  // nothing: refused with "forbidden path: <path>"
  };
  // Several refusals are near misses. "/home/annex/x" shares its first letters with the home
  // folder but not the component, and "/home/ann/../bob/x" starts inside the home tree but
  // normalises to "/home/bob/x".
  const Case cases[] = {
      {op::kWriteFile, "/home/ann/races/r1.json", "/home/ann/races/r1.json"},
      {op::kWriteFile, "/home/ann", "/home/ann"},
      {op::kWriteFile, "/Volumes/USB/archive/r1.json", "/Volumes/USB/archive/r1.json"},
      {op::kWriteFile, "/media/ann/USB/r1.json", "/media/ann/USB/r1.json"},
      {op::kWriteFile, "/run/media/ann/USB/r1.json", "/run/media/ann/USB/r1.json"},
      {op::kMkdir, "/mnt/drive/new/deeper", "/mnt/drive/new/deeper"},
      {op::kReadTextFile, "/home/ann/./races//r1.json", "/home/ann/races/r1.json"},
      {op::kReadFile, kVars.appData + "/polars.json", kVars.appData + "/polars.json"},
      {op::kReadFile, kVars.appData, kVars.appData},
      // Picked paths: a file, and a folder with its whole tree (exports write into a new subfolder of it).
      {op::kReadTextFile, "/opt/one/manifest.json", "/opt/one/manifest.json"},
      {op::kWriteFile, "/srv/exports/r1.json", "/srv/exports/r1.json"},
      {op::kWriteFile, "/srv/exports/event/r1.json", "/srv/exports/event/r1.json"},
      {op::kMkdir, "/srv/exports", "/srv/exports"},
      // Refused.
      {op::kWriteFile, "/etc/passwd", std::nullopt},
      {op::kWriteFile, "/home/ann/../bob/x", std::nullopt},
      {op::kReadTextFile, "/home/ann/../../etc/shadow", std::nullopt},
      {op::kWriteFile, "/home/annex/x", std::nullopt},
      {op::kWriteFile, "/Volumesx/x", std::nullopt},
      {op::kReadTextFile, "/opt/one/other.json", std::nullopt},  // beside a picked file, not picked
      {op::kWriteFile, "/srv/exports-old/x", std::nullopt},
      {op::kReadTextFile, "races/r1.json", std::nullopt},      // not absolute
      {op::kReadTextFile, "", std::nullopt},
      {op::kOpenUrl, "/home/ann/x", std::nullopt},             // not a file operation
  };
  for (const auto& c : cases) {
    // Passing the lexical resolver replaces the default one, which would ask the disk about these
    // paths.
    auto a = set.admitPath(c.operation, c.path, kVars, picked, lexical);
    if (c.admittedAs) {
      EXPECT_EQ(a.path, c.admittedAs) << c.path;
      EXPECT_FALSE(a.refusal) << c.path;
    } else {
      // An assertion that stops the test is needed here, since the next line dereferences the
      // refusal.
      ASSERT_TRUE(a.refusal) << c.path;
      EXPECT_EQ(a.refusal->message, "forbidden path: " + std::string(c.path));
    }
  }
}

TEST(PermissionSet, DenyPatternsWinOverAllowPatterns) {
  PermissionSet set = PermissionSet::standard();
  // Index 2 holds scope number 3, the one the write grant carries. A deny pattern in another scope
  // would not affect writing, because admitPath gathers only the scopes its grants name.
  set.scopes[2].deny = {"$HOME/.ssh/**"};
  PickedPaths none;
  EXPECT_TRUE(set.admitPath(op::kWriteFile, "/home/ann/.ssh/authorized_keys", kVars, none, lexical).refusal);
  EXPECT_FALSE(set.admitPath(op::kWriteFile, "/home/ann/ok", kVars, none, lexical).refusal);
}

TEST(PermissionSet, ASymbolicLinkCannotLeadOutOfTheHomeTree) {
  namespace fs = std::filesystem;
  fs::path root = fs::temp_directory_path() / ("selvane-scope-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "home" / "ann");
  fs::create_directories(root / "outside");
  // The link lies inside the home tree while its target lies outside it, so a check of the written
  // path alone would admit it.
  fs::create_directory_symlink(root / "outside", root / "home" / "ann" / "escape");
  PathVariables vars = kVars;
  vars.home = (root / "home" / "ann").string();
  PermissionSet set = PermissionSet::standard();
  PickedPaths none;
  auto through = (root / "home" / "ann" / "escape" / "new.json").string();
  // With no resolver given, resolveOnDisk is used. "new.json" does not exist, so it resolves
  // "escape" to the outside folder and appends the name there.
  auto a = set.admitPath(op::kWriteFile, through, vars, none);
  ASSERT_TRUE(a.refusal);
  EXPECT_EQ(a.refusal->message, "forbidden path: " + through);
  // Neither "new" nor the file exists. The resolver climbs to the existing home folder and puts
  // both names back, so a path about to be created keeps its spelling.
  auto inside = (root / "home" / "ann" / "new" / "deeper.json").string();
  EXPECT_EQ(set.admitPath(op::kWriteFile, inside, vars, none).path, inside);
  fs::remove_all(root);
}

TEST(PermissionSet, ADanglingLinkIsJudgedByWhereItPoints) {
  namespace fs = std::filesystem;
  fs::path root = fs::temp_directory_path() / ("selvane-dangling-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path home = root / "home" / "ann";
  fs::create_directories(home / "races");
  fs::create_directories(root / "outside");
  // Links whose targets do not exist yet: writing through one would create its target.
  fs::create_symlink(root / "outside" / "planted.json", home / "dangling");
  // The target counts from "races": two steps up lead to the parent of the home folder, so the
  // link points to "outside/rel.json" beside "ann".
  fs::create_symlink("../../outside/rel.json", home / "races" / "relative");
  fs::create_symlink(home / "races" / "later.json", home / "inside");
  // Each link points to the other, so no real path is ever reached. The resolver gives up at the
  // 41st link and returns nothing, which admitPath turns into a refusal.
  fs::create_symlink(home / "loop-b", home / "loop-a");
  fs::create_symlink(home / "loop-a", home / "loop-b");
  // The link is in the middle of the tested path. The resolver first moves "x.json" to the tail,
  // then follows the link and judges "outside/gone/x.json".
  fs::create_directory_symlink(root / "outside" / "gone", home / "dir-link");
  PathVariables vars = kVars;
  vars.home = home.string();
  PermissionSet set = PermissionSet::standard();
  PickedPaths none;
  struct Case {
    const char* name;
    fs::path path;
    std::optional<fs::path> admitted;  // nothing: refused
  };
  const Case cases[] = {
      {"a dangling link to a file outside every scope", home / "dangling", std::nullopt},
      {"a relative dangling link that climbs out", home / "races" / "relative", std::nullopt},
      {"a dangling link to a file inside the home tree", home / "inside", home / "races" / "later.json"},
      {"a loop of links", home / "loop-a", std::nullopt},
      {"a file below a dangling folder link", home / "dir-link" / "x.json", std::nullopt},
  };
  for (const auto& c : cases) {
    // The three operations carry scopes 3, 1 and 2, so each link is judged through a different
    // scope with the same allow patterns.
    for (auto operation : {op::kWriteFile, op::kReadFile, op::kMkdir}) {
      auto a = set.admitPath(operation, c.path.string(), vars, none);
      if (c.admitted) {
        EXPECT_FALSE(a.refusal) << c.name;
        // The admitted path is the target of the link, not the link itself, so the caller works on
        // what was checked.
        EXPECT_EQ(a.path, c.admitted->string()) << c.name;
      } else {
        ASSERT_TRUE(a.refusal) << c.name;
        EXPECT_EQ(a.refusal->message, "forbidden path: " + c.path.string()) << c.name;
      }
    }
  }
  // Judging a path must not create anything, even where a link points to a file that could be
  // created.
  EXPECT_FALSE(fs::exists(root / "outside" / "planted.json"));
  fs::remove_all(root);
}

TEST(PermissionSet, OpensOnlyWebMailAndTelephoneLinks) {
  PermissionSet set = PermissionSet::standard();
  for (const char* ok : {"https://example.org/news", "http://127.0.0.1:8080/", "mailto:race@club.org", "tel:+4512345678"})
    EXPECT_FALSE(set.admitUrl(ok)) << ok;
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "httpx://x", "selvane://localhost/"}) {
    auto r = set.admitUrl(bad);
    ASSERT_TRUE(r) << bad;
    EXPECT_EQ(r->message, std::string("Not allowed to open url ") + bad);
  }
}

TEST(PathPatterns, MatchLevelsAndWithinLevels) {
  EXPECT_TRUE(matchPathPattern("/home/ann/**", "/home/ann/a/b/c"));
  EXPECT_TRUE(matchPathPattern("/home/*/x", "/home/ann/x"));
  // A single "*" stays within one component, so it cannot stand for "ann/b".
  EXPECT_FALSE(matchPathPattern("/home/*/x", "/home/ann/b/x"));
  EXPECT_TRUE(matchPathPattern("/a/**/z", "/a/z"));
  EXPECT_TRUE(matchPathPattern("/a/*.json", "/a/r1.json"));
  // The text after the star must reach the end of the component; the extra "l" is left unmatched.
  EXPECT_FALSE(matchPathPattern("/a/*.json", "/a/r1.jsonl"));
}

}  // namespace
}  // namespace selvane::context
