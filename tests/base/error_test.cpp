/*
 * Checks that wrapping an error keeps its cause reachable. The wrapped message embeds the cause's
 * text, Has finds an errno code anywhere in the chain, and Root reaches the innermost error. It
 * also checks that Failf becomes a failed Result whose error formats as its message.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/result.hpp"

namespace tavro::base {
namespace {

TEST(ErrorTest, WrapKeepsTheCauseAndItsCode) {
  const Error cause = ErrnoError("open /x", ENOENT);
  const Error wrapped = Wrapf(cause, "failed to clone repo: {}\nOutput: {}", cause, "boom");
  EXPECT_EQ(wrapped.Message(), "failed to clone repo: open /x: No such file or directory\nOutput: boom");
  ASSERT_NE(wrapped.Cause(), nullptr);
  EXPECT_EQ(wrapped.Cause()->Message(), cause.Message());
  EXPECT_TRUE(wrapped.Has(ENOENT));
  EXPECT_FALSE(wrapped.Has(EACCES));
  EXPECT_EQ(&wrapped.Root(), wrapped.Cause());

  // A second wrap still reaches the original errno text and the same root through the chain.
  const Error twice = Wrapf(wrapped, "outer: {}", wrapped);
  EXPECT_TRUE(twice.HasMessage(cause.Message()));
  EXPECT_EQ(twice.Root().Message(), cause.Message());
}

TEST(ErrorTest, ResultHelpersCarryTheError) {
  auto failing = []() -> Result<int> { return Failf("bad value {}", 3); };
  auto r = failing();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "bad value 3");
  EXPECT_EQ(fmt::format("{}", r.error()), "bad value 3");
}

}  // namespace
}  // namespace tavro::base
