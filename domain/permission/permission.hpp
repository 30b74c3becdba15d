// What a project lets its agents do with files and shell commands: the
// project defaults and per-agent overrides of `.kavoi/permissions.json`,
// and the effective permissions of one agent resolved from them.
//
// The records are plain values with no rules of their own; only the JSON
// reader refuses anything.
//
//   auto doc = json::read<ProjectPermissions>(text);
//   doc->set_agent_permissions(agent, std::nullopt);       // drop the override
//   std::optional<EffectivePermissions> eff = doc->resolve_for(agent);
//   Posture p = eff->decide_bash("git status");
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/ids.hpp"
#include "domain/permission/glob.hpp"
#include "json/declare.hpp"

namespace kavo::domain {

// The kind of action a rule governs.
enum class Capability : std::uint8_t { Read, Write, Delete, ExecuteBash };

// What a matching rule says; there is no "ask" effect.
enum class Effect : std::uint8_t { Allow, Deny };

// The answer for what no rule decides, and the answer of a command decision.
enum class Posture : std::uint8_t { Ask, Allow, Deny };

// The agent command-line tools that have a permission projection.
enum class ProjectorKey : std::uint8_t { Claude, Codex };

// The JSON name of a posture: "ask", "allow" or "deny".
std::string_view posture_name(Posture p);

using PathScope = std::vector<Glob>;

// The whole command line equals the value.
struct CommandExact {
  std::string value;
  friend bool operator==(const CommandExact&, const CommandExact&) = default;
};
// The command line begins with the value, byte for byte, no word boundary.
struct CommandPrefix {
  std::string value;
  friend bool operator==(const CommandPrefix&, const CommandPrefix&) = default;
};
// The command line matches the glob.
struct CommandGlob {
  Glob value;
  friend bool operator==(const CommandGlob&, const CommandGlob&) = default;
};
using CommandMatcher = std::variant<CommandExact, CommandPrefix, CommandGlob>;

struct CommandRule {
  CommandMatcher matcher;
  Effect effect = Effect::Allow;
  friend bool operator==(const CommandRule&, const CommandRule&) = default;
};

struct PermissionRule {
  Capability capability = Capability::Read;
  Effect effect = Effect::Allow;
  PathScope paths;
  // Narrows an `executeBash` rule; empty speaks of every command.
  std::vector<CommandRule> commands;
  friend bool operator==(const PermissionRule&, const PermissionRule&) = default;
};

struct PermissionSet {
  std::vector<PermissionRule> rules;
  Posture fallback = Posture::Ask;
  friend bool operator==(const PermissionSet&, const PermissionSet&) = default;
};

struct AgentPermissionOverride {
  AgentId agent_id;
  PermissionSet permissions;
  friend bool operator==(const AgentPermissionOverride&, const AgentPermissionOverride&) = default;
};

// The resolved file and command permissions of one agent.
struct EffectivePermissions {
  std::vector<PermissionRule> rules;
  Posture fallback = Posture::Ask;

  // Allow, deny or the fallback for one shell command line, taken as is. A
  // deny that matches wins wherever it stands. A line holding shell control
  // operators is never allowed by a prefix or glob matcher: only a blanket
  // rule or an exact matcher may allow it.
  Posture decide_bash(std::string_view command) const;

  friend bool operator==(const EffectivePermissions&, const EffectivePermissions&) = default;
};

// Whether a command line holds `;`, `&`, `|`, a backquote, `$(`, `<`, `>`
// or a line break, with which one line can run more than one command.
bool has_shell_control(std::string_view command);

// The permissions document of a project.
struct ProjectPermissions {
  // Carried as read; nothing depends on it.
  std::uint32_t version = 1;
  std::optional<PermissionSet> project_defaults;
  // In stored order; for an agent listed twice only its first entry counts.
  std::vector<AgentPermissionOverride> agents;

  // Replaces the project defaults whole; none clears them.
  void set_project_defaults(std::optional<PermissionSet> set);
  // Removes the agent's overrides and, when a set is given, appends one at
  // the end of the list.
  void set_agent_permissions(AgentId agent, std::optional<PermissionSet> set);

  std::optional<EffectivePermissions> resolve_for(AgentId agent) const;

  friend bool operator==(const ProjectPermissions&, const ProjectPermissions&) = default;
};

// The project defaults' rules, then the override's, under the stricter of
// the two fallbacks; nothing when neither set is there (null: none).
std::optional<EffectivePermissions> resolve(const PermissionSet* project_defaults,
                                            const PermissionSet* agent_override);

KAVO_JSON_CODEC(Capability);
KAVO_JSON_CODEC(Effect);
KAVO_JSON_CODEC(Posture);
KAVO_JSON_CODEC(ProjectorKey);
KAVO_JSON_CODEC(CommandExact);
KAVO_JSON_CODEC(CommandPrefix);
KAVO_JSON_CODEC(CommandGlob);
KAVO_JSON_CODEC(CommandMatcher);
KAVO_JSON_CODEC(CommandRule);
KAVO_JSON_CODEC(PermissionRule);
KAVO_JSON_CODEC(PermissionSet);
KAVO_JSON_CODEC(AgentPermissionOverride);
KAVO_JSON_CODEC(EffectivePermissions);
KAVO_JSON_CODEC(ProjectPermissions);

}  // namespace kavo::domain
