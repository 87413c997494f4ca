/*
 * Tests for the lossy UTF-8 decoder, the system error wording, the POSIX file system and the
 * command table. The decoder and wording tests are plain calls, the file system test works in a
 * temporary directory of its own, and the table test dispatches calls to handlers that count their
 * runs. The expected error numbers and texts are those of Linux.
 */
#include "host/services/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>

#include <unistd.h>

#include "host/shell/commands.h"

namespace selvane::services {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(DecodeUtf8Lossy, ReplacesEachMaximalInvalidSubpartOnce) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    const char* what;
    std::string in, out;
  };
  // A byte that cannot continue a sequence ends the subpart and is then judged afresh. E0 must be
  // followed by A0 to BF, so E0 80 80 gives three marks, while E2 82 is a valid start cut short
  // and gives one, with the z after it kept.
  const Case cases[] = {
      {"ascii and valid multibyte", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80z", "a" + R + "z"},
      {"invalid lead bytes", "\xC0\xC1\xF5\xFF", R + R + R + R},
      {"overlong three-byte", "\xE0\x80\x80", R + R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"truncated three-byte is one", "\xE2\x82z", R + "z"},
      {"truncated four-byte at the end", "x\xF0\x9F\x98", "x" + R},
      {"NUL stays", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeUtf8Lossy(bytes(c.in)), c.out) << c.what;
}

TEST(SystemError, KeepsTheSystemWordingAndNumber) {
  EXPECT_EQ(systemError(1), "Operation not permitted (os error 1)");
  EXPECT_EQ(systemError(2), "No such file or directory (os error 2)");
}

TEST(PosixFileSystem, NeverWritesThroughAFinalLink) {
  // A link put in place after the path was checked: the write is refused and its target is not created.
  namespace fs = std::filesystem;
  // The process id keeps test runs that overlap on one machine out of each other's directory.
  fs::path root = fs::temp_directory_path() / ("selvane-nofollow-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  // The link dangles on purpose: a write that followed it would create target.json, which the
  // check further down would see.
  fs::create_symlink(root / "target.json", root / "link.json");
  PosixFileSystem files;
  auto r = files.write((root / "link.json").string(), bytes("{}"));
  ASSERT_TRUE(std::holds_alternative<FsError>(r));
  // Error 40 is ELOOP, which open reports on Linux when the last part of the path is a link and
  // O_NOFOLLOW is set.
  EXPECT_EQ(std::get<FsError>(r).message, "Too many levels of symbolic links (os error 40)");
  EXPECT_FALSE(fs::exists(root / "target.json"));
  // An ordinary name in the same directory is written, so the refusal above comes from the link
  // and not from the directory.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(files.write((root / "plain.json").string(), bytes("{}"))));
  fs::remove_all(root);
}

TEST(CommandTable, ChecksPermissionsBeforeAnyHandlerAndAnswersUnknownCommands) {
  context::PermissionSet set = context::PermissionSet::standard();
  shell::CommandTable table(&set);
  int ran = 0;
  ASSERT_TRUE(table.add("fs.readFile", [&](shell::Call, const shell::Respond& r) { ++ran, r(shell::Answer::ok()); }).ok());
  ASSERT_TRUE(table.add("fs.remove", [&](shell::Call, const shell::Respond& r) { ++ran, r(shell::Answer::ok()); }).ok());
  EXPECT_EQ(table.add("fs.readFile", [](shell::Call, const shell::Respond&) {}).code, shell::Code::Duplicate);
  auto call = [&](std::string op, context::Origin origin) {
    shell::Call c;
    c.operation = std::move(op);
    c.windowLabel = "main";
    c.origin = origin;
    // Remains as the result if dispatch gives no answer, so a lost reply fails the comparison
    // instead of passing as ok.
    shell::Answer got = shell::Answer::fail("no answer");
    table.dispatch(c, [&](shell::Answer a) { got = std::move(a); });
    return got.kind == shell::Answer::Kind::Error ? got.error + " [" + shell::codeName(got.code) + "]"
                                                  : std::string("ok");
  };
  EXPECT_EQ(call("fs.readFile", context::Origin::Local), "ok");
  EXPECT_EQ(call("fs.readFile", context::Origin::Remote), "command fs.readFile not allowed [forbidden]");
  // registered, not granted
  EXPECT_EQ(call("fs.remove", context::Origin::Local), "command fs.remove not allowed [forbidden]");
  EXPECT_EQ(call("window.setTitle", context::Origin::Local), "unknown command window.setTitle [not-found]");
  // Of the four dispatched calls only the local fs.readFile got as far as a handler.
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace selvane::services
