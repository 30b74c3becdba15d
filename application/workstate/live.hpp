// What each agent of a project says it is doing: recorded through the
// project's live-state store and read back lean, after pruning.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/error.hpp"
#include "domain/ids.hpp"
#include "domain/work/live_state.hpp"

namespace kavo::domain {
class Clock;
class LiveStateStore;
}  // namespace kavo::domain

namespace kavo::application {

// Entries older than this are pruned on a lean read...
inline constexpr std::int64_t kLiveStateMaxAgeMs = 21'600'000;
// ...and at most this many of the newest are kept.
inline constexpr std::size_t kLiveStateMaxEntries = 64;

struct UpdateLiveStatePorts {
  std::shared_ptr<domain::LiveStateStore> store;
  std::shared_ptr<domain::Clock> clock;
};

class UpdateLiveState {
 public:
  explicit UpdateLiveState(UpdateLiveStatePorts ports) : ports_(std::move(ports)) {}
  // Replaces the agent's entry where it stands, or appends one. Texts over
  // 2048 bytes are refused, longer than 160 characters cut.
  AppResult<void> execute(domain::AgentId agent, std::string intent, domain::WorkStatus status,
                          std::optional<domain::TicketId> ticket,
                          std::optional<std::string> progress,
                          std::optional<domain::TicketId> last_delegation);

 private:
  UpdateLiveStatePorts ports_;
};

struct LeanLiveEntry {
  domain::AgentId agent_id;
  std::optional<domain::TicketId> ticket;
  std::string intent;
  domain::WorkStatus status = domain::WorkStatus::Idle;
  std::optional<domain::TicketId> last_delegation;

  friend bool operator==(const LeanLiveEntry&, const LeanLiveEntry&) = default;
};

using LeanLiveState = std::vector<LeanLiveEntry>;

// Each entry in place, without progress and update time.
LeanLiveState to_lean(domain::LiveState state);

struct GetLiveStateLeanPorts {
  std::shared_ptr<domain::LiveStateStore> store;
  std::shared_ptr<domain::Clock> clock;
};

class GetLiveStateLean {
 public:
  explicit GetLiveStateLean(GetLiveStateLeanPorts ports) : ports_(std::move(ports)) {}
  // Prunes (rewriting the document every time), then loads.
  AppResult<LeanLiveState> execute();

 private:
  GetLiveStateLeanPorts ports_;
};

}  // namespace kavo::application
