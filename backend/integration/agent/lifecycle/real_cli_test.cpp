// The run-folder files of a launch read by the agent programs themselves,
// at the versions the tests pin: each program's own check of its
// configuration finds nothing to complain about. None needs an account.
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "backend/integration/testing/lifecycle_support.hpp"
#include "backend/integration/testing/real_agent_launch.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "json/json.hpp"

namespace kavo::application {
namespace {

using testing::prepare_real_launch;
using testing::real_program_run;
using testing::reference_profile;
using testing::run_program;

const std::optional<domain::EffectivePermissions> kAsk =
    domain::EffectivePermissions{{}, domain::Posture::Ask};

// Every member path of a JSON document ("mcp.kavo.command"); array items
// are not walked.
std::set<std::string> key_paths(const json::Value& v, const std::string& prefix = {}) {
  std::set<std::string> out;
  if (v.kind() != json::Value::Kind::Object) return out;
  for (const auto& [name, member] : v.as_object()) {
    const std::string path = prefix.empty() ? std::string(name) : prefix + "." + std::string(name);
    out.insert(path);
    out.merge(key_paths(member, path));
  }
  return out;
}

struct RealCliFiles : ::testing::Test {
  void SetUp() override {
    if (auto why = testing::real_agent_clis_missing()) GTEST_SKIP() << *why;
  }
  domain::SpawnSpec launch(std::string_view key) {
    return prepare_real_launch(reference_profile(key), root.path(), testing::kAgent, runtime, kAsk);
  }
  std::string home() const { return root.path() + "/home"; }

  infrastructure::testing::TempDir root;
  // A bridge that is there: Codex checks that the command resolves.
  const std::optional<domain::McpRuntime> runtime = [] {
    domain::McpRuntime r = testing::kRuntime;
    r.executable = "/bin/true";
    return r;
  }();
};

// `codex doctor` reports every setting it ignores as a startup warning.
TEST_F(RealCliFiles, CodexLoadsItsConfigurationWithoutAWarning) {
  const domain::SpawnSpec spec = launch("codex");
  const auto run = run_program(real_program_run(spec, {"doctor", "--json"}, home()));
  ASSERT_TRUE(run.code) << run.err;
  const auto report = json::parse(run.out);
  ASSERT_TRUE(report) << run.out << run.err;
  std::map<std::string, const json::Value*> checks;
  for (const auto& [id, check] : report->find("checks")->as_object())
    checks[std::string(check.find("id") ? check.find("id")->as_string() : id)] = &check;
  ASSERT_TRUE(checks.contains("config.load") && checks.contains("mcp.config")) << run.out;
  const json::Value& load = *checks["config.load"];
  EXPECT_EQ(load.find("status")->as_string(), "ok") << json::write(load);
  // The count is left out when there is none.
  const json::Value* warnings = load.find("details")->find("startup warnings");
  EXPECT_TRUE(warnings == nullptr || warnings->as_string() == "0") << json::write(load);
  EXPECT_EQ(load.find("details")->find("config.toml parse")->as_string(), "ok");
  EXPECT_EQ(checks["mcp.config"]->find("status")->as_string(), "ok");

  const auto listed = run_program(real_program_run(spec, {"mcp", "get", "kavo", "--json"}, home()));
  const auto server = json::parse(listed.out);
  ASSERT_TRUE(server) << listed.out << listed.err;
  EXPECT_TRUE(server->find("enabled")->as_bool());
  EXPECT_EQ(server->find("transport")->find("command")->as_string(), runtime->executable);
}

// `claude doctor` lists the settings files and MCP declarations it skips
// as "Invalid settings"; `claude mcp list` its MCP config diagnostics.
TEST_F(RealCliFiles, ClaudeCodeTakesItsSettingsAndApprovesTheServer) {
  const domain::SpawnSpec spec = launch("claude");
  const auto doctor = run_program(real_program_run(spec, {"doctor"}, home()));
  ASSERT_EQ(doctor.code, 0) << doctor.out << doctor.err;
  EXPECT_EQ(doctor.out.find("Invalid settings"), std::string::npos) << doctor.out;
  EXPECT_NE(doctor.out.find("Claude Code doctor"), std::string::npos) << doctor.out;

  const auto listed = run_program(real_program_run(spec, {"mcp", "list"}, home()));
  ASSERT_EQ(listed.code, 0) << listed.out << listed.err;
  EXPECT_NE(listed.out.find("kavo: " + runtime->executable), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("Pending approval"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("diagnostics"), std::string::npos) << listed.out;
}

// OpenCode drops a key it does not know without a word: every key of the
// file must be in the configuration it resolved.
TEST_F(RealCliFiles, OpenCodeKeepsEveryKeyOfItsConfiguration) {
  const domain::SpawnSpec spec = launch(kOpenCodeSeedKey);
  const auto written = json::parse(infrastructure::testing::slurp(spec.cwd + "/opencode.json"));
  ASSERT_TRUE(written);
  const auto run = run_program(real_program_run(spec, {"debug", "config"}, home()));
  ASSERT_EQ(run.code, 0) << run.err;
  const auto resolved = json::parse(run.out);
  ASSERT_TRUE(resolved) << run.out << run.err;
  std::set<std::string> dropped;
  const std::set<std::string> kept = key_paths(*resolved);
  for (const std::string& path : key_paths(*written))
    if (!kept.contains(path)) dropped.insert(path);
  EXPECT_TRUE(dropped.empty()) << fmt::format("{}", fmt::join(dropped, ", "));
  const json::Value* kavo = resolved->find("mcp")->find("kavo");
  ASSERT_NE(kavo, nullptr) << run.out;
  EXPECT_EQ(kavo->find("command")->as_array().front().as_string(), runtime->executable);
}

}  // namespace
}  // namespace kavo::application
