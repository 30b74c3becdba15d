#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kavo {
namespace {

TEST(Base64, RoundTripAndRefusals) {
  using A = Base64Alphabet;
  using P = Base64Padding;
  EXPECT_EQ(base64_encode("\xfb\xff", A::UrlSafe, P::None), "-_8");
  EXPECT_EQ(base64_encode("\xfb\xff", A::Standard, P::Required), "+/8=");
  EXPECT_EQ(base64_encode("", A::Standard, P::Required), "");
  EXPECT_EQ(base64_encode("hi"), "aGk=");
  std::string out = "x";
  append_base64(out, "\xfb\xff\xfe\x01", A::UrlSafe, P::None);
  EXPECT_EQ(out, "x-__-AQ");
  for (std::size_t n = 0; n < 8; ++n) {
    std::string bytes;
    for (std::size_t i = 0; i < n; ++i) bytes += static_cast<char>(0xf0 + i * 7);
    for (A a : {A::Standard, A::UrlSafe})
      for (P p : {P::None, P::Required})
        EXPECT_EQ(base64_decode(base64_encode(bytes, a, p), a, p), bytes);
  }
  const struct {
    std::string text;
    A alphabet;
    P padding;
    std::string message;
  } refusals[] = {
      {"ab+c", A::UrlSafe, P::None, "Invalid symbol 43, offset 2."},
      {"ab-c", A::Standard, P::None, "Invalid symbol 45, offset 2."},
      {"ab c", A::UrlSafe, P::None, "Invalid symbol 32, offset 2."},
      {"abc=", A::UrlSafe, P::None, "Invalid padding"},
      {"ab==", A::UrlSafe, P::None, "Invalid padding"},
      {"a=bc", A::UrlSafe, P::None, "Invalid symbol 61, offset 1."},
      {"abcde", A::UrlSafe, P::None, "Invalid input length: 5"},
      {"a", A::UrlSafe, P::None, "Invalid input length: 1"},
      {"ab", A::UrlSafe, P::None, "Invalid last symbol 98, offset 1."},
      {"abd", A::UrlSafe, P::None, "Invalid last symbol 100, offset 2."},
      {"abc", A::Standard, P::Required, "Invalid padding"},
      {"ab=", A::Standard, P::Required, "Invalid padding"},
  };
  for (const auto& r : refusals) {
    auto d = base64_decode(r.text, r.alphabet, r.padding);
    ASSERT_FALSE(d) << r.text;
    EXPECT_EQ(d.error(), r.message) << r.text;
  }
  EXPECT_EQ(base64_decode("", A::UrlSafe, P::None), "");
  EXPECT_EQ(base64_decode("aA", A::UrlSafe, P::None), "h");
}

}  // namespace
}  // namespace kavo
