// Draining the turns of structured (headless) agent sessions: reading a
// turn's reply stream up to its Final event while keeping the input
// mediator told that the agent lives, publishing the announcements the
// agent makes for the user, and turning the end of a turn into a result.
//
//   auto outcome = drain_with_readiness_and_announcements_outcome(
//       std::nullopt, publisher, session, text, mediator, key, stop);
//
// Every drain blocks the calling thread until the turn ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "domain/ids.hpp"
#include "domain/ports/agent_session.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::domain {
class EventBus;
class InputMediator;
}  // namespace kavo::domain

namespace kavo::application {

inline constexpr std::string_view kStreamEndedWithoutFinal =
    "le flux de réponse s'est terminé sans événement Final";

struct DrainOutcome {
  // The turn's Final event arrived, with its (possibly empty) text.
  struct Final {
    std::string text;
    friend bool operator==(const Final&, const Final&) = default;
  };
  // The stream ended without a Final after a RateLimited event; the reset
  // time of the last one.
  struct SessionLimit {
    std::optional<std::uint64_t> resets_at_ms;
    friend bool operator==(const SessionLimit&, const SessionLimit&) = default;
  };
  std::variant<Final, SessionLimit> value;
  friend bool operator==(const DrainOutcome&, const DrainOutcome&) = default;
};

using DrainResult = Result<DrainOutcome, domain::AgentSessionError>;

// The announcements of one ask, published as agentAnnouncement.
class AnnouncementPublisher {
 public:
  AnnouncementPublisher(std::shared_ptr<domain::EventBus> events, domain::ProjectId project,
                        domain::AgentId target, domain::TicketId ticket,
                        std::optional<domain::AgentId> requester)
      : events_(std::move(events)),
        project_(project),
        target_(target),
        ticket_(ticket),
        requester_(requester) {}

  // Publishes an Announcement, stamped with the wall clock; ignores the
  // other events.
  void publish_event(const domain::ReplyEvent& event) const;

 private:
  std::shared_ptr<domain::EventBus> events_;
  domain::ProjectId project_;
  domain::AgentId target_;
  domain::TicketId ticket_;
  std::optional<domain::AgentId> requester_;
};

// The mediator told of one agent's turn: alive at every event, idle at the
// Final.
struct DrainCallbacks {
  domain::InputMediator& mediator;
  domain::RuntimeAgentKey key;
};

// Reads the stream up to the Final (never past it). A RateLimited event is
// remembered (the last wins); Error events are dropped.
DrainResult drain_stream_to_final(std::unique_ptr<domain::ReplyStream> stream,
                                  const DrainCallbacks& callbacks,
                                  const AnnouncementPublisher* publisher = nullptr);

// The wake's drain: the plain one, at once.
DrainResult drain_reply_stream_with_readiness(std::unique_ptr<domain::ReplyStream> stream,
                                              domain::InputMediator& mediator,
                                              domain::RuntimeAgentKey key);

// Sends the text and drains the turn. With a publisher, announcements
// reach the bus from a thread of the turn while the send is pending. With
// a readiness limit, a send that has not answered by then is stopped and
// the drain fails with ReplyTimeout. `stop` gives the send up at any time
// (the session ends its turn when it can). No thread outlives the call.
DrainResult drain_with_readiness_and_announcements_outcome(
    std::optional<std::chrono::milliseconds> readiness_limit,
    const std::optional<AnnouncementPublisher>& publisher, domain::AgentSession& session,
    std::string_view text, domain::InputMediator& mediator, domain::RuntimeAgentKey key,
    std::stop_token stop = {});

// Whether the error is a session's report of a turn that ended without a
// final reply.
bool structured_no_reply_error(const domain::AgentSessionError& error);

}  // namespace kavo::application
