// The application module: the executable loads it from its own folder
// only, says so in one line when it cannot, and runs the agents' bridge
// without it.
#include "desktop/app_module.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "desktop/testing/bridge_process.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::desktop {
namespace {

using infrastructure::testing::TempDir;
using testing::Child;
using testing::Finished;
using testing::ScriptedServer;

const std::string kKavo = KAVO_EXE;

const std::vector<std::string> kNoDisplay{"ASAN_OPTIONS=detect_leaks=0",
                                          "DISPLAY=", "WAYLAND_DISPLAY="};

Finished run_kavo(const std::string& exe, const std::vector<std::string>& args) {
  Child child(exe, args, kNoDisplay);
  child.close_stdin();
  return child.finish();
}

// A second name of `file` in `dir`: a hard link, so that its folder is
// `dir`.
std::string place(const TempDir& dir, const std::string& file) {
  const std::string placed = dir / std::filesystem::path(file).filename().string();
  if (::link(file.c_str(), placed.c_str()) != 0) std::filesystem::copy_file(file, placed);
  return placed;
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(AppModule, IsLoadedFromTheExecutablesOwnFolderOnly) {
  const std::string no_display =
      "kavo: no display: neither DISPLAY nor WAYLAND_DISPLAY is set.\n"
      "Start the window under a virtual X server with `xvfb-run -a kavo`, or run the "
      "remote-access server with `kavo --serve`.\n";

  // A symbolic link elsewhere, beside a planted module, still loads the one
  // beside the real executable.
  {
    TempDir dir;
    std::filesystem::create_symlink(kKavo, dir / "kavo");
    write_file(dir / "libkavo_app.so", "planted");
    const Finished f = run_kavo(dir / "kavo", {});
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.err, no_display);
  }

  struct Case {
    std::string name;
    // Puts something at the module's path, or nothing.
    std::function<void(const std::string& module)> plant;
    std::string why;  // after "kavo: cannot load the application module <path>: "
  };
  const Case cases[] = {
      {"missing", [](const std::string&) {}, "cannot open shared object file"},
      {"not a shared object",
       [](const std::string& m) { write_file(m, std::string(128, '#') + "\n"); },
       "invalid ELF header"},
      {"a shared object without the entry",
       [](const std::string& m) {
         std::filesystem::copy_file("/lib/x86_64-linux-gnu/libm.so.6", m);
       },
       "it has no kavo_app_main"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string exe = place(dir, kKavo);
    const std::string module = dir / "libkavo_app.so";
    c.plant(module);
    // Every mode but the bridge is the module's.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"--serve"}, {"--automation"}}) {
      const Finished f = run_kavo(exe, args);
      EXPECT_EQ(f.status, 1);
      const std::string prefix = "kavo: cannot load the application module " + module + ": ";
      EXPECT_TRUE(f.err.starts_with(prefix)) << f.err;
      EXPECT_NE(f.err.find(c.why), std::string::npos) << f.err;
      EXPECT_TRUE(f.err.ends_with("\n") && f.err.find('\n') == f.err.size() - 1) << f.err;
      EXPECT_EQ(f.out, "");
    }
  }
}

TEST(AppModule, ARelativePathIsNeverSearchedFor) {
  const auto loaded = load_app_module("libkavo_app.so");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(),
            "cannot load the application module libkavo_app.so: not an absolute path");
}

TEST(AppModule, TheBridgeRunsWithoutIt) {
  TempDir dir;
  const std::string exe = place(dir, kKavo);
  ScriptedServer server(dir / "p.sock");
  std::string handshake;
  server.serve([&](int fd) {
    handshake = testing::read_line(fd);
    testing::write_all(fd, "{\"id\":1}\n");
  });
  Child child(exe, {"mcp-server", "--endpoint", dir / "p.sock", "--project", "p"});
  const Finished f = child.finish();
  server.stop();
  EXPECT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(f.err, "");
  EXPECT_EQ(f.out, "{\"id\":1}\n");
  EXPECT_EQ(handshake, "{\"project\":\"p\",\"requester\":\"\"}\n");

  const Finished bad = run_kavo(exe, {"mcp-server", "--project"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "kavo mcp-server: --project requires a value\n");
}

}  // namespace
}  // namespace kavo::desktop
