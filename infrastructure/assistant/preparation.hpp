// The preparation of a ticket chat: the assistant's context text (a base
// prompt the user may replace, then the bound ticket), and its own working
// folder under the user data folder with the context file and the agent
// program's MCP configuration written into it.
//
// The working folder of a ticket persists: each preparation rewrites the
// files it writes and merges into an existing TOML configuration. Two
// preparations of one working folder never interleave (a process-wide lock
// per folder); different tickets run side by side.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "domain/ports/assistant_context_provider.hpp"
#include "domain/ports/runtime_error.hpp"
#include "domain/ports/structured_session_environment_preparer.hpp"
#include "domain/project.hpp"
#include "infrastructure/assistant/documents.hpp"

namespace kavo::infrastructure {

// The file name under which the context is materialised.
inline constexpr std::string_view kTicketAssistantFile = "ticket-assistant.md";

// The five lines used when the user has no base prompt file of their own.
inline constexpr std::string_view kTicketAssistantBasePrompt =
    "# Ticket Assistant\n"
    "\n"
    "You are Kavo's ticket editing assistant. Help improve the bound ticket only.\n"
    "Read the project context when needed, propose concise changes, and use ticket\n"
    "tools only for the ticket explicitly injected below.\n";

class FsAssistantContextStore final : public domain::AssistantContextProvider {
 public:
  FsAssistantContextStore(std::string root, std::shared_ptr<domain::FileSystem> fs)
      : root_(std::move(root)), fs_(std::move(fs)) {}

  // The base prompt (the user's file, else the built-in one) followed by
  // the ticket's reference, title, description and notebook.
  Result<domain::PreparedContext, domain::AssistantContextError> prepare_ticket_assistant_context(
      const domain::Project& project, const domain::Issue& issue) override;

  // "<root>/assistant/ticket-assistant.md".
  std::string context_path() const;

 private:
  std::string root_;
  std::shared_ptr<domain::FileSystem> fs_;
};

// The MCP runtime of a project and requester; none when this application's
// executable cannot be found.
using McpRuntimeLookup = std::function<std::optional<assistant::McpRuntime>(
    const domain::Project& project, std::string_view requester)>;

class TicketAssistantEnvironmentPreparer final
    : public domain::StructuredSessionEnvironmentPreparer {
 public:
  TicketAssistantEnvironmentPreparer(std::shared_ptr<domain::FileSystem> fs,
                                     std::shared_ptr<domain::AgentRuntime> runtime,
                                     McpRuntimeLookup mcp_lookup,
                                     std::shared_ptr<domain::SecretStore> secrets)
      : fs_(std::move(fs)),
        runtime_(std::move(runtime)),
        mcp_lookup_(std::move(mcp_lookup)),
        secrets_(std::move(secrets)) {}

  // `prepare`'s error as its display text.
  Result<domain::StructuredSessionEnvironment, std::string> prepare_ticket_assistant(
      const domain::Project& project, const domain::Issue& issue,
      const domain::AgentProfile& profile, const domain::PreparedContext& context,
      std::string_view data_dir, std::string_view requester) override;

  // The folder "<data_dir>/assistant/tickets/<project id, 32 hex>/<number>"
  // made and filled. The runtime's errors pass unchanged; every failure of
  // the preparation's own steps is `InvalidInvocation`. A failure leaves
  // what was already written. The OpenCode configuration, which may hold an
  // API key, is written private (0600).
  Result<domain::StructuredSessionEnvironment, domain::RuntimeError> prepare(
      const domain::Project& project, std::uint64_t ticket, const domain::AgentProfile& profile,
      const domain::PreparedContext& context, std::string_view data_dir,
      std::string_view requester);

  Result<void, domain::RuntimeError> create_dir(std::string_view path);
  // Makes the folder before the last separator first (unless that is the
  // first character); replaces the file whole by atomic rename.
  Result<void, domain::RuntimeError> write_file(std::string_view path, std::string_view contents,
                                                bool private_file = false);

 private:
  std::shared_ptr<domain::FileSystem> fs_;
  std::shared_ptr<domain::AgentRuntime> runtime_;
  McpRuntimeLookup mcp_lookup_;
  std::shared_ptr<domain::SecretStore> secrets_;
};

namespace assistant {

// The folder without its trailing "/" and "\", "/", then the name as it is.
std::string join(std::string_view folder, std::string_view name);
// The join of the two cut at its last "/" or "\"; the trimmed folder when
// that separator is the first character.
std::string parent_dir(std::string_view folder, std::string_view name);

}  // namespace assistant

}  // namespace kavo::infrastructure
