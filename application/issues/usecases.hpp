// The ticket use cases of both front doors and of the agents' ticket
// tools: create, read, list, update and delete a ticket, link and unlink
// it, assign and unassign an agent, read and replace its notebook.
//
// Each reads the ticket, builds its next state with the record's own
// operations and hands it to the store with the version the caller last
// saw; the store refuses a stale version. Events follow only a change the
// store has accepted. No use case holds state or a lock of its own.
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

namespace kavo::domain {
class IssueStore;
class IssueNumberAllocator;
class AgentContextStore;
class IdGenerator;
class Clock;
class EventBus;
}  // namespace kavo::domain

namespace kavo::application::issues {

// The clock's milliseconds; a reading of zero or below gives 0.
std::uint64_t now(domain::Clock& clock);

// Every id must be an agent of the project's manifest ("agent {}" not
// found otherwise); an empty list reads nothing.
AppResult<void> validate_agents(domain::AgentContextStore& agents, const domain::Project& project,
                                const std::vector<domain::AgentId>& ids);

// The agents with an "assigned" entry, once each, in entry order.
std::vector<domain::AgentId> assigned_set(const domain::Issue& issue);

void replace_assigned_agents(domain::Issue& issue, const std::vector<domain::AgentId>& ids);

// issueUpdated, then a status and a priority change, then assignments in
// the new list's order and unassignments in the old one's.
void publish_update_events(domain::EventBus& bus, const domain::Issue& issue,
                           domain::IssueStatus old_status, domain::IssuePriority old_priority,
                           const std::vector<domain::AgentId>& old_assigned);

struct CreateIssueInput {
  domain::Project project;
  std::string title;
  std::string description;
  domain::IssueStatus status = domain::IssueStatus::Open;
  domain::IssuePriority priority = domain::IssuePriority::Low;
  std::vector<domain::AgentId> assigned_agent_ids;
  std::vector<domain::IssueLink> links;
  domain::IssueActor actor;
};

struct CreateIssuePorts {
  std::shared_ptr<domain::IssueStore> store;
  std::shared_ptr<domain::IssueNumberAllocator> numbers;
  std::shared_ptr<domain::AgentContextStore> agents;
  std::shared_ptr<domain::IdGenerator> ids;
  std::shared_ptr<domain::Clock> clock;
  std::shared_ptr<domain::EventBus> events;
};

class CreateIssue {
 public:
  explicit CreateIssue(CreateIssuePorts ports) : ports_(std::move(ports)) {}

  // The number is used up only by a ticket stored under it.
  AppResult<domain::Issue> execute(const CreateIssueInput& input);

 private:
  CreateIssuePorts ports_;
};

struct ReadIssueInput {
  domain::Project project;
  domain::IssueRef issue_ref;
};

struct ReadIssuePorts {
  std::shared_ptr<domain::IssueStore> store;
};

class ReadIssue {
 public:
  explicit ReadIssue(ReadIssuePorts ports) : ports_(std::move(ports)) {}
  AppResult<domain::Issue> execute(const ReadIssueInput& input);

 private:
  ReadIssuePorts ports_;
};

struct ListIssuesInput {
  domain::Project project;
  domain::IssueListFilter filter;
};

struct ListIssuesPorts {
  std::shared_ptr<domain::IssueStore> store;
};

class ListIssues {
 public:
  explicit ListIssues(ListIssuesPorts ports) : ports_(std::move(ports)) {}
  AppResult<std::vector<domain::IssueIndexEntry>> execute(const ListIssuesInput& input);

 private:
  ListIssuesPorts ports_;
};

struct UpdateIssueInput {
  domain::Project project = {};
  domain::IssueRef issue_ref = {};
  std::uint64_t expected_version = 0;
  domain::IssueActor actor = {};
  std::optional<std::string> title = {};
  std::optional<std::string> description = {};
  std::optional<domain::IssueStatus> status = {};
  std::optional<domain::IssuePriority> priority = {};
  // The whole new set; an empty list removes every assignment.
  std::optional<std::vector<domain::AgentId>> assigned_agent_ids = {};
};

struct UpdateIssuePorts {
  std::shared_ptr<domain::IssueStore> store;
  std::shared_ptr<domain::AgentContextStore> agents;
  std::shared_ptr<domain::Clock> clock;
  std::shared_ptr<domain::EventBus> events;
};

class UpdateIssue {
 public:
  explicit UpdateIssue(UpdateIssuePorts ports) : ports_(std::move(ports)) {}
  AppResult<domain::Issue> execute(const UpdateIssueInput& input);

 private:
  UpdateIssuePorts ports_;
};

struct DeleteIssueInput {
  domain::Project project;
  domain::IssueRef issue_ref;
};

struct DeleteIssuePorts {
  std::shared_ptr<domain::IssueStore> store;
  std::shared_ptr<domain::EventBus> events;
};

class DeleteIssue {
 public:
  explicit DeleteIssue(DeleteIssuePorts ports) : ports_(std::move(ports)) {}
  // Links of other tickets to it stay.
  AppResult<domain::IssueRef> execute(const DeleteIssueInput& input);

 private:
  DeleteIssuePorts ports_;
};

struct LinkIssuesInput {
  domain::Project project;
  domain::IssueRef issue_ref;
  domain::IssueRef target;
  domain::IssueLinkKind kind = domain::IssueLinkKind::RelatesTo;
  std::uint64_t expected_version = 0;
  domain::IssueActor actor;
};

struct LinkIssuesPorts {
  std::shared_ptr<domain::IssueStore> store;
  std::shared_ptr<domain::Clock> clock;
  std::shared_ptr<domain::EventBus> events;
};

// Links are one-sided: only the source ticket is written.
class LinkIssues {
 public:
  explicit LinkIssues(LinkIssuesPorts ports) : ports_(std::move(ports)) {}
  AppResult<domain::Issue> execute(const LinkIssuesInput& input);

 private:
  LinkIssuesPorts ports_;
};

struct UnlinkIssuesInput {
  domain::Project project;
  domain::IssueRef issue_ref;
  domain::IssueRef target;
  // Absent: every kind.
  std::optional<domain::IssueLinkKind> kind;
  std::uint64_t expected_version = 0;
  domain::IssueActor actor;
};

struct UnlinkIssuesPorts {
  std::shared_ptr<domain::IssueStore> store;
  std::shared_ptr<domain::Clock> clock;
  std::shared_ptr<domain::EventBus> events;
};

class UnlinkIssues {
 public:
  explicit UnlinkIssues(UnlinkIssuesPorts ports) : ports_(std::move(ports)) {}
  AppResult<domain::Issue> execute(const UnlinkIssuesInput& input);

 private:
  UnlinkIssuesPorts ports_;
};

struct AssignIssueAgentInput {
  domain::Project project;
  domain::IssueRef issue_ref;
  domain::AgentId agent_id;
  // False unassigns.
  bool assign = true;
  std::uint64_t expected_version = 0;
  domain::IssueActor actor;
};

struct AssignIssueAgentPorts {
  std::shared_ptr<domain::IssueStore> store;
  std::shared_ptr<domain::AgentContextStore> agents;
  std::shared_ptr<domain::Clock> clock;
  std::shared_ptr<domain::EventBus> events;
};

class AssignIssueAgent {
 public:
  explicit AssignIssueAgent(AssignIssueAgentPorts ports) : ports_(std::move(ports)) {}
  AppResult<domain::Issue> execute(const AssignIssueAgentInput& input);

 private:
  AssignIssueAgentPorts ports_;
};

struct ReadIssueCarnetInput {
  domain::Project project;
  domain::IssueRef issue_ref;
};

struct ReadIssueCarnetPorts {
  std::shared_ptr<domain::IssueStore> store;
};

class ReadIssueCarnet {
 public:
  explicit ReadIssueCarnet(ReadIssueCarnetPorts ports) : ports_(std::move(ports)) {}
  AppResult<domain::IssueCarnet> execute(const ReadIssueCarnetInput& input);

 private:
  ReadIssueCarnetPorts ports_;
};

struct UpdateIssueCarnetInput {
  domain::Project project;
  domain::IssueRef issue_ref;
  std::string text;
  // Of the ticket.
  std::uint64_t expected_version = 0;
  domain::IssueActor actor;
};

struct UpdateIssueCarnetPorts {
  std::shared_ptr<domain::IssueStore> store;
  std::shared_ptr<domain::Clock> clock;
  std::shared_ptr<domain::EventBus> events;
};

class UpdateIssueCarnet {
 public:
  explicit UpdateIssueCarnet(UpdateIssueCarnetPorts ports) : ports_(std::move(ports)) {}
  // The notebook as stored, at the ticket's new version.
  AppResult<domain::IssueCarnet> execute(const UpdateIssueCarnetInput& input);

 private:
  UpdateIssueCarnetPorts ports_;
};

}  // namespace kavo::application::issues
