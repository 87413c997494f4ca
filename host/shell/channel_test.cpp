#include "host/shell/channel.h"

#include <gtest/gtest.h>

namespace selvane::shell {
namespace {

using namespace std::chrono_literals;

struct ManualClock {
  std::chrono::steady_clock::time_point t{};
  Channel::Clock fn() {
    return [this] { return t; };
  }
};

TEST(Channel, BytesAreTakenOnceAndUnclaimedOnesExpire) {
  ManualClock clock;
  Channel ch(clock.fn());
  const auto a = ch.put({1, 2, 3});
  const auto b = ch.put(std::vector<std::uint8_t>(1000, 7));
  EXPECT_EQ(ch.waitingBytes(), 1003u);
  EXPECT_EQ(ch.take(a), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_FALSE(ch.take(a));  // once only
  EXPECT_FALSE(ch.take("not-an-id"));

  // Still claimable just before the lifetime ends, gone just after; the sweep frees them without any take.
  clock.t += Channel::kUnclaimedLifetime;
  const auto c = ch.put({9});
  EXPECT_EQ(ch.waitingBytes(), 1001u);
  clock.t += 1ms;
  ch.expire();
  EXPECT_EQ(ch.waitingBytes(), 1u);
  EXPECT_FALSE(ch.take(b));
  EXPECT_EQ(ch.take(c), (std::vector<std::uint8_t>{9}));
  EXPECT_EQ(ch.waitingBytes(), 0u);
}

}  // namespace
}  // namespace selvane::shell
