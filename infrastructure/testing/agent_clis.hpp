// The real agent programs that `make test` installs at pinned versions
// (testdata/agent-clis) into .tools/agent-clis, for tests that start them.
#pragma once

#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace kavo::infrastructure::testing {

inline std::string agent_clis_dir() { return std::string(KAVO_AGENT_CLIS_DIR); }

// The folder of the programs' links (`claude`, `codex`, `opencode`).
inline std::string agent_clis_bin() { return agent_clis_dir() + "/node_modules/.bin"; }

// Where the MCP SDK and the programs' packages are found by `require`.
inline std::string agent_clis_modules() { return agent_clis_dir() + "/node_modules"; }

// The program's link in the installed set; none when it is not installed.
inline std::optional<std::string> real_agent_cli(std::string_view name) {
  const std::string path = agent_clis_bin() + "/" + std::string(name);
  if (::access(path.c_str(), X_OK) != 0) return std::nullopt;
  return path;
}

// Why the programs are missing, for a test's skip message.
inline std::string agent_clis_missing_reason() {
  std::ifstream marker(agent_clis_dir() + ".unavailable");
  if (marker) {
    std::ostringstream text;
    text << marker.rdbuf();
    return text.str();
  }
  return "the agent programs are not installed in " + agent_clis_dir() +
         " (run scripts/install-agent-clis.sh, as `make test` does)";
}

}  // namespace kavo::infrastructure::testing
