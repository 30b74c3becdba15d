// The guarded context and memory commands of running agents: reading and
// proposing an agent's or the project's context, reading and writing memory
// notes. Each document is leased from the file guard for exactly the one
// store or file call that touches it, and the lease is dropped before the
// answer is built, failures included.
//
// The project context ("CLAUDE.md" at the root) is written only by the
// manifest's designated orchestrator or by a request without a requester
// (the user); any other agent's text is filed as a new proposal under
// ".kavoi/proposals/", never over another one. An agent reading the
// project context reads the root's file that its own program reads
// (Codex and OpenCode read "AGENTS.md"), as untrusted input: an agent can
// put a link or a FIFO there, and Kavo reads nothing for an agent that the
// agent could not read itself.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "application/error.hpp"
#include "domain/ids.hpp"
#include "domain/memory/memory.hpp"
#include "domain/project.hpp"

namespace kavo::domain {
class AgentContextStore;
class Clock;
class FileGuard;
class FileSystem;
class MemoryStore;
class PermissionStore;
class ProfileStore;
}  // namespace kavo::domain

namespace kavo::application {

inline constexpr std::string_view kProjectContextFile = "CLAUDE.md";
inline constexpr std::string_view kProposalsFolder = ".kavoi/proposals";
// The largest project context file read for an agent.
inline constexpr std::size_t kContextFileMaxBytes = std::size_t{1} << 20;

// Why a file guard refused a lease. The guard of the system never refuses;
// a guard that does is answered with these texts.
enum class GuardRefusal : std::uint8_t { Busy, Reserved };

AppError map_guard_err(GuardRefusal refusal);

// "<root without trailing / and \>/<relative>".
std::string join_root(const domain::Project& project, std::string_view relative);

// "- [<title>](<slug>.md) — <hook>".
std::string memory_index_line(const domain::MemoryIndexEntry& entry);

// Same byte length, equal with ASCII letters compared case-blind.
bool agent_name_matches(std::string_view name, std::string_view wanted);

// The first manifest entry whose name matches; NotFound "agent `<name>`".
AppResult<domain::AgentId> resolve_agent(domain::AgentContextStore& store,
                                         const domain::Project& project, std::string_view name);

// The root-relative context file that the requester's program reads (its
// profile's convention file), "CLAUDE.md" without a known agent or
// profile; none for a program that reads no file.
AppResult<std::optional<std::string>> context_file_of(domain::AgentContextStore& contexts,
                                                      domain::ProfileStore* profiles,
                                                      const domain::Project& project,
                                                      std::optional<domain::AgentId> requester);

struct ReadContextPorts {
  std::shared_ptr<domain::FileGuard> guard;
  std::shared_ptr<domain::AgentContextStore> contexts;
  std::shared_ptr<domain::FileSystem> fs;
  // Without it every reader gets "CLAUDE.md".
  std::shared_ptr<domain::ProfileStore> profiles = nullptr;
  // The requester's permissions; without it no requester's reading is
  // restricted.
  std::shared_ptr<domain::PermissionStore> permissions = nullptr;
};

class ReadContext {
 public:
  explicit ReadContext(ReadContextPorts ports) : ports_(std::move(ports)) {}
  // The named agent's context; without target, the root's context file
  // that the requester's program reads (its profile's convention file),
  // "CLAUDE.md" for a request without a known agent or profile. A missing
  // file, and a program that reads none, are NotFound in words an agent
  // can act on. The file is read beneath the root: a link inside it is
  // followed, one out of it, a special file and a file past
  // kContextFileMaxBytes are refused, and so is a file the requester's
  // own permissions keep it from reading.
  AppResult<std::string> execute(const domain::Project& project,
                                 std::optional<domain::AgentId> requester,
                                 const std::optional<std::string>& target) const;

 private:
  ReadContextPorts ports_;
};

struct ProposeContextPorts {
  std::shared_ptr<domain::FileGuard> guard;
  std::shared_ptr<domain::AgentContextStore> contexts;
  std::shared_ptr<domain::FileSystem> fs;
  std::shared_ptr<domain::Clock> clock;
  // Picks the file as ReadContext does; without it "CLAUDE.md".
  std::shared_ptr<domain::ProfileStore> profiles = nullptr;
};

class ProposeContext {
 public:
  explicit ProposeContext(ProposeContextPorts ports) : ports_(std::move(ports)) {}
  // None when the document was written; the proposal's full path when the
  // text was filed as a proposal instead. The project context written is
  // the file ReadContext reads for the requester, and a text that read
  // would refuse (past kContextFileMaxBytes, not UTF-8) is refused here
  // with the read's words.
  AppResult<std::optional<std::string>> execute(const domain::Project& project,
                                                std::optional<domain::AgentId> requester,
                                                const std::optional<std::string>& target,
                                                std::string_view content) const;
  // Writes "<id>-<ms>.md", or "<id>-<ms>-2.md", "-3", ... when that name is
  // taken; filings into one folder run one at a time. Answers the full path.
  AppResult<std::string> file_proposal(const domain::Project& project, domain::AgentId requester,
                                       std::string_view content) const;

 private:
  std::shared_ptr<std::mutex> filing_lock(const std::string& folder) const;

  ProposeContextPorts ports_;
  mutable std::mutex filing_mutex_;
  mutable std::unordered_map<std::string, std::shared_ptr<std::mutex>> filing_locks_;
};

struct ReadMemoryPorts {
  std::shared_ptr<domain::FileGuard> guard;
  std::shared_ptr<domain::MemoryStore> store;
};

class ReadMemory {
 public:
  explicit ReadMemory(ReadMemoryPorts ports) : ports_(std::move(ports)) {}
  // The note's body without its front matter, or the index lines without
  // a slug.
  AppResult<std::string> execute(const domain::Project& project,
                                 std::optional<domain::AgentId> requester,
                                 const std::optional<std::string>& slug) const;

 private:
  ReadMemoryPorts ports_;
};

struct WriteMemoryPorts {
  std::shared_ptr<domain::FileGuard> guard;
  std::shared_ptr<domain::MemoryStore> store;
};

class WriteMemory {
 public:
  explicit WriteMemory(WriteMemoryPorts ports) : ports_(std::move(ports)) {}
  // A `project` note named after the slug, described "memory note <slug>".
  AppResult<void> execute(const domain::Project& project, std::optional<domain::AgentId> requester,
                          std::string_view slug, std::string content) const;

 private:
  WriteMemoryPorts ports_;
};

}  // namespace kavo::application
