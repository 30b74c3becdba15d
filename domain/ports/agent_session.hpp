// A structured (headless) agent session and its error.
//
// May be called from several threads at once. Operations that wait for a child or
// an agent block (run them on a worker thread); the others return at once. A
// `Stream` result blocks its reader between items: drain it on a thread of its own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "domain/ids.hpp"
#include "domain/ports/agent_processes.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/reply_event.hpp"
#include "domain/ports/stream.hpp"

namespace kavo::domain {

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
  // What the confinement of a turn's child finds that the user must hear
  // of (a repository the agent made that the user's git would run, a cover
  // of its view lost).
  using Tell = std::function<void(const std::string& text)>;
  // From now on each such finding of a turn is also given to `tell`, from
  // any thread, while the turn runs or as it ends. A session that starts no
  // process ignores it.
  virtual void tell_confinement_to(Tell /*tell*/) {}
};

inline constexpr std::string_view kTurnStopped = "turn cancelled before its end";

}  // namespace kavo::domain
