// A headless turn of each real agent program without an account ends with
// the program's own reason, not an empty or made-up one. Each runs from a
// fresh home with no provider keys, through a small launcher script (the
// Claude session passes no environment of its own).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "diag/capture.hpp"
#include "infrastructure/session/claude.hpp"
#include "infrastructure/session/codex.hpp"
#include "infrastructure/session/opencode.hpp"
#include "infrastructure/testing/agent_clis.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::infrastructure {
namespace {

// A launcher that runs `program` with `home` as its home and no keys.
std::string launcher(const testing::TempDir& dir, const std::string& program) {
  const std::string path = dir.path() + "/launch.sh";
  std::ofstream(path) << "#!/bin/sh\n"
                      << "export HOME='" << dir.path() << "/home' XDG_CONFIG_HOME='" << dir.path()
                      << "/home/.config'\n"
                      << "unset ANTHROPIC_API_KEY OPENAI_API_KEY CODEX_API_KEY\n"
                      << "exec '" << program << "' \"$@\"\n";
  ::chmod(path.c_str(), 0755);
  std::filesystem::create_directories(dir.path() + "/home");
  std::filesystem::create_directories(dir.path() + "/work");
  return path;
}

std::unique_ptr<domain::AgentSession> session_of(const std::string& name,
                                                 const std::string& program,
                                                 const std::string& cwd) {
  const auto id = domain::SessionId::new_random();
  if (name == "claude")
    return std::make_unique<ClaudeSdkSession>(program, cwd, std::nullopt, id, std::nullopt,
                                              nullptr);
  if (name == "codex")
    return std::make_unique<CodexExecSession>(
        CodexExecSession::Setup{.program = program, .cwd = cwd, .sandbox_mode = "read-only"}, id,
        std::nullopt, nullptr);
  auto s = OpenCodeSession::create(id, "'" + program + "'", {}, cwd, {}, std::nullopt, nullptr);
  EXPECT_TRUE(s);
  return s ? std::move(*s) : nullptr;
}

TEST(RealAgentProgramsWithoutAccount, ATurnEndsWithTheProgramsOwnReason) {
  struct Case {
    std::string name;
    std::string label;
    // Part of what the program itself says; empty: whatever it says, as
    // long as it says something (OpenCode's words depend on the network).
    std::string words;
  } cases[] = {
      {"claude", "Claude Code", "Not logged in"},
      {"codex", "Codex", "Not logged in"},
      {"opencode", "OpenCode", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto program = testing::real_agent_cli(c.name);
    if (!program) GTEST_SKIP() << testing::agent_clis_missing_reason();
    testing::TempDir dir;
    auto session = session_of(c.name, launcher(dir, *program), dir.path() + "/work");
    ASSERT_NE(session, nullptr);
    diag::Capture capture(diag::Capture::Echo::kOff);
    auto turn = session->send("say hello");
    ASSERT_FALSE(turn) << "an answer without an account";
    const std::string error = turn.error().message();
    const std::string prefix = "agent session io failed: " + c.label + " a quitté avec le statut ";
    ASSERT_TRUE(error.starts_with(prefix)) << error;
    const std::string reason = error.substr(error.find(": ", prefix.size()) + 2);
    EXPECT_NE(reason, "sans message") << error;
    EXPECT_FALSE(reason.empty()) << error;
    if (!c.words.empty()) {
      EXPECT_NE(reason.find(c.words), std::string::npos) << error;
    }
    // The failure is in the log, with the program's standard error.
    const auto lines = capture.diag_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("[session] " + c.label + " turn failed (")) << lines.back();
  }
}

}  // namespace
}  // namespace kavo::infrastructure
