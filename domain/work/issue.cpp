#include "domain/work/issue.hpp"

#include <algorithm>
#include <limits>

#include "base/ascii.hpp"
#include "base/error_enum_format.hpp"
#include "domain/validation.hpp"
#include "json/codec.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(IssueError)

namespace {

std::unexpected<IssueError> issue_fail(auto variant) {
  return std::unexpected<IssueError>(std::in_place, std::move(variant));
}

}  // namespace

Result<IssueRef, IssueError> IssueRef::from_str(std::string_view text) {
  const auto invalid = [&] { return issue_fail(IssueError::InvalidRef{std::string(text)}); };
  if (text.size() < 2 || text[0] != '#') return invalid();
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t n = 0;
  for (const char c : text.substr(1)) {
    if (!is_ascii_digit(c)) return invalid();
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (kMax - digit) / 10) return invalid();
    n = n * 10 + digit;
  }
  if (n == 0) return issue_fail(IssueError::ZeroNumber{});
  return IssueRef(n);
}

std::string IssueRef::to_string() const {
  // Appended rather than `"#" + ...`, over which g++ 12 warns falsely
  // (-Wrestrict) at -O3.
  std::string text = "#";
  text += std::to_string(number_);
  return text;
}

Result<void, IssueError> Issue::validate() const {
  if (number == 0) return issue_fail(IssueError::ZeroNumber{});
  if (version == 0) return issue_fail(IssueError::ZeroVersion{});
  if (validation::trim_white_space(title).empty()) return issue_fail(IssueError::EmptyTitle{});
  for (const IssueLink& l : links)
    if (l.target.number() == number) return issue_fail(IssueError::SelfLink{l.target});
  return {};
}

IssueResult Issue::rehydrate(Issue issue) {
  // Without KAVO_TRY's temporary, which g++ 12 takes for uninitialized at
  // -O3 once inlined here.
  if (auto valid = issue.validate(); !valid) return std::unexpected(std::move(valid.error()));
  return issue;
}

IssueResult Issue::create(IssueId id, std::uint64_t number, std::string title,
                          std::string description, IssueStatus status, IssuePriority priority,
                          std::string carnet, std::vector<IssueLink> links,
                          std::vector<AgentIssueRef> agent_refs, IssueActor actor,
                          std::uint64_t now) {
  return rehydrate(Issue{id, number, std::move(title), std::move(description), status, priority,
                         std::move(carnet), std::move(links), std::move(agent_refs), std::nullopt,
                         actor, actor, now, now, 1});
}

IssueResult Issue::stamp(Issue issue, IssueActor actor, std::uint64_t now) {
  issue.updated_by = std::move(actor);
  issue.updated_at = now;
  // Past the top of the range the version wraps to 0, which validation refuses.
  ++issue.version;
  return rehydrate(std::move(issue));
}

void Issue::replace_assigned_agents(std::span<const AgentId> agents) {
  std::erase_if(agent_refs,
                [](const AgentIssueRef& r) { return r.role == AgentIssueRole::Assigned; });
  for (const AgentId& a : agents) assign_agent(a);
}

void Issue::assign_agent(AgentId agent) {
  const AgentIssueRef ref{agent, AgentIssueRole::Assigned};
  if (std::find(agent_refs.begin(), agent_refs.end(), ref) == agent_refs.end())
    agent_refs.push_back(ref);
}

void Issue::unassign_agent(AgentId agent) {
  std::erase(agent_refs, AgentIssueRef{agent, AgentIssueRole::Assigned});
}

void Issue::add_link(IssueLink link) {
  if (std::find(links.begin(), links.end(), link) == links.end()) links.push_back(link);
}

void Issue::unlink(IssueRef target, std::optional<IssueLinkKind> kind) {
  std::erase_if(
      links, [&](const IssueLink& l) { return l.target == target && (!kind || l.kind == *kind); });
}

void IssueUpdate::operator()(Issue& issue) const {
  if (title) issue.title = *title;
  if (description) issue.description = *description;
  if (status) issue.status = *status;
  if (priority) issue.priority = *priority;
  if (assigned_agents) issue.replace_assigned_agents(*assigned_agents);
}

IssueIndexEntry IssueIndexEntry::from_issue(const Issue& issue) {
  std::vector<AgentId> assigned;
  for (const AgentIssueRef& r : issue.agent_refs)
    if (r.role == AgentIssueRole::Assigned) assigned.push_back(r.agent_id);
  return IssueIndexEntry{
      issue.ref(),  std::to_string(issue.number), issue.title,     issue.status, issue.priority,
      issue.sprint, std::move(assigned),          issue.updated_at};
}

// ------------------------------------------------------------------ JSON

namespace {

template <class In>
bool read_ref(In& in, IssueRef& out) {
  if (in.peek() != json::Token::String) return in.fail_invalid_type("a string");
  std::string_view s;
  if (!in.string(s)) return false;
  auto parsed = IssueRef::from_str(s);
  if (!parsed) return in.fail(parsed.error().message());
  out = *parsed;
  return true;
}

}  // namespace

bool json_read(json::TextReader& in, IssueRef& out) { return read_ref(in, out); }
bool json_read(json::TreeReader& in, IssueRef& out) { return read_ref(in, out); }
void json_write(json::Writer& w, const IssueRef& value) { w.string(value.to_string()); }
std::string json_describe(json::Describer&, json::Tag<IssueRef>) { return "string"; }

constexpr auto json_schema(json::Tag<IssueStatus>) {
  using E = IssueStatus;
  return json::names<E>(
      {{E::Open, "open"}, {E::InProgress, "inProgress"}, {E::Qa, "qa"}, {E::Closed, "closed"}});
}
KAVO_JSON_DEFINE(IssueStatus)

constexpr auto json_schema(json::Tag<IssuePriority>) {
  using E = IssuePriority;
  return json::names<E>(
      {{E::Low, "low"}, {E::Medium, "medium"}, {E::High, "high"}, {E::Critical, "critical"}});
}
KAVO_JSON_DEFINE(IssuePriority)

constexpr auto json_schema(json::Tag<IssueLinkKind>) {
  using E = IssueLinkKind;
  return json::names<E>({{E::RelatesTo, "relatesTo"},
                         {E::Blocks, "blocks"},
                         {E::BlockedBy, "blockedBy"},
                         {E::Duplicates, "duplicates"},
                         {E::DependsOn, "dependsOn"}});
}
KAVO_JSON_DEFINE(IssueLinkKind)

constexpr auto json_schema(json::Tag<AgentIssueRole>) {
  using E = AgentIssueRole;
  return json::names<E>({{E::Assigned, "assigned"},
                         {E::Mentioned, "mentioned"},
                         {E::Reviewer, "reviewer"},
                         {E::Owner, "owner"}});
}
KAVO_JSON_DEFINE(AgentIssueRole)

constexpr auto json_schema(json::Tag<IssueLink>) {
  using R = IssueLink;
  return json::record<R>("IssueLink", json::required("target", &R::target),
                         json::required("kind", &R::kind));
}
KAVO_JSON_DEFINE(IssueLink)

constexpr auto json_schema(json::Tag<AgentIssueRef>) {
  using R = AgentIssueRef;
  return json::record<R>("AgentIssueRef", json::required("agentId", &R::agent_id),
                         json::required("role", &R::role));
}
KAVO_JSON_DEFINE(AgentIssueRef)

constexpr auto json_schema(json::Tag<IssueActorUser>) {
  return json::record<IssueActorUser>("variant IssueActor::User");
}
KAVO_JSON_DEFINE(IssueActorUser)

constexpr auto json_schema(json::Tag<IssueActorAgent>) {
  using R = IssueActorAgent;
  return json::record<R>("variant IssueActor::Agent", json::required("agent_id", &R::agent_id));
}
KAVO_JSON_DEFINE(IssueActorAgent)

constexpr auto json_schema(json::Tag<IssueActorSystem>) {
  return json::record<IssueActorSystem>("variant IssueActor::System");
}
KAVO_JSON_DEFINE(IssueActorSystem)

constexpr auto json_schema(json::Tag<IssueActor>) {
  return json::internally_tagged<IssueActor>(
      "IssueActor", "kind", json::alternative<IssueActorUser>("user"),
      json::alternative<IssueActorAgent>("agent"), json::alternative<IssueActorSystem>("system"));
}
KAVO_JSON_DEFINE(IssueActor)

constexpr auto json_schema(json::Tag<IssueIndexEntry>) {
  using R = IssueIndexEntry;
  return json::record<R>("IssueIndexEntry", json::required("issueRef", &R::issue_ref),
                         json::required("path", &R::path), json::required("title", &R::title),
                         json::required("status", &R::status),
                         json::required("priority", &R::priority),
                         json::optional("sprint", &R::sprint),
                         json::required("assignedAgentIds", &R::assigned_agent_ids),
                         json::required("updatedAt", &R::updated_at));
}
KAVO_JSON_DEFINE(IssueIndexEntry)

}  // namespace kavo::domain
