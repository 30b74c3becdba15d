// Prepares the folder and environment of a ticket-assistant session.
//
// May be called from several threads at once. Operations that wait for a child or
// an agent block (run them on a worker thread); the others return at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/prepared_context.hpp"
#include "domain/ports/spawn_spec.hpp"

namespace kavo::domain {

// The prepared folder and environment of a ticket-assistant session.
struct StructuredSessionEnvironment {
  // Absolute.
  std::string working_dir;
  EnvPairs env;
  // The MCP configuration written for the session, when one was.
  std::optional<std::string> mcp_config_path;
  // The files written into the working folder.
  std::vector<std::string> written_files;

  friend bool operator==(const StructuredSessionEnvironment&,
                         const StructuredSessionEnvironment&) = default;
};

class StructuredSessionEnvironmentPreparer {
 public:
  virtual ~StructuredSessionEnvironmentPreparer() = default;
  // Makes the folder of the ticket's assistant session under `data_dir`
  // and writes the agent programs' configuration files in it; `requester`
  // is the key its MCP connection identifies itself with.
  virtual Result<StructuredSessionEnvironment, std::string> prepare_ticket_assistant(
      const Project& project, const Issue& issue, const AgentProfile& profile,
      const PreparedContext& context, std::string_view data_dir, std::string_view requester) = 0;
};

}  // namespace kavo::domain
