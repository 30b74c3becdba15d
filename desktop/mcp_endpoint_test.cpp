#include "desktop/mcp_endpoint.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace kavo::desktop {
namespace {

// APPIMAGE for one test, put back afterwards.
class AppImageVariable : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("APPIMAGE")) saved_ = v;
  }
  void TearDown() override {
    if (saved_)
      ::setenv("APPIMAGE", saved_->c_str(), 1);
    else
      ::unsetenv("APPIMAGE");
  }
  std::optional<std::string> saved_;
};

TEST_F(AppImageVariable, NamesTheAppImageWhenSetElseTheRunningExecutable) {
  ::setenv("APPIMAGE", "/nowhere/Kavo.AppImage", 1);
  EXPECT_EQ(kavo_exe_path(), "/nowhere/Kavo.AppImage");
  ::setenv("APPIMAGE", "/bad/\xff.AppImage", 1);
  EXPECT_EQ(kavo_exe_path(), std::filesystem::read_symlink("/proc/self/exe").string());
  ::unsetenv("APPIMAGE");
  EXPECT_EQ(kavo_exe_path(), std::filesystem::read_symlink("/proc/self/exe").string());
}

}  // namespace
}  // namespace kavo::desktop
