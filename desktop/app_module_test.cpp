// The application module: the executable loads it from its own folder
// only, says so in one line when it cannot, and runs the agents' bridge
// without it.
#include "desktop/app_module.hpp"

#include <gtest/gtest.h>

#include <filesystem>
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

const std::vector<std::string> kNoDisplay{"ASAN_OPTIONS=detect_leaks=0",
                                          "DISPLAY=", "WAYLAND_DISPLAY="};

Finished run_kavo(const std::string& exe, const std::vector<std::string>& args) {
  Child child(exe, args, kNoDisplay);
  child.close_stdin();
  return child.finish();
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

  for (const PlantedModule& c : planted_modules("kavo_app_main")) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string exe = place(dir.path(), kKavo);
    const std::string module = dir / "libkavo_app.so";
    c.plant(module);
    // Every mode but the bridge is the module's.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"--serve"}, {"--automation"}}) {
      const Finished f = run_kavo(exe, args);
      expect_refusal(f, "kavo: cannot load the application module " + module + ": ", c.why);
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
  const std::string exe = place(dir.path(), kKavo);
  ScriptedServer server(dir / "p.sock");
  std::string handshake;
  server.serve([&](int fd) {
    handshake = testing::read_line(fd);
    testing::write_all(fd, "{\"id\":1}\n");
  });
  Child child(exe, {"mcp-server", "--endpoint", dir / "p.sock", "--project",
                    "0123abcd-ef01-4567-89ab-cdef01234567"});
  const Finished f = child.finish();
  server.stop();
  EXPECT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(f.err, "");
  EXPECT_EQ(f.out, "{\"id\":1}\n");
  EXPECT_EQ(handshake, "{\"project\":\"0123abcdef01456789abcdef01234567\",\"requester\":\"\"}\n");

  const Finished bad = run_kavo(exe, {"mcp-server", "--project"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "kavo mcp-server: --project requires a value\n");
}

}  // namespace
}  // namespace kavo::desktop
