#include "domain/layout/workspace.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/layout/testing.hpp"
#include "json/json.hpp"

namespace kavo::domain::layout {
namespace {

using namespace testing;

TabId tab_id(int n) { return id<TabId>(n); }
WindowId window_id(int n) { return id<WindowId>(n); }

// Tabs differ by id only; each shows a one-leaf layout numbered like it.
Tab tab(int n) { return Tab{tab_id(n), id<ProjectId>(90), LayoutTree{leaf(n)}}; }

Window window(int n, std::vector<int> tabs, int active) {
  Window w{window_id(n), {}, tab_id(active)};
  for (int t : tabs) w.tabs.push_back(tab(t));
  return w;
}

TEST(WorkspaceMoveTab, GivesTheTabAWindowOfItsOwnAtTheEnd) {
  struct Case {
    const char* name;
    Workspace before;
    int moved;
    Workspace after;
  };
  const std::vector<Case> cases = {
      {"the active tab: the first remaining tab becomes active",
       {{window(1, {11, 12, 13}, 12), window(2, {21}, 21)}},
       12,
       {{window(1, {11, 13}, 11), window(2, {21}, 21), window(9, {12}, 12)}}},
      {"another tab: the active one stays",
       {{window(1, {11, 12, 13}, 12)}},
       13,
       {{window(1, {11, 12}, 12), window(9, {13}, 13)}}},
      {"the only tab of the only window", {{window(1, {11}, 11)}}, 11, {{window(9, {11}, 11)}}},
      {"the only tab of the first window",
       {{window(1, {11}, 11), window(2, {21}, 21)}},
       11,
       {{window(2, {21}, 21), window(9, {11}, 11)}}},
      // activeTab need not name a tab of its window.
      {"a window whose active tab is elsewhere",
       {{window(1, {11, 12}, 77)}},
       11,
       {{window(1, {12}, 77), window(9, {11}, 11)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto moved = c.before.move_tab_to_new_window(tab_id(c.moved), window_id(9));
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(*moved, c.after);
  }
}

TEST(WorkspaceMoveTab, MovesOnlyTheFirstTabWithTheId) {
  Workspace twice{{window(1, {11}, 11), window(2, {21, 22}, 21)}};
  twice.windows[1].tabs[1].id = tab_id(11);
  auto moved = twice.move_tab_to_new_window(tab_id(11), window_id(9));
  ASSERT_TRUE(moved);
  ASSERT_EQ(moved->windows.size(), 2u);
  EXPECT_EQ(moved->windows[0], twice.windows[1]);
  EXPECT_EQ(moved->windows[1], window(9, {11}, 11));
}

TEST(WorkspaceMoveTab, FailsWhenNoWindowHoldsTheTab) {
  for (const Workspace& w : {Workspace{}, Workspace{{window(1, {11}, 11)}}}) {
    auto moved = w.move_tab_to_new_window(tab_id(12), window_id(9));
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), (LayoutError{LayoutError::TabNotFound{tab_id(12)}}));
    EXPECT_EQ(moved.error().message(), fmt::format("tab {} not found", tab_id(12)));
  }
}

TEST(WorkspaceJson, WritesEveryKeyInOrder) {
  const Workspace w{{window(1, {11}, 11)}};
  EXPECT_EQ(json::write(w), ids(R"({
  "windows": [
    {
      "id": "@1",
      "tabs": [
        {
          "id": "@11",
          "projectId": "@90",
          "layout": {
            "root": {
              "type": "leaf",
              "node": {
                "id": "@11"
              }
            }
          }
        }
      ],
      "activeTab": "@11"
    }
  ]
})"));
  EXPECT_EQ(json::write_compact(Workspace{}), R"({"windows":[]})");
  auto back = json::read<Workspace>(json::write(w));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, w);
}

TEST(WorkspaceJson, ReadsByTheRulesOfStoredRecords) {
  const std::string layout = R"({"root":["leaf",["@5"]]})";
  struct Case {
    const char* name;
    std::string input;
    std::string canonical_or_error;
  };
  const std::vector<Case> cases = {
      {"foreign keys in every record, keys in any order",
       R"({"x":1,"windows":[{"activeTab":"@7","y":[[]],"tabs":[{"layout":)" + layout +
           R"(,"z":null,"projectId":"@6","id":"@4"}],"id":"@3"}]})",
       R"({"windows":[{"id":"@3","tabs":[{"id":"@4","projectId":"@6","layout":{"root":{"type":"leaf","node":{"id":"@5"}}}}],"activeTab":"@7"}]})"},
      {"array forms", R"([[["@3",[["@4","@6",)" + layout + R"(]],"@7"]]])",
       R"({"windows":[{"id":"@3","tabs":[{"id":"@4","projectId":"@6","layout":{"root":{"type":"leaf","node":{"id":"@5"}}}}],"activeTab":"@7"}]})"},
      {"window without activeTab", R"({"windows":[{"id":"@3","tabs":[]}]})",
       "missing field `activeTab`"},
      {"window as an array of two", R"({"windows":[["@3",[]]]})",
       "invalid length 2, expected struct Window with 3 elements"},
      {"tab as an array of two", R"({"windows":[["@3",[["@4","@6"]],"@7"]]})",
       "invalid length 2, expected struct Tab with 3 elements"},
      {"tab without layout", R"({"windows":[["@3",[{"id":"@4","projectId":"@6"}],"@7"]]})",
       "missing field `layout`"},
      {"tab whose layout is broken", R"({"windows":[["@3",[["@4","@6",{"root":null}]],"@7"]]})",
       "invalid type: null, expected adjacently tagged enum LayoutNode"},
      {"tab id given twice", R"({"windows":[["@3",[{"id":"@4","id":"@4"}],"@7"]]})",
       "duplicate field `id`"},
      {"null id", R"({"windows":[{"id":null,"tabs":[],"activeTab":"@7"}]})",
       "invalid type: null, expected a formatted UUID string"},
      {"null tabs", R"({"windows":[{"id":"@3","tabs":null,"activeTab":"@7"}]})",
       "invalid type: null, expected a sequence"},
      {"empty workspace array", "[]", "invalid length 0, expected struct Workspace with 1 element"},
      {"workspace as a string", R"("x")", "invalid type: string \"x\", expected struct Workspace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = json::read<Workspace>(ids(c.input));
    const std::string got = w ? json::write_compact(*w) : w.error().message;
    EXPECT_EQ(got, ids(c.canonical_or_error));
  }
}

}  // namespace
}  // namespace kavo::domain::layout
