#include "base/invariant.hpp"

#include <gtest/gtest.h>

namespace kavo {
namespace {

TEST(InvariantDeathTest, StopsWithTheTextAndWhereItBroke) {
  EXPECT_DEATH(KAVO_INVARIANT(1 + 1 == 3, "arithmetic holds"),
               "invariant violated at .*invariant_test.cpp:[0-9]+: arithmetic holds");
  KAVO_INVARIANT(true, "never printed");
}

}  // namespace
}  // namespace kavo
