#include "domain/ids.hpp"
#include <gtest/gtest.h>
namespace kavo::domain { TEST(Ids, RandomIdsAreVersion4) { EXPECT_EQ(ProjectId::new_random().to_string()[14], '4'); } }
