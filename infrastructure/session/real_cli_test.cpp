// The agent programs themselves, when they are installed: each is run with
// the command line built here and no account, and must fail for want of an
// account rather than refuse its arguments; every line it prints on the
// way must parse. Skipped where the programs are not on PATH.
#include <gtest/gtest.h>

#include <cstdlib>

#include "infrastructure/child.hpp"
#include "infrastructure/session/claude.hpp"
#include "infrastructure/session/codex.hpp"
#include "infrastructure/session/opencode.hpp"
#include "infrastructure/testing/session.hpp"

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

}  // namespace
}  // namespace kavo::infrastructure
