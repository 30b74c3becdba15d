#include "domain/layout/window_state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/layout/testing.hpp"
#include "json/json.hpp"

namespace kavo::domain::layout {
namespace {

using testing::ids;

PersistedWindowState bare_window() {
  PersistedWindowState w;
  w.label = "main";
  w.kind = PersistedWindowKind::Main;
  w.visible = true;
  return w;
}

TEST(WindowStateJson, WritesOnlyTheFieldsPresent) {
  PersistedWindowState full = bare_window();
  full.label = "view-1";
  full.kind = PersistedWindowKind::View;
  full.panel = "issues";
  full.project_id = testing::id<ProjectId>(3);
  full.url = "kavo://app/";
  full.maximized = true;
  full.fullscreen = true;
  full.outer_position = PersistedWindowPosition{-1920, 0};
  full.outer_size = PersistedWindowSize{800, 600};
  full.monitor = PersistedMonitorState{"DP-1", 1.5, PersistedWindowPosition{-1920, 0},
                                       PersistedWindowSize{1920, 1080}};
  full.last_focused_at = 1700000000000;

  PersistedWindowState empty_monitor = bare_window();
  empty_monitor.monitor = PersistedMonitorState{};

  const std::vector<std::pair<PersistedWindowState, std::string>> cases = {
      {bare_window(),
       R"({"label":"main","kind":"main","visible":true,"maximized":false,"fullscreen":false})"},
      {full,
       R"({"label":"view-1","kind":"view","panel":"issues","projectId":"@3","url":"kavo://app/",)"
       R"("visible":true,"maximized":true,"fullscreen":true,"outerPosition":{"x":-1920,"y":0},)"
       R"("outerSize":{"width":800,"height":600},"monitor":{"name":"DP-1","scaleFactor":1.5,)"
       R"("position":{"x":-1920,"y":0},"size":{"width":1920,"height":1080}},"lastFocusedAt":1700000000000})"},
      // A monitor with no field differs from no monitor.
      {empty_monitor,
       R"({"label":"main","kind":"main","visible":true,"maximized":false,"fullscreen":false,"monitor":{}})"},
  };
  for (const auto& [window, text] : cases) {
    const WindowStateSnapshot snapshot{1, {window}};
    EXPECT_EQ(json::write_compact(snapshot), ids(R"({"version":1,"windows":[)" + text + "]}"));
    auto back = json::read<WindowStateSnapshot>(json::write(snapshot));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, snapshot);
  }
}

TEST(WindowStateJson, ReadsByTheRulesOfStoredRecords) {
  const std::string flags = R"("visible":true,"maximized":false,"fullscreen":false)";
  struct Case {
    const char* name;
    std::string window;
    std::string canonical_or_error;
  };
  const std::vector<Case> cases = {
      {"foreign keys anywhere, nulls as absent",
       R"({"extra":{"a":[1]},"label":"m","kind":{"view":null},"panel":null,"url":null,)" + flags +
           R"(,"monitor":{"x":1,"position":{"x":-1920,"y":-1,"z":0}},"outerSize":{"w":1,"width":1,"height":2}})",
       R"({"label":"m","kind":"view",)" + flags +
           R"(,"outerSize":{"width":1,"height":2},"monitor":{"position":{"x":-1920,"y":-1}}})"},
      {"array form of eight", R"(["m","main",null,"@3","u",true,false,false])",
       R"({"label":"m","kind":"main","projectId":"@3","url":"u",)" + flags + "}"},
      {"monitor as an empty array", R"(["m","main",null,null,null,true,false,false,null,null,[]])",
       R"({"label":"m","kind":"main",)" + flags + R"(,"monitor":{}})"},
      {"lacks kind and visible", R"({"label":"m","maximized":false,"fullscreen":false})",
       "missing field `kind`"},
      {"kind in another case", R"({"label":"m","kind":"View",)" + flags + "}",
       "unknown variant `View`, expected `main` or `view`"},
      {"kind as a number", R"({"label":"m","kind":1,)" + flags + "}", "expected value"},
      {"label given twice", R"({"label":"m","label":"m"})", "duplicate field `label`"},
      {"negative width",
       R"({"label":"m","kind":"main",)" + flags + R"(,"outerSize":{"width":-1,"height":1}})",
       "invalid value: integer `-1`, expected u32"},
      {"size without height",
       R"({"label":"m","kind":"main",)" + flags + R"(,"outerSize":{"width":1}})",
       "missing field `height`"},
      {"position as an array of one",
       R"({"label":"m","kind":"main",)" + flags + R"(,"outerPosition":[1]})",
       "invalid length 1, expected struct PersistedWindowPosition with 2 elements"},
      {"x past 32 bits",
       R"({"label":"m","kind":"main",)" + flags + R"(,"outerPosition":{"x":2147483648,"y":0}})",
       "invalid value: integer `2147483648`, expected i32"},
      {"project id not a UUID", R"({"label":"m","kind":"main","projectId":"p",)" + flags + "}",
       "UUID parsing failed: invalid character: found `p` at 0"},
      {"monitor as a string", R"({"label":"m","kind":"main",)" + flags + R"(,"monitor":"x"})",
       "invalid type: string \"x\", expected struct PersistedMonitorState"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s =
        json::read<WindowStateSnapshot>(ids(R"({"windows":[)" + c.window + R"(],"version":7})"));
    std::string got = s ? json::write_compact(*s) : s.error().message;
    EXPECT_EQ(got, s ? ids(R"({"version":7,"windows":[)" + c.canonical_or_error + "]}")
                     : c.canonical_or_error);
  }
}

// Optional fields may be left off the end of the array form, wherever they
// stand; the message names the first required field without an element.
TEST(WindowStateJson, ArrayFormNamesTheFirstMissingRequiredPosition) {
  const std::vector<std::string> elements = {R"("m")", R"("main")", "null",  "null",
                                             "null",   "true",      "false", "false"};
  const std::vector<std::size_t> position = {0, 1, 5, 5, 5, 5, 6, 7};
  for (std::size_t n = 0; n <= elements.size(); ++n) {
    std::string array = "[";
    for (std::size_t i = 0; i < n; ++i) array += (i ? "," : "") + elements[i];
    array += "]";
    SCOPED_TRACE(array);
    auto s = json::read<WindowStateSnapshot>(R"({"version":1,"windows":[)" + array + "]}");
    if (n == elements.size()) {
      EXPECT_TRUE(s) << s.error().text();
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(
          s.error().message,
          fmt::format("invalid length {}, expected struct PersistedWindowState with 12 elements",
                      position[n]));
    }
  }
  EXPECT_EQ(json::read<WindowStateSnapshot>("[1]").error().message,
            "invalid length 1, expected struct WindowStateSnapshot with 2 elements");
  EXPECT_EQ(json::read<WindowStateSnapshot>(R"({"windows":[]})").error().message,
            "missing field `version`");
}

}  // namespace
}  // namespace kavo::domain::layout
