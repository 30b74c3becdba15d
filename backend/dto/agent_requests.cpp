#include "backend/dto/agent_requests.hpp"

#include "base/ascii.hpp"
#include "json/codec.hpp"

namespace kavo::backend::dto {

domain::PageCursor ReadConversationPageRequestDto::cursor() const {
  domain::PageCursor out;
  if (anchor) {
    if (auto uuid = Uuid::parse(*anchor)) out.anchor = domain::TurnId::from_uuid(*uuid);
  }
  if (direction && direction->size() == 7) {
    bool forward = true;
    constexpr std::string_view kForward = "forward";
    for (std::size_t i = 0; i < 7; ++i)
      forward = forward && to_ascii_lower((*direction)[i]) == kForward[i];
    if (forward) out.direction = domain::PageDirection::Forward;
  }
  return out;
}

DtoResult<application::ResizeTerminalInput> ResizeTerminalRequestDto::into_input() const {
  return application::ResizeTerminalInput{KAVO_TRY(parse_session_id(session_id)), rows, cols};
}

DtoResult<application::WriteToTerminalInput> WriteTerminalRequestDto::into_input() const {
  const domain::SessionId id = KAVO_TRY(parse_session_id(session_id));
  return application::WriteToTerminalInput{data, id};
}

DtoResult<application::CreateTemplateInput> CreateTemplateRequestDto::into_input() const {
  return application::CreateTemplateInput{name, content,
                                          KAVO_TRY(parse_profile_id(default_profile_id))};
}

DtoResult<application::UpdateTemplateInput> UpdateTemplateRequestDto::into_input() const {
  return application::UpdateTemplateInput{KAVO_TRY(parse_template_id(template_id)), content};
}

DtoResult<application::CreateAgentFromTemplateInput> CreateAgentFromTemplateRequestDto::into_input(
    domain::Project project) const {
  const domain::TemplateId id = KAVO_TRY(parse_template_id(template_id));
  return application::CreateAgentFromTemplateInput{std::move(project), name, id, synchronized};
}

constexpr auto json_schema(json::Tag<CreateAgentRequestDto>) {
  using R = CreateAgentRequestDto;
  return json::record<R>("CreateAgentRequestDto", json::required("projectId", &R::project_id),
                         json::required("name", &R::name),
                         json::required("profileId", &R::profile_id),
                         json::defaulted("initialContent", &R::initial_content));
}
KAVO_JSON_DEFINE(CreateAgentRequestDto)

constexpr auto json_schema(json::Tag<CreateAgentFromTemplateRequestDto>) {
  using R = CreateAgentFromTemplateRequestDto;
  return json::record<R>(
      "CreateAgentFromTemplateRequestDto", json::required("projectId", &R::project_id),
      json::required("templateId", &R::template_id), json::defaulted("name", &R::name),
      json::required("synchronized", &R::synchronized));
}
KAVO_JSON_DEFINE(CreateAgentFromTemplateRequestDto)

constexpr auto json_schema(json::Tag<ChangeAgentProfileRequestDto>) {
  using R = ChangeAgentProfileRequestDto;
  return json::record<R>(
      "ChangeAgentProfileRequestDto", json::required("projectId", &R::project_id),
      json::required("agentId", &R::agent_id), json::required("profileId", &R::profile_id),
      json::required("rows", &R::rows), json::required("cols", &R::cols));
}
KAVO_JSON_DEFINE(ChangeAgentProfileRequestDto)

constexpr auto json_schema(json::Tag<SyncAgentWithTemplateRequestDto>) {
  using R = SyncAgentWithTemplateRequestDto;
  return json::record<R>("SyncAgentWithTemplateRequestDto",
                         json::required("projectId", &R::project_id),
                         json::required("agentId", &R::agent_id));
}
KAVO_JSON_DEFINE(SyncAgentWithTemplateRequestDto)

constexpr auto json_schema(json::Tag<UpdateAgentContextRequestDto>) {
  using R = UpdateAgentContextRequestDto;
  return json::record<R>(
      "UpdateAgentContextRequestDto", json::required("projectId", &R::project_id),
      json::required("agentId", &R::agent_id), json::required("content", &R::content));
}
KAVO_JSON_DEFINE(UpdateAgentContextRequestDto)

constexpr auto json_schema(json::Tag<LaunchAgentRequestDto>) {
  using R = LaunchAgentRequestDto;
  return json::record<R>("LaunchAgentRequestDto", json::required("projectId", &R::project_id),
                         json::required("agentId", &R::agent_id), json::required("rows", &R::rows),
                         json::required("cols", &R::cols),
                         json::defaulted("conversationId", &R::conversation_id),
                         json::defaulted("nodeId", &R::node_id));
}
KAVO_JSON_DEFINE(LaunchAgentRequestDto)

constexpr auto json_schema(json::Tag<AttachLiveAgentRequestDto>) {
  using R = AttachLiveAgentRequestDto;
  return json::record<R>("AttachLiveAgentRequestDto", json::required("projectId", &R::project_id),
                         json::required("agentId", &R::agent_id),
                         json::required("nodeId", &R::node_id));
}
KAVO_JSON_DEFINE(AttachLiveAgentRequestDto)

constexpr auto json_schema(json::Tag<StopLiveAgentRequestDto>) {
  using R = StopLiveAgentRequestDto;
  return json::record<R>("StopLiveAgentRequestDto", json::required("projectId", &R::project_id),
                         json::required("agentId", &R::agent_id));
}
KAVO_JSON_DEFINE(StopLiveAgentRequestDto)

constexpr auto json_schema(json::Tag<InterruptAgentRequestDto>) {
  using R = InterruptAgentRequestDto;
  return json::record<R>("InterruptAgentRequestDto", json::required("projectId", &R::project_id),
                         json::required("agentId", &R::agent_id));
}
KAVO_JSON_DEFINE(InterruptAgentRequestDto)

constexpr auto json_schema(json::Tag<DeliveredDelegationRequestDto>) {
  using R = DeliveredDelegationRequestDto;
  return json::record<R>(
      "DeliveredDelegationRequestDto", json::required("projectId", &R::project_id),
      json::required("agentId", &R::agent_id), json::required("ticket", &R::ticket));
}
KAVO_JSON_DEFINE(DeliveredDelegationRequestDto)

constexpr auto json_schema(json::Tag<FrontAttachedRequestDto>) {
  using R = FrontAttachedRequestDto;
  return json::record<R>("FrontAttachedRequestDto", json::required("agentId", &R::agent_id),
                         json::required("attached", &R::attached));
}
KAVO_JSON_DEFINE(FrontAttachedRequestDto)

constexpr auto json_schema(json::Tag<InspectConversationRequestDto>) {
  using R = InspectConversationRequestDto;
  return json::record<R>("InspectConversationRequestDto",
                         json::required("projectId", &R::project_id),
                         json::required("agentId", &R::agent_id),
                         json::required("conversationId", &R::conversation_id));
}
KAVO_JSON_DEFINE(InspectConversationRequestDto)

constexpr auto json_schema(json::Tag<ReadConversationPageRequestDto>) {
  using R = ReadConversationPageRequestDto;
  return json::record<R>(
      "ReadConversationPageRequestDto", json::required("projectId", &R::project_id),
      json::required("conversationId", &R::conversation_id), json::defaulted("anchor", &R::anchor),
      json::defaulted("direction", &R::direction), json::defaulted("limit", &R::limit));
}
KAVO_JSON_DEFINE(ReadConversationPageRequestDto)

constexpr auto json_schema(json::Tag<OpenTerminalRequestDto>) {
  using R = OpenTerminalRequestDto;
  return json::record<R>("OpenTerminalRequestDto", json::required("cwd", &R::cwd),
                         json::required("rows", &R::rows), json::required("cols", &R::cols),
                         json::defaulted("command", &R::command),
                         json::defaulted("args", &R::args));
}
KAVO_JSON_DEFINE(OpenTerminalRequestDto)

constexpr auto json_schema(json::Tag<ResizeTerminalRequestDto>) {
  using R = ResizeTerminalRequestDto;
  return json::record<R>("ResizeTerminalRequestDto", json::required("sessionId", &R::session_id),
                         json::required("rows", &R::rows), json::required("cols", &R::cols));
}
KAVO_JSON_DEFINE(ResizeTerminalRequestDto)

constexpr auto json_schema(json::Tag<WriteTerminalRequestDto>) {
  using R = WriteTerminalRequestDto;
  return json::record<R>("WriteTerminalRequestDto", json::required("sessionId", &R::session_id),
                         json::required("data", &R::data));
}
KAVO_JSON_DEFINE(WriteTerminalRequestDto)

constexpr auto json_schema(json::Tag<DetectProfilesRequestDto>) {
  using R = DetectProfilesRequestDto;
  return json::record<R>("DetectProfilesRequestDto", json::required("candidates", &R::candidates));
}
KAVO_JSON_DEFINE(DetectProfilesRequestDto)

constexpr auto json_schema(json::Tag<CreateSkillRequestDto>) {
  using R = CreateSkillRequestDto;
  return json::record<R>("CreateSkillRequestDto", json::required("projectId", &R::project_id),
                         json::required("name", &R::name), json::required("content", &R::content),
                         json::required("scope", &R::scope));
}
KAVO_JSON_DEFINE(CreateSkillRequestDto)

constexpr auto json_schema(json::Tag<UpdateSkillRequestDto>) {
  using R = UpdateSkillRequestDto;
  return json::record<R>("UpdateSkillRequestDto", json::required("projectId", &R::project_id),
                         json::required("skillId", &R::skill_id),
                         json::required("scope", &R::scope),
                         json::required("content", &R::content));
}
KAVO_JSON_DEFINE(UpdateSkillRequestDto)

constexpr auto json_schema(json::Tag<AssignSkillRequestDto>) {
  using R = AssignSkillRequestDto;
  return json::record<R>("AssignSkillRequestDto", json::required("projectId", &R::project_id),
                         json::required("agentId", &R::agent_id),
                         json::required("skillId", &R::skill_id),
                         json::required("scope", &R::scope));
}
KAVO_JSON_DEFINE(AssignSkillRequestDto)

constexpr auto json_schema(json::Tag<UnassignSkillRequestDto>) {
  using R = UnassignSkillRequestDto;
  return json::record<R>("UnassignSkillRequestDto", json::required("projectId", &R::project_id),
                         json::required("agentId", &R::agent_id),
                         json::required("skillId", &R::skill_id));
}
KAVO_JSON_DEFINE(UnassignSkillRequestDto)

constexpr auto json_schema(json::Tag<CreateTemplateRequestDto>) {
  using R = CreateTemplateRequestDto;
  return json::record<R>("CreateTemplateRequestDto", json::required("name", &R::name),
                         json::required("content", &R::content),
                         json::required("defaultProfileId", &R::default_profile_id));
}
KAVO_JSON_DEFINE(CreateTemplateRequestDto)

constexpr auto json_schema(json::Tag<UpdateTemplateRequestDto>) {
  using R = UpdateTemplateRequestDto;
  return json::record<R>("UpdateTemplateRequestDto", json::required("templateId", &R::template_id),
                         json::required("content", &R::content));
}
KAVO_JSON_DEFINE(UpdateTemplateRequestDto)

}  // namespace kavo::backend::dto
