// Before the application quits: the busy agents and the queued, running or
// waiting background tasks of the open projects, counted and listed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "application/error.hpp"
#include "application/workstate/project.hpp"

namespace kavo::application {

struct BusyAgentDetail {
  domain::ProjectId project_id;
  std::string project_name;
  domain::AgentId agent_id;
  std::string agent_name;
  std::optional<domain::TicketId> ticket_id;
  friend bool operator==(const BusyAgentDetail&, const BusyAgentDetail&) = default;
};

struct ActiveBackgroundTaskDetail {
  domain::ProjectId project_id;
  std::string project_name;
  domain::AgentId agent_id;
  std::string agent_name;
  domain::TaskId task_id;
  domain::BackgroundTaskState state = domain::BackgroundTaskState::Queued;
  std::string task_kind;
  friend bool operator==(const ActiveBackgroundTaskDetail&,
                         const ActiveBackgroundTaskDetail&) = default;
};

// A project whose agents or background tasks could not be read: work of
// unknown state, which holds the close back like work that runs.
struct UnknownWorkDetail {
  // None when the guard itself could not run.
  std::optional<domain::ProjectId> project_id;
  std::string project_name;
  std::string error;
  friend bool operator==(const UnknownWorkDetail&, const UnknownWorkDetail&) = default;
};

using AppExitWorkGuardDetail =
    std::variant<BusyAgentDetail, ActiveBackgroundTaskDetail, UnknownWorkDetail>;

struct AppExitWorkGuardState {
  std::vector<AppExitWorkGuardDetail> details;
  std::uint64_t busy_agent_count = 0;
  std::uint64_t active_background_task_count = 0;
  std::uint64_t unknown_work_count = 0;
  bool has_work_in_progress = false;
};

struct GetAppExitWorkGuardStatePorts {
  std::shared_ptr<GetProjectWorkState> work_state;
};

class GetAppExitWorkGuardState {
 public:
  explicit GetAppExitWorkGuardState(GetAppExitWorkGuardStatePorts ports)
      : ports_(std::move(ports)) {}
  // Projects one after the other. A project whose work state cannot be
  // read, whole or for its background tasks, counts as unknown work and
  // the others are still counted.
  AppResult<AppExitWorkGuardState> execute(const std::vector<domain::Project>& projects);

 private:
  GetAppExitWorkGuardStatePorts ports_;
};

}  // namespace kavo::application
