/*
 * Checks the address built for the map window against a table of arguments, each with the exact
 * page or the exact error text expected. The cases cover what is left out, what is refused and how
 * bytes are encoded.
 */
#include "host/services/window.h"

#include <gtest/gtest.h>

namespace selvane::services {
namespace {

TEST(MapViewPage, OnlyTheTwoQueryValuesReachTheAddressEncoded) {
  struct Case {
    const char* what;
    nlohmann::json args;
    std::optional<std::string> page;
    std::string error;
  };
  // In the case that tries to leave the query, & = # and / become %26 %3D %23 and %2F and so stay
  // inside the value; the dots are unreserved and remain.
  const Case cases[] = {
      {"no event", nlohmann::json::object(), "index.html?view=map", ""},
      {"not a record", nullptr, "index.html?view=map", ""},
      {"event and division", {{"eventId", "E1"}, {"division", "J/70 Open"}},
       "index.html?view=map&eventId=E1&division=J%2F70%20Open", ""},
      {"empty texts are left out", {{"eventId", ""}, {"division", nullptr}}, "index.html?view=map", ""},
      {"no way out of the query",
       {{"eventId", "x&view=other#/../../etc"}, {"division", "?a=b\r\n"}},
       "index.html?view=map&eventId=x%26view%3Dother%23%2F..%2F..%2Fetc&division=%3Fa%3Db%0D%0A", ""},
      {"UTF-8 bytes one by one", {{"division", "Åre"}}, "index.html?view=map&division=%C3%85re", ""},
      {"other members are ignored", {{"url", "https://example.org"}, {"page", "../x.html"}}, "index.html?view=map", ""},
      {"a number", {{"eventId", 12}}, std::nullopt, "eventId must be a text"},
      {"a list", {{"division", {"a"}}}, std::nullopt, "division must be a text"},
      {"too long", {{"eventId", std::string(kMapViewArgMaxBytes + 1, 'e')}}, std::nullopt, "eventId is too long"},
  };
  for (const auto& c : cases) {
    MapViewPage p = mapViewPage(c.args);
    EXPECT_EQ(p.page, c.page) << c.what;
    EXPECT_EQ(p.error, c.error) << c.what;
  }
  // Exactly 256 bytes are accepted; together with the 257 bytes refused above, this pins the limit
  // as inclusive.
  EXPECT_TRUE(mapViewPage({{"eventId", std::string(kMapViewArgMaxBytes, 'e')}}).page.has_value());
}

}  // namespace
}  // namespace selvane::services
