// Prepares the data folder of an end-to-end run as a user who configured
// one agent profile would have left it, through the real profile store:
//   kavo_e2e_seed <data folder> <profile name> <command>
// Prints the new profile's id.
#include <fmt/core.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/allocator.hpp"
#include "domain/profile/agent_profile.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/store/profile.hpp"
#include "json/json.hpp"

int main(int argc, char** argv) {
  kavo::keep_freed_memory();
  if (argc != 4) {
    fmt::print(stderr, "usage: kavo_e2e_seed <data folder> <profile name> <command>\n");
    return 2;
  }
  using namespace kavo;
  std::error_code ec;
  std::filesystem::create_directories(argv[1], ec);
  auto profile = domain::AgentProfile::create(
      domain::ProfileId::new_random(), argv[2], argv[3], {},
      domain::ContextInjection{domain::ContextInjection::ConventionFile{"CLAUDE.md"}}, std::nullopt,
      "{agentRunDir}", std::nullopt);
  if (!profile) {
    fmt::print(stderr, "profile refused: {}\n", profile.error().message());
    return 1;
  }
  auto mcp = json::read<domain::McpCapability>(
      R"({"config":{"strategy":"configFile","target":".mcp.json"},"transport":"stdio"})");
  if (!mcp) {
    fmt::print(stderr, "MCP capability refused: {}\n", mcp.error().message);
    return 1;
  }
  const domain::AgentProfile configured =
      domain::AgentProfile::with_mcp(std::move(*profile), std::move(*mcp));
  infrastructure::store::profile::FsProfileStore store(
      argv[1], std::make_shared<infrastructure::LocalFileSystem>());
  if (auto saved = store.save(configured); !saved) {
    fmt::print(stderr, "profile not saved: {}\n", saved.error().message());
    return 1;
  }
  if (auto marked = store.mark_configured(); !marked) {
    fmt::print(stderr, "not marked configured: {}\n", marked.error().message());
    return 1;
  }
  fmt::print("{}\n", configured.id.to_string());
  return 0;
}
