// Ports through which the use cases keep a project's work: tickets with
// their notebooks and numbers, sprints, background tasks, the agents' live
// work state, memory notes, and the conversations between agents with their
// logs, archives, hand-off summaries and provider session ids.
//
// Every port may be shared by several threads. Every operation blocks (run
// it on a worker thread) except those of ConversationRegistry. Where an
// operation takes a project root it works on that project's documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "domain/ids.hpp"
#include "domain/ports/config_stores.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::domain {

// The error of the memory note store.
struct MemoryError {
  struct NotFound {
    static constexpr std::string_view kText = "memory not found";
  };
  struct Frontmatter {
    static constexpr std::string_view kText = "memory frontmatter error: {}";
    std::string text;
  };
  struct Io {
    static constexpr std::string_view kText = "memory io failed: {}";
    std::string text;
  };
  struct Serialization {
    static constexpr std::string_view kText = "memory serialization failed: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(MemoryError, NotFound, Frontmatter, Io, Serialization);
};

// The error of the ticket store and the ticket number allocator.
struct IssueStoreError {
  struct NotFound {
    static constexpr std::string_view kText = "issue not found";
  };
  struct VersionConflict {
    static constexpr std::string_view kText = "issue version conflict: expected {}, actual {}";
    std::uint64_t expected = 0;
    std::uint64_t actual = 0;
  };
  struct Invalid {
    static constexpr std::string_view kText = "issue invalid: {}";
    std::string text;
  };
  struct Store {
    static constexpr std::string_view kText = "issue store failed: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(IssueStoreError, NotFound, VersionConflict, Invalid, Store);
};

// The error of the sprint store.
struct SprintStoreError {
  struct NotFound {
    static constexpr std::string_view kText = "sprint not found";
  };
  struct VersionConflict {
    static constexpr std::string_view kText = "sprint version conflict: expected {}, actual {}";
    std::uint64_t expected = 0;
    std::uint64_t actual = 0;
  };
  struct Invalid {
    static constexpr std::string_view kText = "sprint invalid: {}";
    std::string text;
  };
  struct Store {
    static constexpr std::string_view kText = "sprint store failed: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(SprintStoreError, NotFound, VersionConflict, Invalid, Store);
};

// The error of the background task store and runner.
struct BackgroundTaskPortError {
  struct NotFound {
    static constexpr std::string_view kText = "background task not found";
  };
  struct AlreadyExists {
    static constexpr std::string_view kText = "background task already exists";
  };
  struct Invalid {
    static constexpr std::string_view kText = "background task invalid: {}";
    std::string text;
  };
  struct Runner {
    static constexpr std::string_view kText = "background task runner failed: {}";
    std::string text;
  };
  struct Store {
    static constexpr std::string_view kText = "background task store failed: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(BackgroundTaskPortError, NotFound, AlreadyExists, Invalid, Runner, Store);
};

// Tickets. The four changing operations are serialised per project (also
// against other processes) and bring the ticket index up to date before
// they return.
class IssueStore {
 public:
  virtual ~IssueStore() = default;
  // `Invalid` "issue #<n> already exists" when the number is taken.
  virtual Result<void, IssueStoreError> create(const ProjectPath& root, const Issue& issue) = 0;
  virtual Result<Issue, IssueStoreError> get_by_ref(const ProjectPath& root, IssueRef ref) = 0;
  virtual Result<std::vector<IssueIndexEntry>, IssueStoreError> list(const ProjectPath& root,
                                                                     IssueListFilter filter) = 0;
  // Written as given only when the stored version equals `expected_version`;
  // otherwise `VersionConflict` (expected, actual) and nothing is written.
  virtual Result<void, IssueStoreError> update(const ProjectPath& root, const Issue& issue,
                                               std::uint64_t expected_version) = 0;
  virtual Result<void, IssueStoreError> delete_(const ProjectPath& root, IssueRef ref) = 0;
  virtual Result<IssueCarnet, IssueStoreError> read_carnet(const ProjectPath& root,
                                                           IssueRef ref) = 0;
  // Under the store's per-project serialisation: a version other than
  // `expected_version` is `VersionConflict`; otherwise sets the notebook
  // with its author and time, bumps the version by one, validates the
  // ticket (writing nothing when that fails), saves it with the index and
  // answers the notebook as stored.
  virtual Result<IssueCarnet, IssueStoreError> write_carnet(const ProjectPath& root, IssueRef ref,
                                                            std::string text, IssueActor actor,
                                                            std::int64_t at_ms,
                                                            std::uint64_t expected_version) = 0;
};

class IssueNumberAllocator {
 public:
  virtual ~IssueNumberAllocator() = default;
  // The project's next ticket number, under an exclusive lock that holds
  // across processes; a number is consumed even when no ticket follows.
  virtual Result<std::uint64_t, IssueStoreError> allocate_next(const ProjectPath& root) = 0;
};

// Sprints. Unlike the ticket store it takes no lock around its changes.
class SprintStore {
 public:
  virtual ~SprintStore() = default;
  // `Invalid` "sprint <id> already exists" when the id is taken.
  virtual Result<void, SprintStoreError> create(const ProjectPath& root, const Sprint& sprint) = 0;
  virtual Result<Sprint, SprintStoreError> get(const ProjectPath& root, SprintId id) = 0;
  // By order number, ascending; equal numbers keep their index order.
  virtual Result<std::vector<SprintIndexEntry>, SprintStoreError> list(const ProjectPath& root) = 0;
  // As IssueStore::update.
  virtual Result<void, SprintStoreError> update(const ProjectPath& root, const Sprint& sprint,
                                                std::uint64_t expected_version) = 0;
  virtual Result<void, SprintStoreError> delete_(const ProjectPath& root, SprintId id) = 0;
};

// Background tasks. Each task names its project; the store finds the
// project's document from it.
class BackgroundTaskStore {
 public:
  virtual ~BackgroundTaskStore() = default;
  // `AlreadyExists` when the project holds a task with the same id.
  virtual Result<void, BackgroundTaskPortError> create(const BackgroundTask& task) = 0;
  virtual Result<std::optional<BackgroundTask>, BackgroundTaskPortError> get(TaskId id) = 0;
  // Replaces the task of the same id where it stands; `NotFound` when its
  // project holds none.
  virtual Result<void, BackgroundTaskPortError> save(const BackgroundTask& task) = 0;
  // The agent's open tasks across the registered projects, by creation time
  // then by id (16 bytes, big-endian).
  virtual Result<std::vector<BackgroundTask>, BackgroundTaskPortError> list_open_for_agent(
      AgentId agent) = 0;
  // Finished tasks whose completion was not delivered, across the
  // registered projects, by last update then by id.
  virtual Result<std::vector<BackgroundTask>, BackgroundTaskPortError>
  list_undelivered_completions() = 0;
  // Reads the task, marks its completion delivered (allowed once) and
  // saves it.
  virtual Result<void, BackgroundTaskPortError> mark_completion_delivered(TaskId id) = 0;
};

// The live work state of one project's agents.
class LiveStateStore {
 public:
  virtual ~LiveStateStore() = default;
  // Empty when none was ever stored.
  virtual StoreResult<LiveState> load() = 0;
  // Replaces the agent's entry where it stands, or appends; then writes.
  virtual StoreResult<void> upsert(LiveEntry entry) = 0;
  // Drops entries older than `max_age_ms` and keeps the `max_entries` most
  // recently updated; then writes.
  virtual StoreResult<void> prune(std::uint64_t now_ms, std::int64_t max_age_ms,
                                  std::size_t max_entries) = 0;
};

class MemoryStore {
 public:
  virtual ~MemoryStore() = default;
  // The notes of the index, in index order.
  virtual Result<std::vector<Memory>, MemoryError> list(const ProjectPath& root) = 0;
  virtual Result<Memory, MemoryError> get(const ProjectPath& root, const MemorySlug& slug) = 0;
  // Writes the note and replaces (or adds) its index entry.
  virtual Result<void, MemoryError> save(const ProjectPath& root, const Memory& memory) = 0;
  // Removes the index entry; `NotFound`, writing nothing, when it is absent.
  virtual Result<void, MemoryError> delete_(const ProjectPath& root, const MemorySlug& slug) = 0;
  virtual Result<std::vector<MemoryIndexEntry>, MemoryError> read_index(
      const ProjectPath& root) = 0;
  // The note's outgoing links, each checked against the indexed slugs.
  virtual Result<std::vector<MemoryLink>, MemoryError> resolve_links(const ProjectPath& root,
                                                                     const MemorySlug& slug) = 0;
};

// The live log of a conversation: its turns in append order.
class ConversationLog {
 public:
  virtual ~ConversationLog() = default;
  // Appends to one conversation are serialised: turns never interleave.
  virtual StoreResult<void> append(ConversationId conversation, ConversationTurn turn) = 0;
  // Every turn, or those after `since`; empty when `since` is not in the log.
  virtual StoreResult<std::vector<ConversationTurn>> read(ConversationId conversation,
                                                          std::optional<TurnId> since) = 0;
  // The last n turns in log order (all of them when fewer).
  virtual StoreResult<std::vector<ConversationTurn>> last(ConversationId conversation,
                                                          std::size_t n) = 0;
};

struct ConversationStats {
  // The non-blank lines of the live log that read as a turn.
  std::uint64_t turns = 0;
  std::uint64_t bytes = 0;

  friend bool operator==(const ConversationStats&, const ConversationStats&) = default;
};

enum class PageDirection : std::uint8_t { Backward, Forward };

struct PageCursor {
  std::optional<TurnId> anchor;
  PageDirection direction = PageDirection::Backward;

  friend bool operator==(const PageCursor&, const PageCursor&) = default;
};

struct ConversationPage {
  std::vector<ConversationTurn> turns;
  std::optional<PageCursor> next;
  bool has_more = false;
};

// The page size that `page` uses for a requested limit: 0 means 50, more
// than 200 means 200.
std::size_t effective_page_limit(std::size_t limit);

class ConversationArchive {
 public:
  virtual ~ConversationArchive() = default;
  virtual StoreResult<ConversationStats> stats(ConversationId conversation) = 0;
  // Moves the turns before `up_to` into a new archive segment. Nothing
  // happens when `up_to` is the first turn or not in the live log.
  virtual StoreResult<void> rotate(ConversationId conversation, TurnId up_to) = 0;
  // Pages through the archive segments and the live log; the limit as
  // effective_page_limit says.
  virtual StoreResult<ConversationPage> page(ConversationId conversation, PageCursor cursor,
                                             std::size_t limit) = 0;
};

class HandoffStore {
 public:
  virtual ~HandoffStore() = default;
  virtual StoreResult<std::optional<Handoff>> load(ConversationId conversation) = 0;
  virtual StoreResult<void> save(ConversationId conversation, Handoff handoff) = 0;
};

class HandoffSummarizer {
 public:
  virtual ~HandoffSummarizer() = default;
  // Folds the turns into the previous summary, or into a new one.
  virtual Handoff fold(std::optional<Handoff> previous,
                       const std::vector<ConversationTurn>& turns) = 0;
};

// The session id that each agent provider gave to a conversation.
class ProviderSessionStore {
 public:
  virtual ~ProviderSessionStore() = default;
  virtual StoreResult<std::optional<std::string>> get(ConversationId conversation,
                                                      std::string_view provider) = 0;
  virtual StoreResult<void> set(ConversationId conversation, std::string_view provider,
                                std::string_view session) = 0;
};

// The two parties of a conversation in their one order: an absent party
// first, two present ones by their 16 bytes compared big-endian. (A, B)
// and (B, A) give the same pair.
std::pair<std::optional<AgentId>, std::optional<AgentId>> ordered_parties(std::optional<AgentId> a,
                                                                          std::optional<AgentId> b);

// A conversation open in this process.
struct RegisteredConversation {
  ConversationId id;
  ProjectId project;
  // In ordered_parties order.
  std::optional<AgentId> first;
  std::optional<AgentId> second;
  std::optional<SessionId> session;
  // The text kept by the last `suspend`.
  std::optional<std::string> suspended;

  friend bool operator==(const RegisteredConversation&, const RegisteredConversation&) = default;
};

// The conversations open in this process; nothing is persisted. Returns at
// once, never fails, and is safe from any thread.
class ConversationRegistry {
 public:
  virtual ~ConversationRegistry() = default;
  // The project's conversation between the two parties (unordered), made
  // with a new id when none exists.
  virtual RegisteredConversation resolve(ProjectId project, std::optional<AgentId> a,
                                         std::optional<AgentId> b) = 0;
  // No effect for an unknown id.
  virtual void bind_session(ConversationId conversation, SessionId session) = 0;
  // Clears the current session and keeps `text`; no effect for an unknown id.
  virtual void suspend(ConversationId conversation, std::string text) = 0;
  virtual std::optional<RegisteredConversation> get(ConversationId conversation) = 0;
};

}  // namespace kavo::domain
