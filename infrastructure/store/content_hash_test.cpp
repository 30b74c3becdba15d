#include "infrastructure/store/content_hash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kavo::infrastructure::store {
namespace {

TEST(ContentHash, KnownValues) {
  // The expected values come from an independent SipHash-1-3 (CPython's
  // bytes hash with its key zeroed); the lengths cover an empty message and
  // both sides of the 8-byte block boundary once 0xFF is appended.
  struct Case {
    std::string text;
    std::string hash;
  };
  const Case cases[] = {
      {"abc", "ef09e0f4895a251d"},
      {"", "30406ea523c53def"},
      {"1234567", "b9a4f30e757fe044"},
      {"12345678", "40cc4e544a5af2cd"},
      {"123456789abcdef", "de17b777a233138a"},
      {"0123456789abcdef0", "6f803d4bc16b0714"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_hash(c.text), c.hash) << c.text;
}

}  // namespace
}  // namespace kavo::infrastructure::store
