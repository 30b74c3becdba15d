#include "domain/secret.hpp"

#include <gtest/gtest.h>

#include "json/json.hpp"

namespace kavo::domain {
namespace {

TEST(SecretRef, IsABareStringKeptExactly) {
  for (const char* text : {"", "  padded\t", "67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    const SecretRef ref(text);
    const std::string written = json::write(ref);
    auto back = json::read<SecretRef>(written);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->text(), text);
    EXPECT_EQ(*back, ref);
  }
}

TEST(SecretRef, AnyOtherJsonValueFailsExpectingAString) {
  for (const char* text : {"42", "{}", "null", "[\"a\"]", "true"}) {
    auto r = json::read<SecretRef>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().message.starts_with("invalid type: ")) << r.error().message;
    EXPECT_TRUE(r.error().message.ends_with(", expected a string")) << r.error().message;
  }
}

}  // namespace
}  // namespace kavo::domain
