#include "application/sprints/usecases.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "domain/events.hpp"
#include "domain/ports/clock.hpp"
#include "domain/ports/event_bus.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/id_generator.hpp"
#include "domain/ports/issue_store.hpp"
#include "domain/ports/sprint_store.hpp"

namespace kavo::application::sprints {

using domain::DomainEvent;
using domain::Issue;
using domain::Sprint;

namespace {

AppResult<Sprint> checked(Sprint sprint) {
  if (auto ok = sprint.validate(); !ok)
    return std::unexpected(AppError::Invalid{ok.error().message()});
  return sprint;
}

domain::IssueListFilter only_sprint(domain::SprintId id) {
  domain::IssueListFilter filter;
  filter.sprint = id;
  return filter;
}

}  // namespace

std::uint64_t now(domain::Clock& clock) {
  const std::int64_t ms = clock.now_millis();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

void publish_issue_sprint_changed(domain::EventBus& bus, domain::IssueRef ref,
                                  std::optional<domain::SprintId> from,
                                  std::optional<domain::SprintId> to, std::uint64_t version) {
  bus.publish(DomainEvent::IssueUpdated{ref, version});
  bus.publish(DomainEvent::IssueSprintChanged{ref, from, to, version});
}

AppResult<Issue> assign_ticket_sprint(domain::IssueStore& issues, domain::Clock& clock,
                                      domain::EventBus& bus, const domain::Project& project,
                                      domain::IssueRef ref, std::uint64_t expected_version,
                                      std::optional<domain::SprintId> sprint,
                                      const domain::IssueActor& actor) {
  Issue stored = KAVO_TRY(issues.get_by_ref(project.root, ref));
  const auto old = stored.sprint;
  const std::uint64_t at = now(clock);
  auto next = Issue::mutate(std::move(stored), actor, at, [&](Issue& i) { i.sprint = sprint; });
  if (!next) return std::unexpected(AppError::Invalid{next.error().message()});
  KAVO_TRY(issues.update(project.root, *next, expected_version));
  if (old != sprint) publish_issue_sprint_changed(bus, ref, old, sprint, next->version);
  return std::move(*next);
}

AppResult<std::vector<SprintListEntry>> ListSprints::execute(const ListSprintsInput& input) {
  const auto entries = KAVO_TRY(ports_.sprints->list(input.project.root));
  std::vector<SprintListEntry> out;
  if (entries.empty()) return out;
  const auto tickets = KAVO_TRY(ports_.issues->list(input.project.root, {}));
  std::map<domain::SprintId, std::uint64_t> counts;
  for (const auto& t : tickets)
    if (t.sprint) ++counts[*t.sprint];
  out.reserve(entries.size());
  for (const auto& e : entries) {
    auto it = counts.find(e.id);
    out.push_back({e, it == counts.end() ? 0 : it->second});
  }
  return out;
}

AppResult<Sprint> CreateSprint::execute(const CreateSprintInput& input) {
  // Two creates never read one largest order.
  const auto plan = ports_.sprints->hold_plan(input.project.root);
  const auto entries = KAVO_TRY(ports_.sprints->list(input.project.root));
  std::uint32_t largest = 0;
  for (const auto& e : entries) largest = std::max(largest, e.order);
  // Wraps to 0 past the largest order, which the record refuses.
  const std::uint32_t order = largest + 1u;
  const auto id = domain::SprintId::from_uuid(ports_.ids->new_uuid());
  const std::uint64_t at = now(*ports_.clock);
  Sprint sprint;
  sprint.id = id;
  sprint.order = order;
  sprint.name = input.name;
  sprint.status = input.status.value_or(domain::SprintStatus::Planned);
  sprint.created_by = input.actor;
  sprint.updated_by = input.actor;
  sprint.created_at = at;
  sprint.updated_at = at;
  sprint.version = 1;
  sprint = KAVO_TRY(checked(std::move(sprint)));
  KAVO_TRY(ports_.sprints->create(input.project.root, sprint));
  ports_.events->publish(DomainEvent::SprintCreated{sprint.id, sprint.order});
  return sprint;
}

AppResult<Sprint> RenameSprint::execute(const RenameSprintInput& input) {
  Sprint sprint = KAVO_TRY(ports_.sprints->get(input.project.root, input.sprint_id));
  const std::uint64_t at = now(*ports_.clock);
  sprint.name = input.name;
  sprint.updated_by = input.actor;
  sprint.updated_at = at;
  sprint.version += 1;
  sprint = KAVO_TRY(checked(std::move(sprint)));
  KAVO_TRY(ports_.sprints->update(input.project.root, sprint, input.expected_version));
  ports_.events->publish(DomainEvent::SprintRenamed{sprint.id, sprint.name, sprint.version});
  return sprint;
}

AppResult<void> DeleteSprint::assign_issue(const DeleteSprintInput& input, domain::IssueRef ref) {
  const std::uint64_t at = now(*ports_.clock);
  Issue stored = KAVO_TRY(ports_.issues->get_by_ref(input.project.root, ref));
  if (!stored.sprint) return {};
  const auto old = stored.sprint;
  const std::uint64_t read_version = stored.version;
  auto next =
      Issue::mutate(std::move(stored), input.actor, at, [](Issue& i) { i.sprint = std::nullopt; });
  if (!next) return std::unexpected(AppError::Invalid{next.error().message()});
  KAVO_TRY(ports_.issues->update(input.project.root, *next, read_version));
  publish_issue_sprint_changed(*ports_.events, ref, old, std::nullopt, next->version);
  return {};
}

AppResult<void> DeleteSprint::execute(const DeleteSprintInput& input) {
  const auto& root = input.project.root;
  // No ticket joins the sprint between the listing of its tickets and its
  // removal.
  const auto plan = ports_.sprints->hold_plan(root);
  KAVO_TRY(ports_.sprints->get(root, input.sprint_id));
  const auto tickets = KAVO_TRY(ports_.issues->list(root, only_sprint(input.sprint_id)));
  for (const auto& t : tickets) KAVO_TRY(assign_issue(input, t.issue_ref));
  KAVO_TRY(ports_.sprints->delete_(root, input.sprint_id));
  ports_.events->publish(DomainEvent::SprintDeleted{input.sprint_id});
  return {};
}

AppResult<std::vector<Sprint>> ReorderSprints::execute(const ReorderSprintsInput& input) {
  const auto& root = input.project.root;
  const auto plan = ports_.sprints->hold_plan(root);
  const auto entries = KAVO_TRY(ports_.sprints->list(root));
  const std::set<domain::SprintId> given(input.ordered_sprint_ids.begin(),
                                         input.ordered_sprint_ids.end());
  std::set<domain::SprintId> listed;
  for (const auto& e : entries) listed.insert(e.id);
  if (given.size() != input.ordered_sprint_ids.size() || given != listed)
    return std::unexpected(
        AppError::Invalid{"ordered sprint ids must contain every sprint exactly once"});
  std::vector<Sprint> out;
  std::uint32_t position = 0;
  for (const auto& id : input.ordered_sprint_ids) {
    ++position;
    Sprint sprint = KAVO_TRY(ports_.sprints->get(root, id));
    const std::uint64_t at = now(*ports_.clock);
    const std::uint64_t read_version = sprint.version;
    sprint.order = position;
    sprint.updated_by = input.actor;
    sprint.updated_at = at;
    sprint.version = read_version + 1;
    sprint = KAVO_TRY(checked(std::move(sprint)));
    KAVO_TRY(ports_.sprints->update(root, sprint, read_version));
    ports_.events->publish(DomainEvent::SprintReordered{sprint.id, sprint.order, sprint.version});
    out.push_back(std::move(sprint));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Sprint& a, const Sprint& b) { return a.order < b.order; });
  return out;
}

AppResult<Issue> AssignTicketToSprint::execute(const AssignTicketToSprintInput& input) {
  // The sprint still exists when the ticket joins it.
  const auto plan = ports_.sprints->hold_plan(input.project.root);
  KAVO_TRY(ports_.sprints->get(input.project.root, input.sprint_id));
  return assign_ticket_sprint(*ports_.issues, *ports_.clock, *ports_.events, input.project,
                              input.issue_ref, input.expected_version, input.sprint_id,
                              input.actor);
}

AppResult<Issue> UnassignTicketFromSprint::execute(const UnassignTicketFromSprintInput& input) {
  return assign_ticket_sprint(*ports_.issues, *ports_.clock, *ports_.events, input.project,
                              input.issue_ref, input.expected_version, std::nullopt, input.actor);
}

}  // namespace kavo::application::sprints
