// Ports through which the application starts and drives child processes
// and agents: pseudo-terminals, plain child processes, background
// commands, agent runtimes, structured agent sessions, transcript readers,
// permission probes and projectors; with the records that travel through
// them. (The sandbox enforcer is declared beside the sandbox plan.)
//
// Every port may be called from several threads at once. Operations that
// wait for a child or an agent block the calling thread (run them on a
// worker thread); the others return at once, at most after a short internal
// lock. A `Stream` result blocks its reader between items: drain it on a
// thread of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "domain/ids.hpp"
#include "domain/permission/sandbox.hpp"
#include "domain/ports/agent_processes.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/stream.hpp"
#include "domain/ports/work_stores.hpp"

namespace kavo::domain {

struct Project;
enum class ProjectorKey : std::uint8_t;

// The error of the pseudo-terminal port.
struct PtyError {
  struct Spawn {
    static constexpr std::string_view kText = "pty spawn failed: {}";
    std::string text;
  };
  struct Io {
    static constexpr std::string_view kText = "pty io failed: {}";
    std::string text;
  };
  struct HandleNotFound {
    static constexpr std::string_view kText = "pty handle not found";
  };
  KAVO_ERROR_ENUM(PtyError, Spawn, Io, HandleNotFound);
};

// The error of the process spawner.
struct ProcessError {
  struct Spawn {
    static constexpr std::string_view kText = "process spawn failed: {}";
    std::string text;
  };
  struct Io {
    static constexpr std::string_view kText = "process io failed: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(ProcessError, Spawn, Io);
};

// The error of the agent runtime port.
struct RuntimeError {
  struct Failed {
    static constexpr std::string_view kText = "agent runtime: {}";
    std::string text;
  };
  struct InvalidInvocation {
    static constexpr std::string_view kText = "agent runtime: invalid invocation: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(RuntimeError, Failed, InvalidInvocation);
};

// The error of agent sessions and the session factory.
struct AgentSessionError {
  struct Start {
    static constexpr std::string_view kText = "agent session start failed: {}";
    std::string text;
  };
  struct Io {
    static constexpr std::string_view kText = "agent session io failed: {}";
    std::string text;
  };
  struct Decode {
    static constexpr std::string_view kText = "agent session decode failed: {}";
    std::string text;
  };
  struct ReplyTimeout {
    static constexpr std::string_view kText = "agent session reply timed out";
  };
  KAVO_ERROR_ENUM(AgentSessionError, Start, Io, Decode, ReplyTimeout);
};

// How an agent's context reaches its program.
struct ContextInjectionPlan {
  // Written to this file in the working folder before the start.
  struct ConventionFile {
    std::string file;
    friend bool operator==(const ConventionFile&, const ConventionFile&) = default;
  };
  // Passed as these arguments, already appended to the spec's `args`.
  struct Flag {
    std::vector<std::string> args;
    friend bool operator==(const Flag&, const Flag&) = default;
  };
  struct Stdin {
    friend bool operator==(const Stdin&, const Stdin&) = default;
  };
  // Passed in this environment variable.
  struct Env {
    std::string name;
    friend bool operator==(const Env&, const Env&) = default;
  };
  using Variant = std::variant<ConventionFile, Flag, Stdin, Env>;

  template <AlternativeOf<Variant> V>
  ContextInjectionPlan(V&& v) : value(std::forward<V>(v)) {}
  friend bool operator==(const ContextInjectionPlan&, const ContextInjectionPlan&) = default;

  Variant value;
};

// How a launch relates to the agent program's own conversation.
struct SessionPlan {
  struct Fresh {
    friend bool operator==(const Fresh&, const Fresh&) = default;
  };
  // A new conversation under this identifier.
  struct Assign {
    std::string conversation;
    friend bool operator==(const Assign&, const Assign&) = default;
  };
  // Continue this earlier conversation.
  struct Resume {
    std::string conversation;
    friend bool operator==(const Resume&, const Resume&) = default;
  };
  using Variant = std::variant<Fresh, Assign, Resume>;

  template <AlternativeOf<Variant> V>
  SessionPlan(V&& v) : value(std::forward<V>(v)) {}
  friend bool operator==(const SessionPlan&, const SessionPlan&) = default;

  Variant value;
};

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// What to start as a child process.
struct SpawnSpec {
  // A command name looked up on PATH, or a path.
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
  // Set on top of the inherited environment, in order; a later pair for
  // the same name wins.
  EnvPairs env;
  // Absent for plain terminals and commands.
  std::optional<ContextInjectionPlan> context_injection;
  // Absent when the child runs unconfined.
  std::optional<SandboxPlan> sandbox;

  friend bool operator==(const SpawnSpec&, const SpawnSpec&) = default;
};

// The context text of a launch and where it goes.
struct PreparedContext {
  // Markdown.
  std::string content;
  // The name the program finds it under; also what replaces "{path}" in a
  // flag injection.
  std::string file_name;
  std::string project_root;

  friend bool operator==(const PreparedContext&, const PreparedContext&) = default;
};

// Launch constraints of a structured Codex session. Without one the
// factory uses "workspace-write" with the project root writable.
struct StructuredProviderLaunchPolicy {
  // "workspace-write" or "read-only".
  std::string sandbox_mode;
  std::vector<std::string> writable_roots;
  bool network_disabled = false;

  friend bool operator==(const StructuredProviderLaunchPolicy&,
                         const StructuredProviderLaunchPolicy&) = default;
};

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

// How a child ended: the exit code when it exited, none when a signal
// ended it.
struct ExitStatus {
  std::optional<std::int32_t> code;

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

struct Output {
  ExitStatus status;
  std::vector<std::uint8_t> stdout_bytes;
  std::vector<std::uint8_t> stderr_bytes;

  friend bool operator==(const Output&, const Output&) = default;
};

// One event of a structured session's reply stream. `Final` is the last
// event that matters in a turn; every other event counts as progress; a
// `RateLimited` event is remembered so that a turn ending without `Final`
// can be resumed after the reset.
struct ReplyEvent {
  struct TextDelta {
    std::string text;
    friend bool operator==(const TextDelta&, const TextDelta&) = default;
  };
  // The tool's name, or the item type the agent program reports.
  struct ToolActivity {
    std::string label;
    friend bool operator==(const ToolActivity&, const ToolActivity&) = default;
  };
  struct Announcement {
    std::string text;
    friend bool operator==(const Announcement&, const Announcement&) = default;
  };
  struct Progress {
    friend bool operator==(const Progress&, const Progress&) = default;
  };
  // When the limit resets, in milliseconds since the Unix epoch.
  struct RateLimited {
    std::optional<std::uint64_t> resets_at_ms;
    friend bool operator==(const RateLimited&, const RateLimited&) = default;
  };
  struct Error {
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
  };
  struct Final {
    std::string text;
    friend bool operator==(const Final&, const Final&) = default;
  };
  using Variant =
      std::variant<TextDelta, ToolActivity, Announcement, Progress, RateLimited, Error, Final>;

  template <AlternativeOf<Variant> V>
  ReplyEvent(V&& v) : value(std::forward<V>(v)) {}

  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }
  friend bool operator==(const ReplyEvent&, const ReplyEvent&) = default;

  Variant value;
};

// What the background runner needs to run one task.
struct BackgroundTaskSpec {
  TaskId task_id;
  BackgroundTaskKind kind;
  // Reported back with the completion.
  ProjectId project_id;
  AgentId owner_agent_id;
  // Absent for tasks that are not command-backed.
  std::optional<SpawnSpec> command;
  // When the task expires, in milliseconds since the Unix epoch; none for
  // no limit.
  std::optional<std::uint64_t> deadline_ms;

  friend bool operator==(const BackgroundTaskSpec&, const BackgroundTaskSpec&) = default;
};

// The runner's report that a task finished.
struct BackgroundTaskCompletion {
  TaskId task_id;
  BackgroundTaskResult result;

  friend bool operator==(const BackgroundTaskCompletion&,
                         const BackgroundTaskCompletion&) = default;
};

using ReplyStream = Stream<ReplyEvent>;
using ByteChunk = std::vector<std::uint8_t>;

// A client's view of a terminal from a point on: the output retained so
// far and a subscription to every later chunk.
struct PtyAttachment {
  ByteChunk scrollback;
  std::unique_ptr<Stream<ByteChunk>> output;
};

// Pseudo-terminals. `spawn` applies the spec's sandbox plan to the child
// and keeps its output in a bounded scrollback and for one subscriber. A
// terminal the port does not know is `HandleNotFound`.
class PtyPort {
 public:
  virtual ~PtyPort() = default;
  // Blocks until the child runs. Rows and columns are not zero.
  virtual Result<SessionId, PtyError> spawn(const SpawnSpec& spec, std::uint16_t rows,
                                            std::uint16_t cols) = 0;
  virtual Result<void, PtyError> write(SessionId id, std::span<const std::uint8_t> bytes) = 0;
  virtual Result<void, PtyError> resize(SessionId id, std::uint16_t rows, std::uint16_t cols) = 0;
  // One subscriber per terminal: a new subscription ends the earlier one's
  // stream; a terminal whose output has ended gives a stream that ends at
  // once.
  virtual Result<std::unique_ptr<Stream<ByteChunk>>, PtyError> subscribe_output(SessionId id) = 0;
  // A copy of the retained output, oldest first.
  virtual Result<ByteChunk, PtyError> scrollback(SessionId id) = 0;
  // The scrollback and a new subscription taken in one step, so that no
  // chunk falls between them nor shows in both. This default (for ports
  // without a reader thread) subscribes first: a chunk may show twice,
  // none is lost.
  virtual Result<PtyAttachment, PtyError> attach_output(SessionId id) {
    auto output = subscribe_output(id);
    if (!output) return std::unexpected(output.error());
    auto kept = scrollback(id);
    if (!kept) return std::unexpected(kept.error());
    return PtyAttachment{std::move(*kept), std::move(*output)};
  }
  // Blocks until the child has ended (checked every 20 ms).
  virtual Result<ExitStatus, PtyError> wait(SessionId id) = 0;
  virtual Result<std::optional<ExitStatus>, PtyError> try_wait(SessionId id) = 0;
  // Ends the child and forgets the terminal.
  virtual Result<ExitStatus, PtyError> kill(SessionId id) = 0;
  // The process id of the terminal's child while the port knows it; none
  // for a port that runs no real process.
  virtual std::optional<std::int32_t> process_id(SessionId id) {
    (void)id;
    return std::nullopt;
  }
};

// The text of the terminal port's error when its registry lock was left
// poisoned by a crashed thread.
inline constexpr std::string_view kPtyRegistryPoisoned = "pty registry poisoned";

class ProcessSpawner {
 public:
  virtual ~ProcessSpawner() = default;
  // Runs the child to its end and captures both outputs; no time limit. A
  // `cwd` of exactly "/" leaves the working folder unchanged.
  virtual Result<Output, ProcessError> run(const SpawnSpec& spec) = 0;
};

inline constexpr std::string_view kRunnerNeedsCommand =
    "command-backed runner requires a command spec";
inline constexpr std::string_view kCompletionsTakenTwice =
    "subscribe_completions must be called exactly once";

using CompletionStream = Stream<BackgroundTaskCompletion>;

class BackgroundTaskRunner {
 public:
  virtual ~BackgroundTaskRunner() = default;
  // Returns once the task runs; its end comes later as a completion. A
  // spec without a command is `Runner` kRunnerNeedsCommand.
  virtual Result<void, BackgroundTaskPortError> spawn(const BackgroundTaskSpec& spec) = 0;
  // Always succeeds, also for unknown or finished tasks; the completion of
  // a running one then says it was cancelled.
  virtual Result<void, BackgroundTaskPortError> cancel(TaskId id) = 0;
  // The runner's one stream of completions, taken once at start-up; a
  // second call stops the program (kCompletionsTakenTwice).
  virtual std::unique_ptr<CompletionStream> subscribe_completions() = 0;
};

class AgentRuntime {
 public:
  virtual ~AgentRuntime() = default;
  // Whether the profile's detection command exits with 0; `Failed` when it
  // times out ("detection timed out") or cannot start.
  virtual Result<bool, RuntimeError> detect(const AgentProfile& profile) = 0;
  // The spec that starts the profile's program: its args, then a flag
  // injection's args, then the session plan's; env empty; no sandbox. An
  // empty or relative working folder is `InvalidInvocation`.
  virtual Result<SpawnSpec, RuntimeError> prepare_invocation(const AgentProfile& profile,
                                                             const PreparedContext& context,
                                                             std::string_view run_dir,
                                                             const SessionPlan& plan) = 0;
};

// A structured (headless) agent session. One `send` is one turn; the
// caller never starts a turn before the previous turn's stream has ended.
class AgentSession {
 public:
  virtual ~AgentSession() = default;
  virtual SessionId id() const = 0;
  // Known once the program has reported it during a turn.
  virtual std::optional<std::string> conversation_id() const = 0;
  // The turn's events in order; the stream ends with the turn.
  virtual Result<std::unique_ptr<ReplyStream>, AgentSessionError> send(std::string_view prompt) = 0;
  // As `send`, also handing each event to `tap` as it arrives and closing
  // the tap when the turn ends. By default the tap gets no event: it is
  // closed once `send` has answered, and the turn is read from the stream.
  virtual Result<std::unique_ptr<ReplyStream>, AgentSessionError> send_with_tap(
      std::string_view prompt, std::unique_ptr<Sender<ReplyEvent>> tap);
  // As `send_with_tap`, giving the turn up when `stop` fires: a session
  // that can ends the turn's work (its process group, its exchange) and
  // fails with `Io` kTurnStopped. By default the token is not looked at.
  virtual Result<std::unique_ptr<ReplyStream>, AgentSessionError> send_until_stopped(
      std::string_view prompt, std::unique_ptr<Sender<ReplyEvent>> tap, std::stop_token stop);
  virtual Result<void, AgentSessionError> shutdown() = 0;
  // From now on each child process that a turn starts is registered as
  // `process` while it runs. A session that starts no process ignores it.
  virtual void register_children(std::shared_ptr<AgentProcessRegistry> /*registry*/,
                                 AgentProcess /*process*/) {}
};

inline constexpr std::string_view kTurnStopped = "turn cancelled before its end";

// The French texts of `start` for a profile without a structured adapter
// and for an OpenAI-compatible one without HTTP chat settings; the
// profile's name fills the braces.
inline constexpr std::string_view kNoStructuredAdapter =
    "le profil « {} » n'a pas d'adapter structuré";
inline constexpr std::string_view kNoChatHttp =
    "le profil « {} » n'a pas de configuration chatHttp";

class AgentSessionFactory {
 public:
  virtual ~AgentSessionFactory() = default;
  // True when the profile has a structured adapter.
  virtual bool supports(const AgentProfile& profile) = 0;
  // A new session with a new random id, running no turn yet. `agent_name`
  // defaults to the last component of `working_dir`. The context's text is
  // the system prompt of HTTP chat sessions.
  virtual Result<std::unique_ptr<AgentSession>, AgentSessionError> start(
      const AgentProfile& profile, const PreparedContext& context, std::string_view working_dir,
      const SessionPlan& plan, std::optional<std::string> agent_name, const EnvPairs& env,
      const std::optional<SandboxPlan>& sandbox,
      const std::optional<StructuredProviderLaunchPolicy>& policy) = 0;
};

struct ConversationDetails {
  std::optional<std::string> last_topic;
  std::optional<std::uint64_t> token_count;

  friend bool operator==(const ConversationDetails&, const ConversationDetails&) = default;
};

// Reads the transcripts an agent program keeps of its own conversations.
class SessionInspector {
 public:
  virtual ~SessionInspector() = default;
  virtual bool supports(const AgentProfile& profile) = 0;
  // A transcript that cannot be read gives the file-system error's text.
  virtual Result<ConversationDetails, std::string> details(std::string_view project_root,
                                                           std::string_view conversation) = 0;
};

// Whatever keeps a turn watch running; destroying it stops the watch.
class WatchToken {
 public:
  virtual ~WatchToken() = default;
};

// An armed turn watch, owned by whoever armed it. Releasing it stops the
// watch.
class TurnWatchHandle {
 public:
  explicit TurnWatchHandle(std::unique_ptr<WatchToken> token) : token_(std::move(token)) {}

 private:
  std::unique_ptr<WatchToken> token_;
};

class TurnWatcher {
 public:
  virtual ~TurnWatcher() = default;
  virtual bool supports(const AgentProfile& profile) = 0;
  // Calls `on_turn` with the agent's id, on the watcher's own thread, for
  // each new finished turn of the project's newest transcript.
  virtual TurnWatchHandle watch(AgentId agent, std::optional<std::string> conversation,
                                std::string_view project_root,
                                std::function<void(AgentId)> on_turn) = 0;
};

class RuntimePermissionProbe {
 public:
  virtual ~RuntimePermissionProbe() = default;
  virtual Result<RuntimePermissionSnapshot, RuntimeError> probe_runtime_permissions(
      const Project& project, AgentId agent) = 0;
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

// What a permission projection is made for.
struct ProjectionContext {
  // A folder the agent program is also given (the project root).
  std::string project_root;
  std::string run_dir;
  std::optional<std::string> model;
  std::optional<std::string> provider_id;
  std::optional<std::string> base_url;
  // "OPENAI_API_KEY" for a profile with Codex provider settings.
  std::optional<std::string> key_env;

  friend bool operator==(const ProjectionContext&, const ProjectionContext&) = default;
};

// Projects permissions into an agent program's own settings.
class PermissionProjector {
 public:
  virtual ~PermissionProjector() = default;
  virtual ProjectorKey key() const = 0;
  virtual PermissionProjection project(const std::optional<EffectivePermissions>& permissions,
                                       bool network_allowed, const ProjectionContext& context) = 0;
  // The files, relative to the run folder, this projector rewrites whole.
  virtual std::vector<std::string> owned_replace_paths() const = 0;
};

}  // namespace kavo::domain
