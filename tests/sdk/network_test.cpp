// Free local ports for tunnels.

#include <gtest/gtest.h>

#include "sdk/utils/network.hpp"
#include "support/loopback_tcp.hpp"

namespace tavro::testing {
namespace {

TEST(FreePortTest, FreePortCanBeListenedOn) {
  auto port = sdk::FindFreePort();
  ASSERT_TRUE(port.has_value()) << port.error().Message();
  EXPECT_GT(*port, 0);
  int bound = 0;
  EXPECT_NO_THROW(ListenLoopback(*port, bound));
  EXPECT_EQ(bound, *port);
}

TEST(FreePortTest, PreferredPortIsTakenWhenFreeAndReplacedWhenNot) {
  auto free_port = sdk::FindFreePort();
  ASSERT_TRUE(free_port.has_value());
  auto same = sdk::FindFreePortPreferred(*free_port);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(*same, *free_port);

  int busy = 0;
  Socket holder = ListenLoopback(0, busy);
  auto other = sdk::FindFreePortPreferred(busy);
  ASSERT_TRUE(other.has_value()) << other.error().Message();
  EXPECT_NE(*other, busy);
  EXPECT_GT(*other, 0);

  for (int impossible : {-1, 70000}) {
    auto any = sdk::FindFreePortPreferred(impossible);
    ASSERT_TRUE(any.has_value());
    EXPECT_GT(*any, 0);
    EXPECT_LE(*any, 65535);
  }
}

}  // namespace
}  // namespace tavro::testing
