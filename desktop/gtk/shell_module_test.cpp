// The window module: where the windowed mode finds it, what it says when
// it cannot, and that the bridge never maps the desktop libraries.
#include "desktop/gtk/shell_module.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/testing/bridge_process.hpp"
#include "desktop/testing/planted_module.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::desktop {
namespace {

using infrastructure::testing::TempDir;
using testing::Child;
using testing::expect_refusal;
using testing::Finished;
using testing::place;
using testing::planted_modules;
using testing::PlantedModule;
using testing::ScriptedServer;
using testing::write_file;

const std::string kKavo = KAVO_EXE;
const std::string kModule = KAVO_GTK_MODULE;

// GTK keeps its caches for the life of the process.
const std::vector<std::string> kWindowEnv{"ASAN_OPTIONS=detect_leaks=0",
                                          "DISPLAY=:kavo-no-such-display", "WAYLAND_DISPLAY="};

Finished run_window(const std::string& exe) {
  Child child(exe, {}, kWindowEnv);
  child.close_stdin();
  return child.finish();
}

// The executable with the application module beside it, in `dir`.
std::string place_kavo(const TempDir& dir) {
  place(dir.path(), std::filesystem::path(kKavo).parent_path() / "libkavo_app.so");
  return place(dir.path(), kKavo);
}

TEST(WindowModule, IsLoadedFromTheExecutablesOwnFolderOnly) {
  const std::string no_display =
      "kavo: cannot open a display (DISPLAY=:kavo-no-such-display); try `xvfb-run -a kavo`\n";

  // Beside the executable: the module loads and the shell it makes reports
  // the display.
  const Finished built = run_window(kKavo);
  EXPECT_EQ(built.status, 1);
  EXPECT_EQ(built.err, no_display);

  // A symbolic link elsewhere, beside a planted module, still loads the one
  // beside the real executable.
  {
    TempDir dir;
    std::filesystem::create_symlink(kKavo, dir / "kavo");
    write_file(dir / "libkavo_gtk.so", "planted");
    write_file(dir / "libkavo_app.so", "planted");
    const Finished f = run_window(dir / "kavo");
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.err, no_display);
  }

  for (const PlantedModule& c : planted_modules("kavo_gtk_create_shell")) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string exe = place_kavo(dir);
    const std::string module = dir / "libkavo_gtk.so";
    c.plant(module);
    expect_refusal(run_window(exe), "kavo: cannot load the window module " + module + ": ", c.why);
  }
}

TEST(WindowModule, ARelativePathIsNeverSearchedFor) {
  const auto loaded = load_shell_module("libkavo_gtk.so");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "cannot load the window module libkavo_gtk.so: not an absolute path");
}

// Every structured turn starts a bridge: it maps the C and C++ libraries
// and fmt, nothing of the application's.
TEST(WindowModule, TheBridgeMapsNoApplicationLibrary) {
  TempDir dir;
  ScriptedServer server(dir / "p.sock");
  std::promise<pid_t> bridge_pid;
  std::string maps;
  server.serve([&](int fd) {
    // Past the handshake the loader is done.
    testing::read_line(fd);
    maps = infrastructure::testing::slurp("/proc/" + std::to_string(bridge_pid.get_future().get()) +
                                          "/maps");
  });
  Child child(kKavo, {"mcp-server", "--endpoint", dir / "p.sock"});
  bridge_pid.set_value(child.pid());
  const Finished f = child.finish();
  server.stop();
  EXPECT_EQ(f.status, 0) << f.err;
  ASSERT_NE(maps.find("/kavo\n"), std::string::npos) << maps;
  // The sanitizers' runtimes come with the test build.
  const std::vector<std::string> allowed{"ld-linux-x86-64.so", "libc.so",     "libm.so",
                                         "libstdc++.so",       "libgcc_s.so", "libfmt.so",
                                         "libasan.so",         "libubsan.so"};
  std::istringstream lines(maps);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t slash = line.find('/');
    if (slash == std::string::npos || line.ends_with("/kavo")) continue;
    const std::string file = std::filesystem::path(line.substr(slash)).filename();
    if (file.find(".so") == std::string::npos) continue;
    EXPECT_TRUE(std::ranges::any_of(allowed, [&](const std::string& a) {
      return file.starts_with(a);
    })) << file;
  }
}

TEST(WindowModule, TheAppSchemeServesTheEmbeddedClient) {
  EXPECT_FALSE(app_file_for("kavo://other/index.html"));
  EXPECT_FALSE(app_file_for("https://app/index.html"));
  EXPECT_FALSE(app_file_for("kavo://app/no-such-file.js"));
  const auto index = app_file_for("kavo://app/index.html");
  ASSERT_TRUE(index);
  EXPECT_TRUE(index->mime_type.starts_with("text/html")) << index->mime_type;
  for (const char* same : {"kavo://app/", "kavo://app/?panel=git", "kavo://app/index.html#top"}) {
    const auto other = app_file_for(same);
    ASSERT_TRUE(other) << same;
    EXPECT_EQ(other->body, index->body) << same;
  }
}

}  // namespace
}  // namespace kavo::desktop
