#include "base/base64.hpp"

#include <gtest/gtest.h>

namespace tavro::base {
namespace {

TEST(Base64Test, EncodesTheStandardVectorsWithPadding) {
  struct Case {
    std::string_view in;
    const char* out;
  };
  // RFC 4648, section 10, plus bytes that use the last two alphabet entries and a zero.
  for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                        Case{"foob", "Zm9vYg=="}, Case{"fooba", "Zm9vYmE="}, Case{"foobar", "Zm9vYmFy"},
                        Case{"\xfb\xff\xbf", "+/+/"}, Case{std::string_view("\0\0", 2), "AAA="}}) {
    EXPECT_EQ(Base64Encode(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace tavro::base
