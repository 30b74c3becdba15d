// The agent programs themselves, when they are installed: each is run with
// the command line built here and no account, and must fail for want of an
// account rather than refuse its arguments; every line it prints on the
// way must parse. Skipped where the programs are not on PATH.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "infrastructure/child.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/inspector/claude_paths.hpp"
#include "infrastructure/session/claude.hpp"
#include "infrastructure/session/codex.hpp"
#include "infrastructure/session/opencode.hpp"
#include "infrastructure/testing/agent_clis.hpp"
#include "infrastructure/testing/http_server.hpp"
#include "infrastructure/testing/session.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::infrastructure {
namespace {

std::optional<std::string> on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  auto found = resolve_program(program, path != nullptr ? path : "");
  return found ? std::optional(*found) : std::nullopt;
}

// Runs the line under `timeout` with a fresh home and no provider keys.
ChildRun run_without_account(SpawnLine line, const std::string& home) {
  line.args.insert(line.args.begin(), {"120", line.program});
  line.program = "timeout";
  line.env = {{"HOME", home},
              {"XDG_CONFIG_HOME", home + "/.config"},
              {"ANTHROPIC_API_KEY", ""},
              {"OPENAI_API_KEY", ""}};
  ChildOptions options;
  options.null_stdin = true;
  options.keep_stderr = true;
  auto run = run_child(line, options, nullptr);
  EXPECT_TRUE(run) << run.error().message();
  return run ? std::move(*run) : ChildRun{};
}

void expect_not_refused_for_arguments(const ChildRun& run) {
  std::string all = run.stderr_text;
  for (const auto& l : run.lines) all += l + "\n";
  for (const std::string_view refusal :
       {"unknown option", "unexpected argument", "Unknown argument", "unrecognized", "Usage:"})
    EXPECT_EQ(all.find(refusal), std::string::npos) << all;
  EXPECT_NE(run.status.code, 124) << "timed out";
}

TEST(RealAgentPrograms, ClaudeRunsWithOurArguments) {
  const auto program = on_path("claude");
  if (!program) GTEST_SKIP() << "claude is not on PATH";
  testing::TempDir home;
  ClaudeSdkSession session(*program, home.path(), std::nullopt, domain::SessionId::new_random(),
                           std::nullopt, nullptr);
  const ChildRun run = run_without_account(session.build_spawn_line("-say hello"), home.path());
  expect_not_refused_for_arguments(run);
  for (const auto& line : run.lines) EXPECT_TRUE(parse_claude_event(line)) << line;
}

TEST(RealAgentPrograms, CodexRunsWithOurArguments) {
  const auto program = on_path("codex");
  if (!program) GTEST_SKIP() << "codex is not on PATH";
  testing::TempDir home;
  CodexExecSession session({.program = *program,
                            .cwd = home.path(),
                            .sandbox_mode = "workspace-write",
                            .writable_roots = {home.path()},
                            .network_access = false},
                           domain::SessionId::new_random(), std::nullopt, nullptr);
  const ChildRun run = run_without_account(session.build_spawn_line("-say hello"), home.path());
  expect_not_refused_for_arguments(run);
  for (const auto& line : run.lines) EXPECT_TRUE(parse_codex_event(line)) << line;
}

TEST(RealAgentPrograms, OpenCodeRunsWithOurArguments) {
  const auto program = on_path("opencode");
  if (!program) GTEST_SKIP() << "opencode is not on PATH";
  testing::TempDir home;
  auto session = OpenCodeSession::create(domain::SessionId::new_random(), *program, {}, home.path(),
                                         {}, std::nullopt, nullptr);
  ASSERT_TRUE(session);
  const ChildRun run = run_without_account((*session)->build_spawn_line("-say hello"), home.path());
  expect_not_refused_for_arguments(run);
  for (const auto& line : run.lines) EXPECT_TRUE(parse_jsonl_event(line)) << line;
}

// The pinned Claude Code, run with a made-up key in working folders of
// every kind, writes its transcript in the folder Kavo names for it: a
// plain one, one reached through a link (named by its real path), one past
// 200 characters (cut, with the CLI's hash) and one of exactly 200, and one
// with a letter past the Basic Multilingual Plane (two UTF-16 units).
TEST(RealAgentPrograms, ClaudeWritesItsTranscriptsWhereKavoLooks) {
  const auto program = testing::real_agent_cli("claude");
  if (!program) GTEST_SKIP() << testing::agent_clis_missing_reason();
  testing::LoopbackHttpServer provider(testing::kByRequest, [](const testing::RecordedRequest&) {
    return testing::anthropic_turn_reply("hi");
  });
  testing::TempDir base;
  LocalFileSystem fs;
  const std::string root = std::filesystem::canonical(base.path()).string();
  struct Case {
    const char* name;
    std::string folder;  // beneath the base; made
    std::string working;  // the path the CLI is started in
  };
  const std::string past_200 = "/" + std::string(150, 'a') + "/" + std::string(150, 'b');
  // "-" for the base's "/", then the rest up to 200 in all.
  const std::string at_200 = "/" + std::string(200 - root.size() - 1, 'c');
  const Case cases[] = {
      {"plain", "/plain folder", ""},
      {"through a link", "/real", "/link"},
      {"past 200 characters", past_200, ""},
      {"exactly 200 characters", at_200, ""},
      {"a letter past the Basic Multilingual Plane", "/caf\u00e9-\U0001F600-x", ""},
  };
  ASSERT_TRUE(fs.create_dir_all(root + "/real"));
  ASSERT_EQ(::symlink("real", (root + "/link").c_str()), 0);
  for (const Case& c : cases) {
    const std::string home = root + "/home-" + std::to_string(&c - cases);
    const std::string working = root + (c.working.empty() ? c.folder : c.working);
    ASSERT_TRUE(fs.create_dir_all(root + c.folder)) << c.name;
    ASSERT_TRUE(fs.create_dir_all(home)) << c.name;
    SpawnLine line;
    line.program = "timeout";
    line.args = {"120", *program, "-p", "say hello"};
    line.cwd = working;
    line.env = {{"HOME", home},
                {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
                {"ANTHROPIC_API_KEY", "sk-ant-kavo-made-up-key"},
                {"ANTHROPIC_BASE_URL", provider.url()}};
    ChildOptions options;
    options.null_stdin = true;
    options.keep_stderr = true;
    const auto ran = run_child(line, options, nullptr);
    ASSERT_TRUE(ran) << c.name << ": " << ran.error().message();
    EXPECT_EQ(ran->status.code, 0) << c.name << ": " << ran->stderr_text;
    const std::string expected = claude_project_dir(home, working);
    std::vector<std::string> written;
    if (auto listed = fs.list(home + "/.claude/projects"))
      for (const auto& entry : *listed) written.push_back(home + "/.claude/projects/" + entry.name);
    EXPECT_EQ(written, std::vector<std::string>{expected}) << c.name;
    bool transcript = false;
    if (auto listed = fs.list(expected))
      for (const auto& entry : *listed) transcript = transcript || entry.name.ends_with(".jsonl");
    EXPECT_TRUE(transcript) << c.name << ": " << expected;
  }
}

}  // namespace
}  // namespace kavo::infrastructure
