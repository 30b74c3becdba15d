#include "infrastructure/sandbox/program.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/child.hpp"
#include "infrastructure/sandbox/landlock.hpp"
#include "infrastructure/session/process.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::infrastructure {
namespace {

namespace fs = std::filesystem;
using domain::PathAccess;
using domain::SandboxPlan;

constexpr std::uint8_t kR = PathAccess::kRead;
constexpr std::uint8_t kW = PathAccess::kWrite;

void write_file(const fs::path& path, const std::string& text, bool executable = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  if (executable) fs::permissions(path, fs::perms::owner_all | fs::perms::group_read);
}

// HOME set for the scope of a case, as the user's home the grants keep clear of.
class HomeFor {
 public:
  explicit HomeFor(const std::string& home) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    ::setenv("HOME", home.c_str(), 1);
  }
  ~HomeFor() {
    if (old_)
      ::setenv("HOME", old_->c_str(), 1);
    else
      ::unsetenv("HOME");
  }
  HomeFor(const HomeFor&) = delete;
  HomeFor& operator=(const HomeFor&) = delete;

 private:
  std::optional<std::string> old_;
};

// An npm install as a user prefix lays it out: the program's link in
// `bin/` leads to a script in its package, which runs a binary of a
// platform package beside it; the Node it names lives in a tree of its own.
class InstalledCli : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(dir_.path()).string();
    modules_ = root_ + "/prefix/lib/node_modules";
    write_file(modules_ + "/@scope/tool/package.json", R"({"name":"@scope/tool"})");
    write_file(modules_ + "/@scope/tool-linux-x64/package.json",
               R"({"name":"@scope/tool-linux-x64"})");
    write_file(modules_ + "/@scope/tool-linux-x64/bin/native", "#!/bin/sh\necho native-started\n",
               true);
    fs::create_directories(root_ + "/prefix/bin");
    fs::create_symlink("../lib/node_modules/@scope/tool/bin/tool.js", root_ + "/prefix/bin/tool");
  }

  // Everything `with_program` added but what every plan gains.
  std::vector<domain::PathGrant> added(const SandboxPlan& before, const SandboxPlan& after) const {
    std::vector<domain::PathGrant> out;
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string own =
        n > 0 ? fs::path(std::string(self, static_cast<std::size_t>(n))).parent_path().string()
              : "";
    for (const auto& g : after.grants) {
      if (std::find(before.grants.begin(), before.grants.end(), g) != before.grants.end()) continue;
      if (g.path == own) continue;
      if (std::find(std::begin(kRuntimeReads), std::end(kRuntimeReads), g.path) !=
          std::end(kRuntimeReads))
        continue;
      out.push_back(g);
    }
    return out;
  }

  testing::TempDir dir_;
  std::string root_, modules_;
};

TEST_F(InstalledCli, GrantsThePackageItsInterpreterAndNoWiderTree) {
  write_file(root_ + "/rt/bin/fakenode", "", true);
  write_file(root_ + "/flat/interp", "", true);
  write_file(root_ + "/plain/thing",
             "\x7f"
             "ELF",
             true);
  write_file(root_ + "/direct/script", "#!" + root_ + "/flat/interp -x\n", true);
  write_file(root_ + "/home/bin/homenode", "", true);
  write_file(root_ + "/home/tool", "#!/usr/bin/env -S homenode --flag\n", true);
  const std::string search = root_ + "/rt/bin:" + root_ + "/home/bin:/usr/bin:/bin";

  struct Case {
    const char* name;
    std::string script;  // the package's script, when the program is the npm link
    std::string program;
    std::vector<std::string> trees;
  };
  const Case cases[] = {
      {"npm link to a script run by env",
       "#!/usr/bin/env fakenode\n",
       root_ + "/prefix/bin/tool",
       {modules_, root_ + "/rt"}},
      {"a native program", "", root_ + "/plain/thing", {root_ + "/plain"}},
      {"an interpreter named outright, in no bin folder",
       "",
       root_ + "/direct/script",
       {root_ + "/direct", root_ + "/flat"}},
      {"nothing as wide as the home",
       "",
       root_ + "/home/tool",
       {root_ + "/home/tool", root_ + "/home/bin"}},
  };
  const HomeFor home(root_ + "/home");
  for (const Case& c : cases) {
    if (!c.script.empty()) write_file(modules_ + "/@scope/tool/bin/tool.js", c.script, true);
    SandboxPlan plan;
    plan.handled = {static_cast<std::uint8_t>(kR | kW)};
    plan.grants = {{"/usr", {kR}}, {root_ + "/plain", {PathAccess::kWriteOnly}}};
    const SandboxPlan after = with_program(plan, c.program, search);
    std::vector<domain::PathGrant> expected;
    for (const auto& tree : c.trees)
      expected.push_back({tree,
                          {static_cast<std::uint8_t>(
                              tree == root_ + "/plain" ? kR | PathAccess::kWriteOnly : kR)}});
    if (c.trees.front() == root_ + "/plain") {
      // The grant already there gains reading instead of a second grant.
      EXPECT_EQ(after.grants.size(), plan.grants.size() + std::size(kRuntimeReads) + 1) << c.name;
      EXPECT_EQ(after.grants[1], expected[0]) << c.name;
      continue;
    }
    EXPECT_EQ(added(plan, after), expected) << c.name;
    for (const std::string_view system : kRuntimeReads)
      EXPECT_NE(std::find(after.grants.begin(), after.grants.end(),
                          domain::PathGrant{std::string(system), {kR}}),
                after.grants.end())
          << c.name << ": " << system;
  }

  // Reading left free: no grant to add, but the same trees, the link's
  // folder and Kavo's own are bound back wherever they lie.
  SandboxPlan writing;
  writing.handled = {kW};
  writing.grants = {{root_ + "/w", {kW}}};
  write_file(modules_ + "/@scope/tool/bin/tool.js", "#!/usr/bin/env fakenode\n", true);
  const SandboxPlan bound = with_program(writing, root_ + "/prefix/bin/tool", search);
  EXPECT_EQ(bound.grants, writing.grants);
  const std::vector<std::string> trees = {
      modules_, root_ + "/prefix/bin", root_ + "/rt",
      std::filesystem::canonical("/proc/self/exe").parent_path().string()};
  EXPECT_EQ(bound.program_trees, trees);
  // One that would hold a folder made the agent's own is not bound: the
  // next narrower tree is.
  writing.private_folders = {root_ + "/plain"};
  EXPECT_EQ(with_program(writing, root_ + "/plain/thing", search).program_trees.front(),
            root_ + "/plain/thing");
}

// A script's first line read as env reads it: an option's argument is no
// program, `-S` splits the rest, and a line env would refuse or look up
// elsewhere than on the search path names no interpreter. Only the
// script's folder and the interpreter's tree are granted, never a folder
// an option names.
TEST_F(InstalledCli, EnvOptionsNameNoTree) {
  write_file(root_ + "/rt/bin/fakenode", "", true);
  write_file(root_ + "/victim/dir/fakenode", "", true);
  const std::string victim = root_ + "/victim/dir";
  const std::string search = root_ + "/rt/bin:/usr/bin:/bin";
  const std::vector<std::string> runtime = {root_ + "/scripts", root_ + "/rt"};
  const std::vector<std::string> alone = {root_ + "/scripts"};
  const struct {
    std::string line;
    std::vector<std::string> trees;
  } cases[] = {
      {"#!/usr/bin/env -S -C " + victim + " fakenode", runtime},
      {"#!/usr/bin/env -S --chdir=" + victim + " fakenode", runtime},
      {"#!/usr/bin/env -S -C" + victim + " -u X -i fakenode --flag", runtime},
      {"#!/usr/bin/env -S --ch " + victim + " 'fake'node", runtime},
      {"#!/usr/bin/env -S -vS'-C " + victim + "' fakenode", runtime},
      {"#!/usr/bin/env -S -- A=1 fakenode", runtime},
      {"#!/usr/bin/env -S A=1 -- fakenode", alone},
      {"#!/usr/bin/env fakenode", runtime},
      // The kernel gives env the rest of the line as one argument.
      {"#!/usr/bin/env -i fakenode", alone},
      {"#!/usr/bin/env -u X fakenode", alone},
      {"#!/usr/bin/env -C " + victim + " fakenode", alone},
      // A search path of its own, a path from where -C leads, an
      // expansion, an option env does not know, no command.
      {"#!/usr/bin/env -S PATH=" + victim + " fakenode", alone},
      {"#!/usr/bin/env -S -C " + victim + " ./fakenode", alone},
      {"#!/usr/bin/env -S ${HOME}/fakenode", alone},
      {"#!/usr/bin/env -S -Z " + victim + "/fakenode", alone},
      {"#!/usr/bin/env -S -C " + victim, alone},
      {"#!/usr/bin/env -S '" + victim + "/fakenode", alone},
  };
  for (const auto& c : cases) {
    write_file(root_ + "/scripts/tool", c.line + "\n", true);
    SandboxPlan plan;
    plan.handled = {static_cast<std::uint8_t>(kR | kW)};
    plan.grants = {{"/usr", {kR}}};
    const SandboxPlan after = with_program(plan, root_ + "/scripts/tool", search);
    std::vector<domain::PathGrant> expected;
    for (const std::string& tree : c.trees) expected.push_back({tree, {kR}});
    EXPECT_EQ(added(plan, after), expected) << c.line;
  }
}

// The program found on the search path is a link into its package, whose
// script starts the binary of a platform package beside it, as Codex does:
// under a plan that lets it read nothing of its own, it starts whole; and
// so under a read deny where no private view can carve it, which restricts
// reading as the deny posture does.
TEST_F(InstalledCli, StartsWholeUnderAPlanThatRestrictsReading) {
  if (landlock_abi_version() < 1) GTEST_SKIP() << "this kernel offers no Landlock";
  const char* path = std::getenv("PATH");
  const std::string search = root_ + "/prefix/bin:" + (path ? path : "/usr/bin:/bin");
  if (!resolve_program("node", search)) GTEST_SKIP() << "node is not installed";
  write_file(modules_ + "/@scope/tool/bin/tool.js",
             "#!/usr/bin/env node\n"
             "const native = require.resolve('@scope/tool-linux-x64/bin/native');\n"
             "process.stdout.write(require('child_process').execFileSync(native).toString());\n",
             true);
  fs::create_directories(root_ + "/project/.kavoi/run/a/tmp");
  fs::create_directories(root_ + "/project/secrets");
  const domain::PermissionRule read_deny{
      domain::Capability::Read, domain::Effect::Deny, {domain::Glob{"secrets/**"}}, {}};
  const struct {
    const char* name;
    domain::EffectivePermissions permissions;
    std::shared_ptr<domain::SandboxEnforcer> enforcer;
  } cases[] = {
      {"deny posture", {{}, domain::Posture::Deny}, default_enforcer()},
      {"read deny without a view",
       {{read_deny}, domain::Posture::Allow},
       std::make_shared<LandlockSandbox>(false)},
  };
  for (const auto& c : cases) {
    auto plan = domain::compile_sandbox_plan(c.permissions, root_ + "/project");
    ASSERT_TRUE(plan) << c.name;
    domain::confine_agent(
        *plan, {{root_ + "/project/.kavoi/run/a/tmp"}, {root_ + "/project/.kavoi/run/a"}});
    SpawnLine line;
    line.program = root_ + "/prefix/bin/tool";
    line.cwd = root_ + "/project/.kavoi/run/a";
    line.env = {{"PATH", search}, {"TMPDIR", root_ + "/project/.kavoi/run/a/tmp"}};
    line.sandbox = *plan;
    ChildOptions options;
    options.null_stdin = true;
    options.keep_stderr = true;
    auto run = run_child(line, options, c.enforcer);
    ASSERT_TRUE(run) << c.name << ": " << run.error().message();
    EXPECT_EQ(run->lines, (std::vector<std::string>{"native-started"}))
        << c.name << ": " << run->stderr_text;
    EXPECT_EQ(run->status.code, 0) << c.name << ": " << run->stderr_text;
  }
}

}  // namespace
}  // namespace kavo::infrastructure
