// The sprint use cases: list with ticket counts, create, rename, delete,
// reorder, and move a ticket into or out of a sprint. A ticket's sprint is
// held by the ticket, so moving one is a ticket change under the ticket
// store's rules; the sprint store checks versions only in `update`.
// Create, delete, reorder and the move into a sprint decide their writes
// from what they read, and hold the project's sprint plan over both.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/error.hpp"
#include "domain/ids.hpp"
#include "domain/project.hpp"
#include "domain/work/issue.hpp"
#include "domain/work/sprint.hpp"

namespace kavo::domain {
class IssueStore;
class SprintStore;
class IdGenerator;
class Clock;
class EventBus;
}  // namespace kavo::domain

namespace kavo::application::sprints {

// The clock's milliseconds; a reading of zero or below gives 0.
std::uint64_t now(domain::Clock& clock);

// issueUpdated, then issueSprintChanged.
void publish_issue_sprint_changed(domain::EventBus& bus, domain::IssueRef ref,
                                  std::optional<domain::SprintId> from,
                                  std::optional<domain::SprintId> to, std::uint64_t version);

// Sets (or clears) the ticket's sprint with the caller's expected version;
// publishes only when the sprint changed, though the ticket is rewritten
// with a raised version either way.
AppResult<domain::Issue> assign_ticket_sprint(domain::IssueStore& issues, domain::Clock& clock,
                                              domain::EventBus& bus, const domain::Project& project,
                                              domain::IssueRef ref, std::uint64_t expected_version,
                                              std::optional<domain::SprintId> sprint,
                                              const domain::IssueActor& actor);

struct SprintListEntry {
  domain::SprintIndexEntry sprint;
  std::uint64_t ticket_count = 0;

  friend bool operator==(const SprintListEntry&, const SprintListEntry&) = default;
};

struct ListSprintsInput {
  domain::Project project;
};

struct ListSprintsPorts {
  std::shared_ptr<domain::SprintStore> sprints;
  std::shared_ptr<domain::IssueStore> issues;
};

class ListSprints {
 public:
  explicit ListSprints(ListSprintsPorts ports) : ports_(std::move(ports)) {}
  // Counts every sprint's tickets from one listing of the project's
  // tickets (the same counts as one listing per sprint).
  AppResult<std::vector<SprintListEntry>> execute(const ListSprintsInput& input);

 private:
  ListSprintsPorts ports_;
};

struct CreateSprintInput {
  domain::Project project;
  std::string name;
  // Absent: planned.
  std::optional<domain::SprintStatus> status;
  domain::IssueActor actor;
};

struct CreateSprintPorts {
  std::shared_ptr<domain::SprintStore> sprints;
  std::shared_ptr<domain::IdGenerator> ids;
  std::shared_ptr<domain::Clock> clock;
  std::shared_ptr<domain::EventBus> events;
};

class CreateSprint {
 public:
  explicit CreateSprint(CreateSprintPorts ports) : ports_(std::move(ports)) {}
  // After the largest order; gaps are not filled.
  AppResult<domain::Sprint> execute(const CreateSprintInput& input);

 private:
  CreateSprintPorts ports_;
};

struct RenameSprintInput {
  domain::Project project;
  domain::SprintId sprint_id;
  std::string name;
  std::uint64_t expected_version = 0;
  domain::IssueActor actor;
};

struct RenameSprintPorts {
  std::shared_ptr<domain::SprintStore> sprints;
  std::shared_ptr<domain::Clock> clock;
  std::shared_ptr<domain::EventBus> events;
};

class RenameSprint {
 public:
  explicit RenameSprint(RenameSprintPorts ports) : ports_(std::move(ports)) {}
  AppResult<domain::Sprint> execute(const RenameSprintInput& input);

 private:
  RenameSprintPorts ports_;
};

struct DeleteSprintInput {
  domain::Project project;
  domain::SprintId sprint_id;
  domain::IssueActor actor;
};

struct DeleteSprintPorts {
  std::shared_ptr<domain::SprintStore> sprints;
  std::shared_ptr<domain::IssueStore> issues;
  std::shared_ptr<domain::Clock> clock;
  std::shared_ptr<domain::EventBus> events;
};

class DeleteSprint {
 public:
  explicit DeleteSprint(DeleteSprintPorts ports) : ports_(std::move(ports)) {}
  // Frees the sprint's tickets in ascending number, then deletes it. The
  // first failure stops it: tickets freed before stay free and the sprint
  // stays; a repeated deletion finishes the work.
  AppResult<void> execute(const DeleteSprintInput& input);

 private:
  AppResult<void> assign_issue(const DeleteSprintInput& input, domain::IssueRef ref);

  DeleteSprintPorts ports_;
};

struct ReorderSprintsInput {
  domain::Project project;
  // Every sprint of the project once, first to last.
  std::vector<domain::SprintId> ordered_sprint_ids;
  domain::IssueActor actor;
};

struct ReorderSprintsPorts {
  std::shared_ptr<domain::SprintStore> sprints;
  std::shared_ptr<domain::Clock> clock;
  std::shared_ptr<domain::EventBus> events;
};

class ReorderSprints {
 public:
  explicit ReorderSprints(ReorderSprintsPorts ports) : ports_(std::move(ports)) {}
  // Rewrites every sprint with orders 1 to n; the first failure leaves the
  // sprints before it at their new places.
  AppResult<std::vector<domain::Sprint>> execute(const ReorderSprintsInput& input);

 private:
  ReorderSprintsPorts ports_;
};

struct AssignTicketToSprintInput {
  domain::Project project;
  domain::IssueRef issue_ref;
  domain::SprintId sprint_id;
  std::uint64_t expected_version = 0;
  domain::IssueActor actor;
};

struct AssignTicketToSprintPorts {
  std::shared_ptr<domain::SprintStore> sprints;
  std::shared_ptr<domain::IssueStore> issues;
  std::shared_ptr<domain::Clock> clock;
  std::shared_ptr<domain::EventBus> events;
};

class AssignTicketToSprint {
 public:
  explicit AssignTicketToSprint(AssignTicketToSprintPorts ports) : ports_(std::move(ports)) {}
  AppResult<domain::Issue> execute(const AssignTicketToSprintInput& input);

 private:
  AssignTicketToSprintPorts ports_;
};

struct UnassignTicketFromSprintInput {
  domain::Project project;
  domain::IssueRef issue_ref;
  std::uint64_t expected_version = 0;
  domain::IssueActor actor;
};

struct UnassignTicketFromSprintPorts {
  std::shared_ptr<domain::IssueStore> issues;
  std::shared_ptr<domain::Clock> clock;
  std::shared_ptr<domain::EventBus> events;
};

class UnassignTicketFromSprint {
 public:
  explicit UnassignTicketFromSprint(UnassignTicketFromSprintPorts ports)
      : ports_(std::move(ports)) {}
  AppResult<domain::Issue> execute(const UnassignTicketFromSprintInput& input);

 private:
  UnassignTicketFromSprintPorts ports_;
};

}  // namespace kavo::application::sprints
