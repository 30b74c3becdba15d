#include "web-server/invoke/table.hpp"

#include <array>
#include <cstdint>

#include "backend/commands/registry.hpp"
#include "web-server/invoke/defined.hpp"
#include "web-server/invoke/handlers.hpp"

namespace kavo::web_server {

namespace {

namespace defs = backend::commands;

constexpr std::array kCommands{
    CommandEntry{"list_projects", ArgForm::None, "", false, defined<defs::kListProjects>},
    CommandEntry{"open_project", ArgForm::Direct, "", true, invoke_open_project},
    CommandEntry{"read_project_context", ArgForm::Named, "", true, defined<defs::kReadProjectContext>},
    CommandEntry{"update_project_context", ArgForm::Record, "UpdateProjectContextRequestDto", true, defined<defs::kUpdateProjectContext>},
    CommandEntry{"get_project_work_state", ArgForm::Direct, "", true, defined<defs::kGetProjectWorkState>},
    CommandEntry{"first_run_state", ArgForm::None, "", false, defined<defs::kFirstRunState>},
    CommandEntry{"health", ArgForm::OptionalRecord, "HealthRequestDto", false, invoke_health},
    CommandEntry{"ticket_create", ArgForm::Record, "TicketCreateRequestDto", true, defined<defs::kTicketCreate>},
    CommandEntry{"ticket_read", ArgForm::Record, "TicketReadRequestDto", true, defined<defs::kTicketRead>},
    CommandEntry{"ticket_list", ArgForm::Record, "TicketListRequestDto", true, defined<defs::kTicketList>},
    CommandEntry{"ticket_update", ArgForm::Record, "TicketUpdateRequestDto", true, defined<defs::kTicketUpdate>},
    CommandEntry{"ticket_delete", ArgForm::Record, "TicketDeleteRequestDto", true, defined<defs::kTicketDelete>},
    CommandEntry{"ticket_read_carnet", ArgForm::Record, "TicketReadRequestDto", true, defined<defs::kTicketReadCarnet>},
    CommandEntry{"ticket_update_carnet", ArgForm::Record, "TicketUpdateCarnetRequestDto", true, defined<defs::kTicketUpdateCarnet>},
    CommandEntry{"ticket_assign", ArgForm::Record, "TicketAssignRequestDto", true, defined<defs::kTicketAssign>},
    CommandEntry{"ticket_link", ArgForm::Record, "TicketLinkCommandRequestDto", true, defined<defs::kTicketLink>},
    CommandEntry{"ticket_unlink", ArgForm::Record, "TicketUnlinkCommandRequestDto", true, defined<defs::kTicketUnlink>},
    CommandEntry{"ticket_assign_sprint", ArgForm::Record, "TicketSprintAssignRequestDto", true, defined<defs::kTicketAssignSprint>},
    CommandEntry{"ticket_unassign_sprint", ArgForm::Record, "TicketSprintUnassignRequestDto", true, defined<defs::kTicketUnassignSprint>},
    CommandEntry{"sprint_list", ArgForm::Record, "SprintListRequestDto", true, defined<defs::kSprintList>},
    CommandEntry{"sprint_create", ArgForm::Record, "SprintCreateRequestDto", true, defined<defs::kSprintCreate>},
    CommandEntry{"sprint_rename", ArgForm::Record, "SprintRenameRequestDto", true, defined<defs::kSprintRename>},
    CommandEntry{"sprint_delete", ArgForm::Record, "SprintDeleteRequestDto", true, defined<defs::kSprintDelete>},
    CommandEntry{"sprint_reorder", ArgForm::Record, "SprintReorderRequestDto", true, defined<defs::kSprintReorder>},
    CommandEntry{"list_background_tasks", ArgForm::Direct, "", false, defined<defs::kListBackgroundTasks>},
    CommandEntry{"cancel_background_task", ArgForm::Direct, "", false, invoke_cancel_background_task},
    CommandEntry{"retry_background_task", ArgForm::Direct, "", false, invoke_retry_background_task},
    CommandEntry{"git_status", ArgForm::Named, "", true, defined<defs::kGitStatus>},
    CommandEntry{"git_stage", ArgForm::Record, "GitStageRequestDto", true, defined<defs::kGitStage>},
    CommandEntry{"git_unstage", ArgForm::Record, "GitStageRequestDto", true, defined<defs::kGitUnstage>},
    CommandEntry{"git_commit", ArgForm::Record, "GitCommitRequestDto", true, defined<defs::kGitCommit>},
    CommandEntry{"git_log", ArgForm::Named, "", true, defined<defs::kGitLog>},
    CommandEntry{"git_graph", ArgForm::Named, "", true, defined<defs::kGitGraph>},
    CommandEntry{"git_branches", ArgForm::Named, "", true, defined<defs::kGitBranches>},
    CommandEntry{"git_checkout", ArgForm::Record, "GitCheckoutRequestDto", true, defined<defs::kGitCheckout>},
    CommandEntry{"git_init", ArgForm::Named, "", true, defined<defs::kGitInit>},
    CommandEntry{"list_agents", ArgForm::Named, "", true, defined<defs::kListAgents>},
    CommandEntry{"create_agent", ArgForm::Record, "CreateAgentRequestDto", true, defined<defs::kCreateAgent>},
    CommandEntry{"create_agent_from_template", ArgForm::Record, "CreateAgentFromTemplateRequestDto", true, defined<defs::kCreateAgentFromTemplate>},
    CommandEntry{"delete_agent", ArgForm::Named, "", true, defined<defs::kDeleteAgent>},
    CommandEntry{"read_agent_context", ArgForm::Named, "", true, defined<defs::kReadAgentContext>},
    CommandEntry{"update_agent_context", ArgForm::Record, "UpdateAgentContextRequestDto", true, defined<defs::kUpdateAgentContext>},
    CommandEntry{"change_agent_profile", ArgForm::Record, "ChangeAgentProfileRequestDto", true, defined<defs::kChangeAgentProfile>},
    CommandEntry{"detect_agent_drift", ArgForm::Named, "", true, defined<defs::kDetectAgentDrift>},
    CommandEntry{"sync_agent_with_template", ArgForm::Record, "SyncAgentWithTemplateRequestDto", true, defined<defs::kSyncAgentWithTemplate>},
    CommandEntry{"list_live_agents", ArgForm::Named, "", false, defined<defs::kListLiveAgents>},
    CommandEntry{"stop_live_agent", ArgForm::Record, "StopLiveAgentRequestDto", true, invoke_stop_live_agent},
    CommandEntry{"attach_live_agent", ArgForm::Record, "AttachLiveAgentRequestDto", true, defined<defs::kAttachLiveAgent>},
    CommandEntry{"list_resumable_agents", ArgForm::Named, "", true, defined<defs::kListResumableAgents>},
    CommandEntry{"inspect_conversation", ArgForm::Record, "InspectConversationRequestDto", true, defined<defs::kInspectConversation>},
    CommandEntry{"read_conversation_page", ArgForm::Record, "ReadConversationPageRequestDto", true, defined<defs::kReadConversationPage>},
    CommandEntry{"list_templates", ArgForm::None, "", false, defined<defs::kListTemplates>},
    CommandEntry{"create_template", ArgForm::Record, "CreateTemplateRequestDto", false, defined<defs::kCreateTemplate>},
    CommandEntry{"update_template", ArgForm::Record, "UpdateTemplateRequestDto", false, defined<defs::kUpdateTemplate>},
    CommandEntry{"delete_template", ArgForm::Named, "", false, defined<defs::kDeleteTemplate>},
    CommandEntry{"list_skills", ArgForm::Named, "", true, defined<defs::kListSkills>},
    CommandEntry{"create_skill", ArgForm::Record, "CreateSkillRequestDto", true, defined<defs::kCreateSkill>},
    CommandEntry{"update_skill", ArgForm::Record, "UpdateSkillRequestDto", true, defined<defs::kUpdateSkill>},
    CommandEntry{"delete_skill", ArgForm::Named, "", true, defined<defs::kDeleteSkill>},
    CommandEntry{"assign_skill_to_agent", ArgForm::Record, "AssignSkillRequestDto", true, defined<defs::kAssignSkillToAgent>},
    CommandEntry{"unassign_skill_from_agent", ArgForm::Record, "UnassignSkillRequestDto", true, defined<defs::kUnassignSkillFromAgent>},
    CommandEntry{"list_memories", ArgForm::Named, "", true, defined<defs::kListMemories>},
    CommandEntry{"get_memory", ArgForm::Named, "", true, defined<defs::kGetMemory>},
    CommandEntry{"create_memory", ArgForm::Record, "CreateMemoryRequestDto", true, defined<defs::kCreateMemory>},
    CommandEntry{"update_memory", ArgForm::Record, "UpdateMemoryRequestDto", true, defined<defs::kUpdateMemory>},
    CommandEntry{"delete_memory", ArgForm::Named, "", true, defined<defs::kDeleteMemory>},
    CommandEntry{"read_memory_index", ArgForm::Named, "", true, defined<defs::kReadMemoryIndex>},
    CommandEntry{"resolve_memory_links", ArgForm::Named, "", true, defined<defs::kResolveMemoryLinks>},
    CommandEntry{"recall_memory", ArgForm::Record, "RecallMemoryRequestDto", true, defined<defs::kRecallMemory>},
    CommandEntry{"list_profiles", ArgForm::None, "", false, defined<defs::kListProfiles>},
    CommandEntry{"save_profile", ArgForm::Record, "SaveProfileRequestDto", false, defined<defs::kSaveProfile>},
    CommandEntry{"delete_profile", ArgForm::Named, "", false, defined<defs::kDeleteProfile>},
    CommandEntry{"detect_profiles", ArgForm::Record, "DetectProfilesRequestDto", false, defined<defs::kDetectProfiles>},
    CommandEntry{"configure_profiles", ArgForm::Record, "ConfigureProfilesRequestDto", false, defined<defs::kConfigureProfiles>},
    CommandEntry{"reference_profiles", ArgForm::None, "", false, defined<defs::kReferenceProfiles>},
    CommandEntry{"list_codex_providers", ArgForm::None, "", false, defined<defs::kListCodexProviders>},
    CommandEntry{"list_claude_providers", ArgForm::None, "", false, defined<defs::kListClaudeProviders>},
    CommandEntry{"list_opencode_providers", ArgForm::None, "", false, defined<defs::kListOpenCodeProviders>},
    CommandEntry{"save_codex_provider_profile", ArgForm::Record, "SaveCodexProviderProfileRequestDto", false, defined<defs::kSaveCodexProviderProfile>},
    CommandEntry{"save_claude_provider_profile", ArgForm::Record, "SaveClaudeProviderProfileRequestDto", false, defined<defs::kSaveClaudeProviderProfile>},
    CommandEntry{"save_opencode_provider_profile", ArgForm::Record, "SaveOpenCodeProviderProfileRequestDto", false, defined<defs::kSaveOpenCodeProviderProfile>},
    CommandEntry{"clone_opencode_profile_from_seed", ArgForm::OptionalRecord, "CloneOpenCodeProfileFromSeedRequestDto", false, invoke_clone_opencode_profile_from_seed},
    CommandEntry{"list_embedder_profiles", ArgForm::None, "", false, defined<defs::kListEmbedderProfiles>},
    CommandEntry{"save_embedder_profile", ArgForm::Record, "SaveEmbedderProfileRequestDto", false, defined<defs::kSaveEmbedderProfile>},
    CommandEntry{"delete_embedder_profile", ArgForm::Named, "", false, defined<defs::kDeleteEmbedderProfile>},
    CommandEntry{"describe_embedder_engines", ArgForm::None, "", false, defined<defs::kDescribeEmbedderEngines>},
    CommandEntry{"get_project_permissions", ArgForm::Named, "", true, defined<defs::kGetProjectPermissions>},
    CommandEntry{"update_project_permissions", ArgForm::Record, "UpdateProjectPermissionsRequestDto", true, defined<defs::kUpdateProjectPermissions>},
    CommandEntry{"update_agent_permissions", ArgForm::Record, "UpdateAgentPermissionsRequestDto", true, defined<defs::kUpdateAgentPermissions>},
    CommandEntry{"resolve_agent_permissions", ArgForm::Record, "ResolveAgentPermissionsRequestDto", true, defined<defs::kResolveAgentPermissions>},
    CommandEntry{"get_project_system_permissions", ArgForm::Named, "", true, defined<defs::kGetProjectSystemPermissions>},
    CommandEntry{"update_project_system_permissions", ArgForm::Record, "UpdateProjectSystemPermissionsRequestDto", true, defined<defs::kUpdateProjectSystemPermissions>},
    CommandEntry{"update_agent_system_permissions", ArgForm::Record, "UpdateAgentSystemPermissionsRequestDto", true, defined<defs::kUpdateAgentSystemPermissions>},
    CommandEntry{"resolve_agent_system_permissions", ArgForm::Record, "ResolveAgentSystemPermissionsRequestDto", true, defined<defs::kResolveAgentSystemPermissions>},
    CommandEntry{"get_mcp_tool_permissions", ArgForm::Named, "", true, defined<defs::kGetMcpToolPermissions>},
    CommandEntry{"update_project_mcp_tool_permissions", ArgForm::Record, "UpdateProjectMcpToolPermissionsRequestDto", true, defined<defs::kUpdateProjectMcpToolPermissions>},
    CommandEntry{"update_agent_mcp_tool_permissions", ArgForm::Record, "UpdateAgentMcpToolPermissionsRequestDto", true, defined<defs::kUpdateAgentMcpToolPermissions>},
};
static_assert(kCommands.size() == 97);

// Open addressing over a hash of the whole name: a lookup hashes the
// name once and compares it with one entry, seldom two, where a search
// through the sorted names compared it with seven.
constexpr std::size_t kSlots = 256;
static_assert(kSlots >= 2 * kCommands.size() && (kSlots & (kSlots - 1)) == 0);

constexpr std::size_t name_hash(std::string_view name) {
  std::uint32_t h = 2166136261u;
  for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

// Each slot holds an entry's index plus one; zero is an empty slot.
constexpr std::array<std::uint8_t, kSlots> kByName = [] {
  std::array<std::uint8_t, kSlots> slots{};
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    std::size_t at = name_hash(kCommands[i].name) & (kSlots - 1);
    while (slots[at] != 0) at = (at + 1) & (kSlots - 1);
    slots[at] = static_cast<std::uint8_t>(i + 1);
  }
  return slots;
}();

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

const CommandEntry* find_command(std::string_view name) {
  for (std::size_t at = name_hash(name) & (kSlots - 1);; at = (at + 1) & (kSlots - 1)) {
    const std::uint8_t slot = kByName[at];
    if (slot == 0) return nullptr;
    const CommandEntry& e = kCommands[slot - 1];
    if (e.name == name) return &e;
  }
}

}  // namespace kavo::web_server
