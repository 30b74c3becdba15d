// Tickets (issues) that users and agents share: the record, its parts,
// the rule every ticket obeys and the operations that create, change and
// reload one, and the row of the project's ticket index.
//
// `Issue::mutate` applies a change and stamps and validates the result:
//   auto next = Issue::mutate(std::move(stored), actor, now,
//                             [&](Issue& i) { i.assign_agent(agent); });
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "base/text_formatter.hpp"
#include "domain/ids.hpp"
#include "json/declare.hpp"

namespace kavo::domain {

struct IssueError;

// A ticket's number within its project, > 0; text form "#12".
class IssueRef {
 public:
  constexpr IssueRef() = default;
  // Unchecked: 0 is refused by `from_str` and by `Issue::validate`.
  constexpr explicit IssueRef(std::uint64_t number) : number_(number) {}
  // "#" and decimal digits only, leading zeros allowed; nothing trimmed.
  static Result<IssueRef, IssueError> from_str(std::string_view text);

  constexpr std::uint64_t number() const { return number_; }
  std::string to_string() const;

  friend constexpr bool operator==(IssueRef, IssueRef) = default;
  friend constexpr auto operator<=>(IssueRef, IssueRef) = default;

 private:
  std::uint64_t number_ = 0;
};

}  // namespace kavo::domain

template <>
struct fmt::formatter<kavo::domain::IssueRef> : kavo::TextFormatter {
  auto format(kavo::domain::IssueRef r, fmt::format_context& ctx) const {
    return write(r.to_string(), ctx);
  }
};

namespace kavo::domain {

struct IssueError {
  struct ZeroNumber {
    static constexpr std::string_view kText = "issue number must be greater than zero";
  };
  struct ZeroVersion {
    static constexpr std::string_view kText = "issue version must be greater than zero";
  };
  struct EmptyTitle {
    static constexpr std::string_view kText = "issue title cannot be empty";
  };
  struct InvalidRef {
    static constexpr std::string_view kText = "invalid issue reference: {}";
    std::string text;
  };
  struct SelfLink {
    static constexpr std::string_view kText = "issue {} cannot link to itself";
    IssueRef ref;
  };
  KAVO_ERROR_ENUM(IssueError, ZeroNumber, ZeroVersion, EmptyTitle, InvalidRef, SelfLink);
};

enum class IssueStatus : std::uint8_t { Open, InProgress, Qa, Closed };
enum class IssuePriority : std::uint8_t { Low, Medium, High, Critical };
// Read from the ticket holding the link toward its target.
enum class IssueLinkKind : std::uint8_t { RelatesTo, Blocks, BlockedBy, Duplicates, DependsOn };
enum class AgentIssueRole : std::uint8_t { Assigned, Mentioned, Reviewer, Owner };

struct IssueLink {
  IssueRef target;
  IssueLinkKind kind = IssueLinkKind::RelatesTo;
  friend bool operator==(const IssueLink&, const IssueLink&) = default;
};

struct AgentIssueRef {
  AgentId agent_id;
  AgentIssueRole role = AgentIssueRole::Assigned;
  friend bool operator==(const AgentIssueRef&, const AgentIssueRef&) = default;
};

struct IssueActorUser {
  friend bool operator==(const IssueActorUser&, const IssueActorUser&) = default;
};
struct IssueActorAgent {
  AgentId agent_id;
  friend bool operator==(const IssueActorAgent&, const IssueActorAgent&) = default;
};
struct IssueActorSystem {
  friend bool operator==(const IssueActorSystem&, const IssueActorSystem&) = default;
};
// Who made a change to a ticket or a sprint.
using IssueActor = std::variant<IssueActorUser, IssueActorAgent, IssueActorSystem>;

struct Issue;
using IssueResult = Result<Issue, IssueError>;

struct Issue {
  IssueId id;
  std::uint64_t number = 0;
  // Kept as given; must not be blank.
  std::string title;
  std::string description;
  IssueStatus status = IssueStatus::Open;
  IssuePriority priority = IssuePriority::Low;
  // The notebook: empty unless a notebook write is under way.
  std::string carnet;
  std::vector<IssueLink> links;
  std::vector<AgentIssueRef> agent_refs;
  std::optional<SprintId> sprint;
  IssueActor created_by;
  IssueActor updated_by;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  std::uint64_t version = 0;

  // Version 1, no sprint, created and updated by `actor` at `now`.
  static IssueResult create(IssueId id, std::uint64_t number, std::string title,
                            std::string description, IssueStatus status, IssuePriority priority,
                            std::string carnet, std::vector<IssueLink> links,
                            std::vector<AgentIssueRef> agent_refs, IssueActor actor,
                            std::uint64_t now);
  // Applies `change`, stamps actor and time, raises the version by one (on
  // every call) and validates.
  template <class Change>
  static IssueResult mutate(Issue issue, IssueActor actor, std::uint64_t now, Change&& change) {
    std::forward<Change>(change)(issue);
    return stamp(std::move(issue), std::move(actor), now);
  }
  // A ticket rebuilt from storage, returned when it passes `validate`.
  static IssueResult rehydrate(Issue issue);
  Result<void, IssueError> validate() const;

  IssueRef ref() const { return IssueRef(number); }

  // The edits that the ticket use cases pass to `mutate`.
  // Replaces the `assigned` refs by one per agent, appended in order of
  // first appearance.
  void replace_assigned_agents(std::span<const AgentId> agents);
  // Appends an `assigned` ref unless the agent has one.
  void assign_agent(AgentId agent);
  // Removes the agent's `assigned` refs; its other roles stay.
  void unassign_agent(AgentId agent);
  // Appends the link unless one with the same target and kind exists.
  void add_link(IssueLink link);
  // Removes the links to `target` of `kind`, or of any kind.
  void unlink(IssueRef target, std::optional<IssueLinkKind> kind);

  friend bool operator==(const Issue&, const Issue&) = default;

 private:
  static IssueResult stamp(Issue issue, IssueActor actor, std::uint64_t now);
};

// The fields that an update request gives; the others are left alone.
struct IssueUpdate {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<IssueStatus> status;
  std::optional<IssuePriority> priority;
  std::optional<std::vector<AgentId>> assigned_agents;

  void operator()(Issue& issue) const;
};

// The notebook as read back, with the change that last wrote it.
struct IssueCarnet {
  std::string text;
  IssueRef issue_ref;
  std::uint64_t version = 0;
  IssueActor updated_by;
  std::uint64_t updated_at = 0;
  friend bool operator==(const IssueCarnet&, const IssueCarnet&) = default;
};

struct IssueIndexEntry {
  IssueRef issue_ref;
  // The ticket's folder: its number in decimal.
  std::string path;
  std::string title;
  IssueStatus status = IssueStatus::Open;
  IssuePriority priority = IssuePriority::Low;
  std::optional<SprintId> sprint;
  std::vector<AgentId> assigned_agent_ids;
  std::uint64_t updated_at = 0;

  static IssueIndexEntry from_issue(const Issue& issue);

  friend bool operator==(const IssueIndexEntry&, const IssueIndexEntry&) = default;
};

// What a ticket listing keeps: an empty list or an absent value does not
// restrict. A search text naming a number ("#12", "12") matches that
// ticket; any other text is looked for in titles, descriptions and
// notebooks, ASCII letters folded.
struct IssueListFilter {
  std::vector<IssueStatus> statuses;
  std::vector<IssuePriority> priorities;
  std::optional<std::string> search;
  std::optional<AgentId> assigned_agent;
  std::optional<SprintId> sprint;
  friend bool operator==(const IssueListFilter&, const IssueListFilter&) = default;
};

KAVO_JSON_CODEC(IssueRef);
KAVO_JSON_CODEC(IssueStatus);
KAVO_JSON_CODEC(IssuePriority);
KAVO_JSON_CODEC(IssueLinkKind);
KAVO_JSON_CODEC(AgentIssueRole);
KAVO_JSON_CODEC(IssueLink);
KAVO_JSON_CODEC(AgentIssueRef);
KAVO_JSON_CODEC(IssueActorUser);
KAVO_JSON_CODEC(IssueActorAgent);
KAVO_JSON_CODEC(IssueActorSystem);
KAVO_JSON_CODEC(IssueActor);
KAVO_JSON_CODEC(IssueIndexEntry);

}  // namespace kavo::domain
