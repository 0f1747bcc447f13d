// Free local ports for tunnels.

#include <gtest/gtest.h>

#include "sdk/utils/network.hpp"
#include "support/loopback_tcp.hpp"

namespace tavro::testing {
namespace {

// `ListenLoopback` reports the port it actually bound through `bound`. Equality shows the returned
// port was still free to take, and no other port was used in its place.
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
  // A preferred port that is free comes back unchanged.
  auto same = sdk::FindFreePortPreferred(*free_port);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(*same, *free_port);

  int busy = 0;
  // `holder` keeps the port listening until the test ends, so it stays busy for the call below.
  Socket holder = ListenLoopback(0, busy);
  auto other = sdk::FindFreePortPreferred(busy);
  ASSERT_TRUE(other.has_value()) << other.error().Message();
  EXPECT_NE(*other, busy);
  EXPECT_GT(*other, 0);

  // -1 and 70000 lie outside 0–65535; the call still succeeds with some valid port instead of
  // failing.
  for (int impossible : {-1, 70000}) {
    auto any = sdk::FindFreePortPreferred(impossible);
    ASSERT_TRUE(any.has_value());
    EXPECT_GT(*any, 0);
    EXPECT_LE(*any, 65535);
  }
}

// "localhost" usually resolves to ::1 first. A port someone listens on there is not free:
// a client told "localhost:<port>" would reach them instead of the tunnel.
TEST(FreePortTest, APortTakenOnIPv6LoopbackIsNotFree) {
  int taken = 0;
  // Port 0 lets the kernel pick a port, which is reported through `taken`.
  Socket squatter = ListenIPv6Loopback(0, taken);
  if (!squatter.valid()) GTEST_SKIP() << "this machine has no IPv6 loopback";
  auto other = sdk::FindFreePortPreferred(taken);
  ASSERT_TRUE(other.has_value()) << other.error().Message();
  EXPECT_NE(*other, taken);
  // Repeated 20 times because each result can differ; every port handed out must also be free on
  // [::1].
  for (int i = 0; i < 20; ++i) {
    auto any = sdk::FindFreePort();
    ASSERT_TRUE(any.has_value()) << any.error().Message();
    int bound = 0;
    EXPECT_TRUE(ListenIPv6Loopback(*any, bound).valid()) << *any << " is held on [::1]";
  }
}

}  // namespace
}  // namespace tavro::testing
