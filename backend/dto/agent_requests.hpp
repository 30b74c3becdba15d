// Requests of the agent, profile, conversation, terminal, skill and
// template commands. Identifiers are texts until the command parses them
// (ids.hpp). An optional member may be null or left out, also off the end
// of the array form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "application/template/sync.hpp"
#include "application/template/usecases.hpp"
#include "application/terminal/usecases.hpp"
#include "backend/dto/ids.hpp"
#include "domain/agent/skill.hpp"
#include "domain/ports/conversation_archive.hpp"
#include "domain/profile/agent_profile.hpp"
#include "json/declare.hpp"

namespace kavo::backend::dto {

struct CreateAgentRequestDto {
  std::string project_id;
  std::string name;
  std::string profile_id;
  std::optional<std::string> initial_content;
  friend bool operator==(const CreateAgentRequestDto&, const CreateAgentRequestDto&) = default;
};

struct CreateAgentFromTemplateRequestDto {
  std::string project_id;
  std::string template_id;
  // None: the template's name.
  std::optional<std::string> name;
  bool synchronized = false;

  // With the project the command already resolved.
  DtoResult<application::CreateAgentFromTemplateInput> into_input(domain::Project project) const;

  friend bool operator==(const CreateAgentFromTemplateRequestDto&,
                         const CreateAgentFromTemplateRequestDto&) = default;
};

struct ChangeAgentProfileRequestDto {
  std::string project_id;
  std::string agent_id;
  std::string profile_id;
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
  friend bool operator==(const ChangeAgentProfileRequestDto&,
                         const ChangeAgentProfileRequestDto&) = default;
};

struct SyncAgentWithTemplateRequestDto {
  std::string project_id;
  std::string agent_id;
  friend bool operator==(const SyncAgentWithTemplateRequestDto&,
                         const SyncAgentWithTemplateRequestDto&) = default;
};

struct UpdateAgentContextRequestDto {
  std::string project_id;
  std::string agent_id;
  std::string content;
  friend bool operator==(const UpdateAgentContextRequestDto&,
                         const UpdateAgentContextRequestDto&) = default;
};

struct LaunchAgentRequestDto {
  std::string project_id;
  std::string agent_id;
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
  std::optional<std::string> conversation_id;
  std::optional<std::string> node_id;
  friend bool operator==(const LaunchAgentRequestDto&, const LaunchAgentRequestDto&) = default;
};

struct AttachLiveAgentRequestDto {
  std::string project_id;
  std::string agent_id;
  std::string node_id;
  friend bool operator==(const AttachLiveAgentRequestDto&,
                         const AttachLiveAgentRequestDto&) = default;
};

struct StopLiveAgentRequestDto {
  std::string project_id;
  std::string agent_id;
  friend bool operator==(const StopLiveAgentRequestDto&, const StopLiveAgentRequestDto&) = default;
};

struct InterruptAgentRequestDto {
  std::string project_id;
  std::string agent_id;
  friend bool operator==(const InterruptAgentRequestDto&,
                         const InterruptAgentRequestDto&) = default;
};

struct DeliveredDelegationRequestDto {
  std::string project_id;
  std::string agent_id;
  // The delivered delegation's mailbox ticket id.
  std::string ticket;
  friend bool operator==(const DeliveredDelegationRequestDto&,
                         const DeliveredDelegationRequestDto&) = default;
};

struct FrontAttachedRequestDto {
  std::string agent_id;
  bool attached = false;
  friend bool operator==(const FrontAttachedRequestDto&, const FrontAttachedRequestDto&) = default;
};

struct InspectConversationRequestDto {
  std::string project_id;
  std::string agent_id;
  // Passed on as text.
  std::string conversation_id;
  friend bool operator==(const InspectConversationRequestDto&,
                         const InspectConversationRequestDto&) = default;
};

struct ReadConversationPageRequestDto {
  std::string project_id;
  std::string conversation_id;
  std::optional<std::string> anchor;
  std::optional<std::string> direction;
  std::optional<std::uint64_t> limit;

  // Never fails: an anchor that is no UUID is no anchor, and anything but
  // "forward" (any ASCII case) pages backward.
  domain::PageCursor cursor() const;

  friend bool operator==(const ReadConversationPageRequestDto&,
                         const ReadConversationPageRequestDto&) = default;
};

struct OpenTerminalRequestDto {
  std::string cwd;
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
  // None: the default shell.
  std::optional<std::string> command;
  // Left out: none; null is refused.
  std::vector<std::string> args;
  friend bool operator==(const OpenTerminalRequestDto&, const OpenTerminalRequestDto&) = default;
};

struct ResizeTerminalRequestDto {
  std::string session_id;
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;

  DtoResult<application::ResizeTerminalInput> into_input() const;

  friend bool operator==(const ResizeTerminalRequestDto&,
                         const ResizeTerminalRequestDto&) = default;
};

struct WriteTerminalRequestDto {
  std::string session_id;
  std::vector<std::uint8_t> data;

  DtoResult<application::WriteToTerminalInput> into_input() const;

  friend bool operator==(const WriteTerminalRequestDto&, const WriteTerminalRequestDto&) = default;
};

struct DetectProfilesRequestDto {
  std::vector<domain::AgentProfile> candidates;
  friend bool operator==(const DetectProfilesRequestDto&,
                         const DetectProfilesRequestDto&) = default;
};

struct CreateSkillRequestDto {
  std::string project_id;
  std::string name;
  std::string content;
  domain::SkillScope scope = domain::SkillScope::Global;
  friend bool operator==(const CreateSkillRequestDto&, const CreateSkillRequestDto&) = default;
};

struct UpdateSkillRequestDto {
  std::string project_id;
  std::string skill_id;
  domain::SkillScope scope = domain::SkillScope::Global;
  std::string content;
  friend bool operator==(const UpdateSkillRequestDto&, const UpdateSkillRequestDto&) = default;
};

struct AssignSkillRequestDto {
  std::string project_id;
  std::string agent_id;
  std::string skill_id;
  domain::SkillScope scope = domain::SkillScope::Global;
  friend bool operator==(const AssignSkillRequestDto&, const AssignSkillRequestDto&) = default;
};

struct UnassignSkillRequestDto {
  std::string project_id;
  std::string agent_id;
  std::string skill_id;
  friend bool operator==(const UnassignSkillRequestDto&, const UnassignSkillRequestDto&) = default;
};

struct CreateTemplateRequestDto {
  std::string name;
  std::string content;
  std::string default_profile_id;

  DtoResult<application::CreateTemplateInput> into_input() const;

  friend bool operator==(const CreateTemplateRequestDto&,
                         const CreateTemplateRequestDto&) = default;
};

struct UpdateTemplateRequestDto {
  std::string template_id;
  std::string content;

  DtoResult<application::UpdateTemplateInput> into_input() const;

  friend bool operator==(const UpdateTemplateRequestDto&,
                         const UpdateTemplateRequestDto&) = default;
};

KAVO_JSON_CODEC(CreateAgentRequestDto);
KAVO_JSON_CODEC(CreateAgentFromTemplateRequestDto);
KAVO_JSON_CODEC(ChangeAgentProfileRequestDto);
KAVO_JSON_CODEC(SyncAgentWithTemplateRequestDto);
KAVO_JSON_CODEC(UpdateAgentContextRequestDto);
KAVO_JSON_CODEC(LaunchAgentRequestDto);
KAVO_JSON_CODEC(AttachLiveAgentRequestDto);
KAVO_JSON_CODEC(StopLiveAgentRequestDto);
KAVO_JSON_CODEC(InterruptAgentRequestDto);
KAVO_JSON_CODEC(DeliveredDelegationRequestDto);
KAVO_JSON_CODEC(FrontAttachedRequestDto);
KAVO_JSON_CODEC(InspectConversationRequestDto);
KAVO_JSON_CODEC(ReadConversationPageRequestDto);
KAVO_JSON_CODEC(OpenTerminalRequestDto);
KAVO_JSON_CODEC(ResizeTerminalRequestDto);
KAVO_JSON_CODEC(WriteTerminalRequestDto);
KAVO_JSON_CODEC(DetectProfilesRequestDto);
KAVO_JSON_CODEC(CreateSkillRequestDto);
KAVO_JSON_CODEC(UpdateSkillRequestDto);
KAVO_JSON_CODEC(AssignSkillRequestDto);
KAVO_JSON_CODEC(UnassignSkillRequestDto);
KAVO_JSON_CODEC(CreateTemplateRequestDto);
KAVO_JSON_CODEC(UpdateTemplateRequestDto);

}  // namespace kavo::backend::dto
