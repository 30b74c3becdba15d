// The records of the other models that the ports pass through whole. The
// work item model's are included, as several of them are aliases of sum
// types; the rest are declared only, so that a port header does not pull in
// every model. A caller that builds or reads one includes its own header.
#pragma once

#include <cstdint>

#include "domain/ids.hpp"
#include "domain/work/background_task.hpp"
#include "domain/work/background_task_result.hpp"
#include "domain/work/conversation.hpp"
#include "domain/work/input.hpp"
#include "domain/work/issue.hpp"

namespace kavo::domain {

// Agent profiles.
struct AgentProfile;
struct EmbedderProfile;

// Agents, skills, templates, memory and plugins.
struct AgentManifest;
struct AgentTemplate;
struct Skill;
enum class SkillScope : std::uint8_t;
struct Memory;
class MemorySlug;
struct MemoryIndexEntry;
struct MemoryLink;
class PluginId;
struct PluginRegistry;
struct PluginManifest;
struct PluginPackageRef;
struct StagedPluginPackage;
struct PluginMcpServerSpec;
struct PluginMcpStatusSet;

// Permissions.
struct ProjectPermissions;
struct ProjectSystemPermissions;
struct ProjectMcpToolPermissions;
struct EffectivePermissions;
struct PermissionProjection;
struct RuntimePermissionSnapshot;

// Work items and agent input, beyond the headers above.
struct IssueListFilter;
struct Sprint;
struct SprintIndexEntry;
struct LiveState;
struct LiveEntry;
struct ConversationTurn;
struct Handoff;
struct Ticket;
struct TurnResolution;
struct QueuedTicketSnapshot;
struct MailboxError;
struct InboxItem;
struct InboxError;
struct InboxReceipt;
struct AgentInboxSnapshot;
struct SubmitConfig;

}  // namespace kavo::domain
