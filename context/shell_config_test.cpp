/*
 * Checks the assembled start-up context and the two parsers it relies on for the version and the
 * development server address. One test builds the context with the compiled-in version and
 * compares its fields with fixed values. The others feed good and malformed text to the parsers
 * and expect std::invalid_argument for the malformed.
 */
#include "context/shell_config.h"

#include <gtest/gtest.h>

namespace selvane::context {
namespace {

TEST(ShellConfig, HoldsTheOneWindowAndTheProduct) {
  ShellConfig c = buildShellConfig();
  EXPECT_EQ(c.productName, "Selvane");
  EXPECT_EQ(c.version.text, SELVANE_VERSION);
  EXPECT_EQ(c.packageVersion, SELVANE_VERSION);
  EXPECT_EQ(c.identifier.size(), 43u);
  // Stops the test here unless there is one window, since the next line reads element 0.
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Selvane");
  EXPECT_EQ(w.width, 1440);
  EXPECT_EQ(w.height, 900);
  EXPECT_TRUE(w.resizable);
  EXPECT_FALSE(w.fullscreen);
  EXPECT_FALSE(c.security.contentSecurityPolicy.has_value());
  EXPECT_EQ(c.devServer.port, 5173u);
  EXPECT_EQ(c.defaultWindowIcon.width, 32);
  // 32 wide at 4 bytes a pixel is 128 bytes a row, so 4096 bytes are 32 rows.
  EXPECT_EQ(c.defaultWindowIcon.rgba.size(), 4096u);
  EXPECT_TRUE(c.assets.lookup("/index.html").has_value());
}

TEST(Version, ParsesThreeWholeNumbers) {
  Version v = Version::parse("4.9.0");
  EXPECT_EQ(v.major, 4u);
  EXPECT_EQ(v.minor, 9u);
  EXPECT_EQ(v.patch, 0u);
  EXPECT_EQ(Version::parse("10.0.12").patch, 12u);
}

TEST(Version, RejectsWhatIsNotAVersion) {
  for (const char* bad : {"", "4.9", "4.9.", ".9.0", "4.9.0.1", "4.x.0", "4.9.0 ", "-4.9.0"})
    EXPECT_THROW(Version::parse(bad), std::invalid_argument) << bad;
}

TEST(ShellConfig, ABadVersionFailsTheBuild) {
  EXPECT_THROW(buildShellConfig("four"), std::invalid_argument);
}

TEST(DevServer, ParsesALoopbackAddress) {
  DevServer d = DevServer::parse("http://127.0.0.1:5173");
  EXPECT_EQ(d.scheme, "http");
  EXPECT_EQ(d.host, "127.0.0.1");
  EXPECT_EQ(d.port, 5173u);
  // Missing scheme, missing port, empty port, a port above 65535, and an empty host with a
  // non-digit in the port.
  for (const char* bad : {"127.0.0.1:5173", "http://127.0.0.1", "http://127.0.0.1:", "http://h:99999", "http://:80x"})
    EXPECT_THROW(DevServer::parse(bad), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace selvane::context
