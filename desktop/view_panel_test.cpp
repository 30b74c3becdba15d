#include "desktop/view_panel.hpp"

#include <gtest/gtest.h>

namespace kavo::desktop {
namespace {

TEST(ViewPanel, ParsesExactlyTheTenNames) {
  for (ViewPanel p : ViewPanel::all()) {
    auto parsed = ViewPanel::parse(p.name());
    ASSERT_TRUE(parsed) << p.name();
    EXPECT_EQ(*parsed, p);
  }
  EXPECT_EQ(ViewPanel::parse("context")->title(), "Project context");
  EXPECT_EQ(ViewPanel::parse("git")->label(), "view-git");
  EXPECT_EQ(ViewPanel::parse("git")->page(), "index.html?panel=git");
  for (std::string_view bad : {"Git", "git ", "", "view-git", "gits"}) {
    auto parsed = ViewPanel::parse(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error(),
              (backend::dto::ErrorDto{"INVALID", "invalid view panel: " + std::string(bad)}));
  }
}

TEST(ViewPanel, LabelsNameTheirPanel) {
  const std::string hex32 = "0123456789abcdef0123456789ABCDEF";
  struct Case {
    std::string label;
    std::optional<std::string_view> panel;
  };
  const Case cases[] = {
      {"view-git", "git"},
      {"view-git-" + hex32, "git"},
      {"view-permissions-" + hex32, "permissions"},
      {"view-git-" + hex32.substr(1), std::nullopt},
      {"view-git-" + hex32 + "0", std::nullopt},
      {"view-git-" + hex32.substr(1) + "g", std::nullopt},
      {"view-gits", std::nullopt},
      {"view-project", std::nullopt},
      {"view-", std::nullopt},
      {"view", std::nullopt},
      {"main", std::nullopt},
      {"View-git", std::nullopt},
      {"view--" + hex32, std::nullopt},
  };
  for (const Case& c : cases) {
    auto panel = persisted_view_identity_from_label(c.label);
    if (c.panel) {
      ASSERT_TRUE(panel) << c.label;
      EXPECT_EQ(panel->name(), *c.panel) << c.label;
    } else {
      EXPECT_FALSE(panel) << c.label;
    }
  }
}

}  // namespace
}  // namespace kavo::desktop
