#include "application/issues/usecases.hpp"

#include <algorithm>
#include <unordered_set>

#include "domain/agent/manifest.hpp"
#include "domain/events.hpp"
#include "domain/ports/agent_context_store.hpp"
#include "domain/ports/clock.hpp"
#include "domain/ports/event_bus.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/id_generator.hpp"
#include "domain/ports/issue_number_allocator.hpp"
#include "domain/ports/issue_store.hpp"

namespace kavo::application::issues {

using domain::DomainEvent;
using domain::Issue;

namespace {

AppError invalid(const domain::IssueError& e) { return AppError::Invalid{e.message()}; }

bool contains(const std::vector<domain::AgentId>& ids, domain::AgentId id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

std::uint64_t now(domain::Clock& clock) {
  const std::int64_t ms = clock.now_millis();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

AppResult<void> validate_agents(domain::AgentContextStore& agents, const domain::Project& project,
                                const std::vector<domain::AgentId>& ids) {
  if (ids.empty()) return {};
  const domain::AgentManifest manifest = KAVO_TRY(agents.load_manifest(project));
  std::unordered_set<domain::AgentId> known;
  for (const auto& entry : manifest.agents) known.insert(entry.agent_id);
  for (const auto& id : ids)
    if (!known.contains(id))
      return std::unexpected(AppError::NotFound{fmt::format("agent {}", id)});
  return {};
}

std::vector<domain::AgentId> assigned_set(const Issue& issue) {
  std::vector<domain::AgentId> out;
  for (const auto& r : issue.agent_refs)
    if (r.role == domain::AgentIssueRole::Assigned && !contains(out, r.agent_id))
      out.push_back(r.agent_id);
  return out;
}

void replace_assigned_agents(Issue& issue, const std::vector<domain::AgentId>& ids) {
  issue.replace_assigned_agents(ids);
}

void publish_update_events(domain::EventBus& bus, const Issue& issue,
                           domain::IssueStatus old_status, domain::IssuePriority old_priority,
                           const std::vector<domain::AgentId>& old_assigned) {
  const auto ref = issue.ref();
  bus.publish(DomainEvent::IssueUpdated{ref, issue.version});
  if (issue.status != old_status)
    bus.publish(DomainEvent::IssueStatusChanged{ref, issue.status, issue.version});
  if (issue.priority != old_priority)
    bus.publish(DomainEvent::IssuePriorityChanged{ref, issue.priority, issue.version});
  const auto new_assigned = assigned_set(issue);
  for (const auto& id : new_assigned)
    if (!contains(old_assigned, id))
      bus.publish(DomainEvent::IssueAgentAssigned{ref, id, issue.version});
  for (const auto& id : old_assigned)
    if (!contains(new_assigned, id))
      bus.publish(DomainEvent::IssueAgentUnassigned{ref, id, issue.version});
}

AppResult<Issue> CreateIssue::execute(const CreateIssueInput& input) {
  KAVO_TRY(validate_agents(*ports_.agents, input.project, input.assigned_agent_ids));
  const auto& root = input.project.root;
  const auto lease = KAVO_TRY(ports_.numbers->lease_next(root));
  const std::uint64_t number = lease->number();
  for (const auto& link : input.links)
    if (link.target.number() != number) KAVO_TRY(ports_.store->get_by_ref(root, link.target));
  const auto id = domain::IssueId::from_uuid(ports_.ids->new_uuid());
  const std::uint64_t at = now(*ports_.clock);
  Issue issue;
  issue.id = id;
  issue.number = number;
  issue.title = input.title;
  issue.description = input.description;
  issue.status = input.status;
  issue.priority = input.priority;
  issue.links = input.links;
  issue.replace_assigned_agents(input.assigned_agent_ids);
  issue.created_by = input.actor;
  issue.updated_by = input.actor;
  issue.created_at = at;
  issue.updated_at = at;
  issue.version = 1;
  if (auto ok = issue.validate(); !ok) return std::unexpected(invalid(ok.error()));
  if (auto created = ports_.store->create(root, issue); !created) {
    // A number whose ticket exists already is used up, so that a counter
    // left behind its tickets moves on instead of refusing every creation.
    if (std::holds_alternative<domain::IssueStoreError::Invalid>(created.error().value))
      KAVO_TRY(lease->use());
    return std::unexpected(error_from(std::type_identity<AppError>{}, created.error()));
  }
  // The ticket is stored: a counter that could not move on is caught up by
  // the next creation, which finds the number taken.
  (void)lease->use();
  ports_.events->publish(DomainEvent::IssueCreated{issue.id, issue.ref()});
  return issue;
}

AppResult<Issue> ReadIssue::execute(const ReadIssueInput& input) {
  return KAVO_TRY(ports_.store->get_by_ref(input.project.root, input.issue_ref));
}

AppResult<std::vector<domain::IssueIndexEntry>> ListIssues::execute(const ListIssuesInput& input) {
  return KAVO_TRY(ports_.store->list(input.project.root, input.filter));
}

AppResult<Issue> UpdateIssue::execute(const UpdateIssueInput& input) {
  if (input.assigned_agent_ids)
    KAVO_TRY(validate_agents(*ports_.agents, input.project, *input.assigned_agent_ids));
  const auto& root = input.project.root;
  Issue stored = KAVO_TRY(ports_.store->get_by_ref(root, input.issue_ref));
  const auto old_status = stored.status;
  const auto old_priority = stored.priority;
  const auto old_assigned = assigned_set(stored);
  const std::uint64_t at = now(*ports_.clock);
  auto next = Issue::mutate(std::move(stored), input.actor, at, [&](Issue& i) {
    if (input.title) i.title = *input.title;
    if (input.description) i.description = *input.description;
    if (input.status) i.status = *input.status;
    if (input.priority) i.priority = *input.priority;
    if (input.assigned_agent_ids) replace_assigned_agents(i, *input.assigned_agent_ids);
  });
  if (!next) return std::unexpected(invalid(next.error()));
  KAVO_TRY(ports_.store->update(root, *next, input.expected_version));
  publish_update_events(*ports_.events, *next, old_status, old_priority, old_assigned);
  return std::move(*next);
}

AppResult<domain::IssueRef> DeleteIssue::execute(const DeleteIssueInput& input) {
  const auto& root = input.project.root;
  const Issue stored = KAVO_TRY(ports_.store->get_by_ref(root, input.issue_ref));
  KAVO_TRY(ports_.store->delete_(root, input.issue_ref));
  ports_.events->publish(
      DomainEvent::IssueDeleted{input.project.id, input.issue_ref, stored.sprint});
  return input.issue_ref;
}

AppResult<Issue> LinkIssues::execute(const LinkIssuesInput& input) {
  const auto& root = input.project.root;
  KAVO_TRY(ports_.store->get_by_ref(root, input.target));
  Issue source = KAVO_TRY(ports_.store->get_by_ref(root, input.issue_ref));
  const std::uint64_t at = now(*ports_.clock);
  auto next = Issue::mutate(std::move(source), input.actor, at, [&](Issue& i) {
    i.add_link({input.target, input.kind});
  });
  if (!next) return std::unexpected(invalid(next.error()));
  KAVO_TRY(ports_.store->update(root, *next, input.expected_version));
  ports_.events->publish(
      DomainEvent::IssueLinked{input.issue_ref, input.target, input.kind, next->version});
  return std::move(*next);
}

AppResult<Issue> UnlinkIssues::execute(const UnlinkIssuesInput& input) {
  const auto& root = input.project.root;
  Issue source = KAVO_TRY(ports_.store->get_by_ref(root, input.issue_ref));
  std::vector<domain::IssueLinkKind> removed;
  for (const auto& link : source.links)
    if (link.target == input.target && (!input.kind || link.kind == *input.kind))
      removed.push_back(link.kind);
  const std::uint64_t at = now(*ports_.clock);
  auto next = Issue::mutate(std::move(source), input.actor, at,
                            [&](Issue& i) { i.unlink(input.target, input.kind); });
  if (!next) return std::unexpected(invalid(next.error()));
  KAVO_TRY(ports_.store->update(root, *next, input.expected_version));
  for (const auto kind : removed)
    ports_.events->publish(
        DomainEvent::IssueUnlinked{input.issue_ref, input.target, kind, next->version});
  return std::move(*next);
}

AppResult<Issue> AssignIssueAgent::execute(const AssignIssueAgentInput& input) {
  KAVO_TRY(validate_agents(*ports_.agents, input.project, {input.agent_id}));
  const auto& root = input.project.root;
  Issue stored = KAVO_TRY(ports_.store->get_by_ref(root, input.issue_ref));
  const std::uint64_t at = now(*ports_.clock);
  auto next = Issue::mutate(std::move(stored), input.actor, at, [&](Issue& i) {
    if (input.assign)
      i.assign_agent(input.agent_id);
    else
      i.unassign_agent(input.agent_id);
  });
  if (!next) return std::unexpected(invalid(next.error()));
  KAVO_TRY(ports_.store->update(root, *next, input.expected_version));
  if (input.assign)
    ports_.events->publish(
        DomainEvent::IssueAgentAssigned{input.issue_ref, input.agent_id, next->version});
  else
    ports_.events->publish(
        DomainEvent::IssueAgentUnassigned{input.issue_ref, input.agent_id, next->version});
  return std::move(*next);
}

AppResult<domain::IssueCarnet> ReadIssueCarnet::execute(const ReadIssueCarnetInput& input) {
  return KAVO_TRY(ports_.store->read_carnet(input.project.root, input.issue_ref));
}

AppResult<domain::IssueCarnet> UpdateIssueCarnet::execute(const UpdateIssueCarnetInput& input) {
  const std::uint64_t at = now(*ports_.clock);
  domain::IssueCarnet carnet = KAVO_TRY(
      ports_.store->write_carnet(input.project.root, input.issue_ref, input.text, input.actor,
                                 static_cast<std::int64_t>(at), input.expected_version));
  ports_.events->publish(DomainEvent::IssueCarnetUpdated{input.issue_ref, carnet.version});
  return carnet;
}

}  // namespace kavo::application::issues
