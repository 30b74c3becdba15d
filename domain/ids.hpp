// Typed identifiers: one value type per kind of entity, each wrapping one
// UUID, so that a project id can never be passed where an agent id is
// expected. Text form: the hyphenated lower-case UUID.
#pragma once

#include <fmt/core.h>

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/text_formatter.hpp"
#include "base/uuid.hpp"

namespace kavo::domain {

template <class Kind>
class Id {
 public:
  constexpr Id() = default;
  static constexpr Id from_uuid(Uuid u) { return Id(u); }
  // A fresh random version 4 id.
  static Id new_random() { return Id(Uuid::new_v4()); }

  constexpr Uuid uuid() const { return value_; }
  std::string to_string() const { return value_.to_string(); }

  friend constexpr bool operator==(const Id&, const Id&) = default;
  friend constexpr auto operator<=>(const Id&, const Id&) = default;

 private:
  constexpr explicit Id(Uuid u) : value_(u) {}
  Uuid value_;
};

#define KAVO_DECLARE_ID(Name)                   \
  struct Name##Kind {                           \
    static constexpr const char* kName = #Name; \
  };                                            \
  using Name = Id<Name##Kind>

KAVO_DECLARE_ID(ProjectId);
KAVO_DECLARE_ID(AgentId);
KAVO_DECLARE_ID(NodeId);
KAVO_DECLARE_ID(LayoutId);
KAVO_DECLARE_ID(TabId);
KAVO_DECLARE_ID(WindowId);
KAVO_DECLARE_ID(SessionId);
KAVO_DECLARE_ID(TaskId);
KAVO_DECLARE_ID(ScheduleId);
KAVO_DECLARE_ID(LocalModelServerId);
KAVO_DECLARE_ID(ProfileId);
KAVO_DECLARE_ID(TemplateId);
KAVO_DECLARE_ID(SkillId);
KAVO_DECLARE_ID(IssueId);
KAVO_DECLARE_ID(SprintId);
KAVO_DECLARE_ID(DeviceId);
KAVO_DECLARE_ID(TicketId);
KAVO_DECLARE_ID(TurnId);

#undef KAVO_DECLARE_ID

// The diagnostic dump of an id: "ProjectId(<uuid>)".
template <class Kind>
std::string debug_string(const Id<Kind>& id) {
  return fmt::format("{}({})", Kind::kName, id.to_string());
}

// Names one running agent; the key of the in-memory registries of running
// agents. Never stored or sent: only its text form reaches diagnostics.
struct RuntimeAgentKey {
  ProjectId project;
  AgentId agent;

  // "<project id>:<agent id>", 73 characters.
  std::string to_string() const { return project.to_string() + ":" + agent.to_string(); }

  friend constexpr bool operator==(const RuntimeAgentKey&, const RuntimeAgentKey&) = default;
  friend constexpr auto operator<=>(const RuntimeAgentKey&, const RuntimeAgentKey&) = default;
};

}  // namespace kavo::domain

template <class Kind>
struct std::hash<kavo::domain::Id<Kind>> {
  std::size_t operator()(const kavo::domain::Id<Kind>& id) const noexcept {
    return std::hash<kavo::Uuid>{}(id.uuid());
  }
};

template <>
struct std::hash<kavo::domain::RuntimeAgentKey> {
  std::size_t operator()(const kavo::domain::RuntimeAgentKey& k) const noexcept {
    const std::size_t a = std::hash<kavo::Uuid>{}(k.project.uuid());
    const std::size_t b = std::hash<kavo::Uuid>{}(k.agent.uuid());
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

template <class Kind>
struct fmt::formatter<kavo::domain::Id<Kind>> : kavo::TextFormatter {
  auto format(const kavo::domain::Id<Kind>& id, fmt::format_context& ctx) const {
    return write(id.to_string(), ctx);
  }
};

template <>
struct fmt::formatter<kavo::domain::RuntimeAgentKey> : kavo::TextFormatter {
  auto format(const kavo::domain::RuntimeAgentKey& k, fmt::format_context& ctx) const {
    return write(k.to_string(), ctx);
  }
};
