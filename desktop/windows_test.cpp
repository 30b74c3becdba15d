#include "desktop/windows.hpp"

#include <gtest/gtest.h>

#include "backend/dto/window.hpp"
#include "desktop/testing/fake_backend.hpp"
#include "desktop/testing/fake_window_shell.hpp"
#include "domain/ports/background_task_store.hpp"
#include "json/json.hpp"

namespace kavo::desktop {
namespace {

using backend::dto::ViewWindowLifecycleEventDto;
namespace layout = domain::layout;
using testing::FakeBackend;
using testing::FakeWindowShell;

layout::PersistedWindowState view(std::string label, std::optional<std::string> panel,
                                  bool visible = true) {
  layout::PersistedWindowState s;
  s.label = std::move(label);
  s.kind = layout::PersistedWindowKind::View;
  s.panel = std::move(panel);
  s.visible = visible;
  return s;
}

layout::PersistedWindowState main_state() {
  layout::PersistedWindowState s;
  s.label = "main";
  s.kind = layout::PersistedWindowKind::Main;
  s.visible = true;
  s.outer_size = layout::PersistedWindowSize{900, 700};
  s.outer_position = layout::PersistedWindowPosition{-10, 20};
  return s;
}

struct Restore : ::testing::Test {
  FakeWindowShell shell;
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<AppState> state = AppState::with_backend(backend, "/tmp/unused", std::nullopt);

  std::vector<std::string> restore(std::vector<layout::PersistedWindowState> windows) {
    backend->windows->stored.windows = std::move(windows);
    restore_open_webview_windows(shell, state.get());
    return shell.take_log();
  }
};

TEST_F(Restore, ReopensViewsOnceEachAndAnnouncesThem) {
  ASSERT_TRUE(shell.create_window(main_window_spec()));
  shell.take_log();
  auto log =
      restore({view("view-git", "git", false), view("view-git", "tickets"), main_state(),
               view("", "memory"), view("view-x-0123456789abcdef0123456789abcdef", "memory")});
  EXPECT_EQ(log, (std::vector<std::string>{"create view-git index.html?panel=git hidden",
                                           "hide view-git", "emit view-window://lifecycle",
                                           "size main 900x700", "position main -10,20", "show main",
                                           "create view-memory index.html?panel=memory visible",
                                           "show view-memory", "emit view-window://lifecycle"}));
  EXPECT_EQ(shell.windows.at("view-git").spec.title, "Kavo - Git");
  EXPECT_EQ(shell.windows.at("view-git").spec.min_width, 720u);
  EXPECT_EQ(json::read<ViewWindowLifecycleEventDto>(shell.events[0].payload).value(),
            (ViewWindowLifecycleEventDto{"opened", "git", "view-git"}));
}

TEST_F(Restore, SkipsWhatItCannotPlace) {
  // The first entry of a label decides even when it is dropped.
  EXPECT_EQ(restore({view("view-git", std::nullopt), view("view-git", "git")}),
            std::vector<std::string>{});
  // A panel that does not parse falls back to the label's.
  EXPECT_EQ(restore({view("view-tickets-0123456789abcdef0123456789abcdef", "nonsense")}).front(),
            "create view-tickets index.html?panel=tickets visible");
  // Already open: left alone, nothing emitted.
  shell.events.clear();
  EXPECT_EQ(restore({view("view-tickets", "tickets")}), std::vector<std::string>{});
  EXPECT_TRUE(shell.events.empty());
  shell.refuse_create.insert("view-agents");
  EXPECT_EQ(restore({view("view-agents", "agents"), view("view-weird", "weird")}),
            std::vector<std::string>{});
  // Without a main window the main entry is skipped.
  EXPECT_EQ(restore({main_state()}), std::vector<std::string>{});
  backend->windows->fail_load = true;
  EXPECT_EQ(restore({view("view-git", "git")}), std::vector<std::string>{});
  restore_open_webview_windows(shell, nullptr);
  EXPECT_TRUE(shell.take_log().empty());
}

TEST(ApplyWindowState, PlacesOnlyOnAMonitorStillThere) {
  struct Case {
    const char* name;
    std::optional<layout::PersistedMonitorState> monitor;
    bool fullscreen;
    bool maximized;
    bool visible;
    std::vector<std::string> log;
  };
  const MonitorInfo attached{"HDMI-1", 1.0, {1920, 0}, {2560, 1440}};
  const std::vector<Case> cases{
      {"no monitor",
       std::nullopt,
       false,
       false,
       true,
       {"size w 900x700", "position w -10,20", "show w"}},
      {"same name",
       layout::PersistedMonitorState{"HDMI-1", 2.0, std::nullopt, std::nullopt},
       false,
       true,
       true,
       {"size w 900x700", "position w -10,20", "maximize w", "show w"}},
      {"same place",
       layout::PersistedMonitorState{"other", 1.0, layout::PersistedWindowPosition{1920, 0},
                                     layout::PersistedWindowSize{2560, 1440}},
       true,
       true,
       false,
       {"size w 900x700", "position w -10,20", "fullscreen w", "hide w"}},
      {"gone",
       layout::PersistedMonitorState{"DP-2", 1.0, layout::PersistedWindowPosition{0, 0},
                                     layout::PersistedWindowSize{2560, 1440}},
       false,
       true,
       false,
       {"center w", "maximize w", "hide w"}},
      {"nameless gone",
       layout::PersistedMonitorState{std::nullopt, 1.0, std::nullopt, std::nullopt},
       false,
       false,
       true,
       {"center w", "show w"}},
  };
  for (const Case& c : cases) {
    FakeWindowShell shell;
    shell.monitors = {attached};
    ASSERT_TRUE(shell.create_window({"w", "index.html", "t", 10, 10, {}, {}, true}));
    shell.take_log();
    auto s = main_state();
    s.monitor = c.monitor;
    s.fullscreen = c.fullscreen;
    s.maximized = c.maximized;
    s.visible = c.visible;
    apply_persisted_window_state(shell, "w", s);
    EXPECT_EQ(shell.take_log(), c.log) << c.name;
  }
  FakeWindowShell shell;
  shell.monitors_fail = true;
  ASSERT_TRUE(shell.create_window({"w", "index.html", "t", 10, 10, {}, {}, true}));
  shell.take_log();
  auto s = main_state();
  s.monitor = layout::PersistedMonitorState{"HDMI-1", 1.0, std::nullopt, std::nullopt};
  apply_persisted_window_state(shell, "w", s);
  EXPECT_EQ(shell.take_log(), (std::vector<std::string>{"center w", "show w"}));
}

TEST(CaptureWindowState, MainAndViewWindowsOnly) {
  FakeWindowShell shell;
  ASSERT_TRUE(shell.create_window(main_window_spec()));
  ASSERT_TRUE(shell.create_window(
      {"view-git-0123456789abcdef0123456789abcdef", "p", "t", 5, 6, {}, {}, true}));
  ASSERT_TRUE(shell.create_window({"devtools", "p", "t", 5, 6, {}, {}, true}));
  auto& main = shell.windows.at("main");
  main.position = ShellPosition{-5, 7};
  main.flags = {false, true, true};
  main.monitor = MonitorInfo{std::nullopt, 1.5, {0, 0}, {3000, 2000}};

  auto m = capture_window_state(shell, "main");
  ASSERT_TRUE(m);
  layout::PersistedWindowState want;
  want.label = "main";
  want.kind = layout::PersistedWindowKind::Main;
  want.outer_position = layout::PersistedWindowPosition{-5, 7};
  want.outer_size = layout::PersistedWindowSize{1280, 800};
  want.monitor =
      layout::PersistedMonitorState{std::nullopt, 1.5, layout::PersistedWindowPosition{0, 0},
                                    layout::PersistedWindowSize{3000, 2000}};
  want.visible = false;
  want.maximized = true;
  want.fullscreen = true;
  EXPECT_EQ(*m, want);

  shell.unreadable.insert("view-git-0123456789abcdef0123456789abcdef");
  auto v = capture_window_state(shell, "view-git-0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->kind, layout::PersistedWindowKind::View);
  EXPECT_EQ(v->panel, "git");
  EXPECT_EQ(v->url, "index.html?panel=git");
  EXPECT_EQ(v->label, "view-git-0123456789abcdef0123456789abcdef");
  EXPECT_FALSE(v->outer_size);
  EXPECT_FALSE(v->monitor);
  EXPECT_TRUE(v->visible);
  EXPECT_FALSE(v->maximized);

  EXPECT_FALSE(capture_window_state(shell, "devtools"));
}

}  // namespace
}  // namespace kavo::desktop
