// The records of the profile, agent, permission and work item models that
// the ports pass through whole. Declared here only, so that a port header
// does not pull in every model; a caller that builds or reads one includes
// its own header.
#pragma once

#include "domain/ids.hpp"

namespace kavo::domain {

// Agent profiles.
struct AgentProfile;
struct EmbedderProfile;

// Agents, skills, templates, memory and plugins.
struct AgentManifest;
struct AgentTemplate;
struct Skill;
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

// Permissions and sandbox.
struct ProjectPermissions;
struct ProjectSystemPermissions;
struct ProjectMcpToolPermissions;
struct EffectivePermissions;
struct PermissionProjection;
struct RuntimePermissionSnapshot;
struct SandboxPlan;
struct SandboxError;

// Work items, conversations and agent input.
struct Issue;
struct IssueRef;
struct IssueListFilter;
struct IssueIndexEntry;
struct IssueCarnet;
struct IssueActor;
struct Sprint;
struct SprintIndexEntry;
struct BackgroundTask;
struct BackgroundTaskResult;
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
struct AgentInboxSnapshot;
struct AgentBusyState;
struct SubmitConfig;

struct TicketIdKind;
using TicketId = Id<TicketIdKind>;
struct TurnIdKind;
using TurnId = Id<TurnIdKind>;
struct ConversationIdKind;
using ConversationId = Id<ConversationIdKind>;

}  // namespace kavo::domain
