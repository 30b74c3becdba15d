// What the tests of the executable's two loadable modules share: second
// names of built files in a temporary folder, and the modules that must not
// load, each with what the one-line refusal says.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "desktop/testing/bridge_process.hpp"

namespace kavo::desktop::testing {

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A second name of `file` in `dir`: a hard link, so that a program's own
// folder is `dir`.
inline std::string place(const std::filesystem::path& dir, const std::filesystem::path& file) {
  const std::filesystem::path placed = dir / file.filename();
  if (::link(file.c_str(), placed.c_str()) != 0) std::filesystem::copy_file(file, placed);
  return placed;
}

struct PlantedModule {
  std::string name;
  // Puts something at the module's path, or nothing.
  std::function<void(const std::string& module)> plant;
  // Found in the refusal after its prefix.
  std::string why;
};

// Missing, not a shared object, and a shared object without `entry`.
inline std::vector<PlantedModule> planted_modules(const std::string& entry) {
  return {
      {"missing", [](const std::string&) {}, "cannot open shared object file"},
      {"not a shared object",
       [](const std::string& m) { write_file(m, std::string(128, '#') + "\n"); },
       "invalid ELF header"},
      {"a shared object without " + entry,
       [](const std::string& m) {
         std::filesystem::copy_file("/lib/x86_64-linux-gnu/libm.so.6", m);
       },
       "it has no " + entry},
  };
}

// The refusal is one line: `prefix`, then a reason holding `why`.
inline void expect_refusal(const Finished& f, const std::string& prefix, const std::string& why) {
  EXPECT_EQ(f.status, 1);
  EXPECT_TRUE(f.err.starts_with(prefix)) << f.err;
  EXPECT_NE(f.err.find(why), std::string::npos) << f.err;
  EXPECT_TRUE(f.err.ends_with("\n") && f.err.find('\n') == f.err.size() - 1) << f.err;
}

}  // namespace kavo::desktop::testing
