#include "infrastructure/permission/escape.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavo::infrastructure::permission {
namespace {

TEST(Escape, StringArrays) {
  struct Case {
    std::vector<std::string> entries;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{}, "[]"},
      {{"Read"}, "[\n      \"Read\"\n    ]"},
      {{"Read(a\"b)", "Bash"}, "[\n      \"Read(a\\\"b)\",\n      \"Bash\"\n    ]"},
  };
  for (const Case& c : cases) EXPECT_EQ(json_string_array(c.entries), c.text);
}

}  // namespace
}  // namespace kavo::infrastructure::permission
