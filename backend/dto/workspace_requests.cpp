#include "backend/dto/workspace_requests.hpp"

#include <fmt/core.h>

#include "application/layout/store.hpp"
#include "base/overloaded.hpp"
#include "json/codec.hpp"
#include "json/string_pairs_codec.hpp"

namespace kavo::backend::dto {

namespace {

template <class Id>
DtoResult<std::optional<Id>> parse_optional(const std::optional<std::string>& text,
                                            DtoResult<Id> (*parse)(std::string_view)) {
  if (!text) return std::optional<Id>();
  return std::optional<Id>(KAVO_TRY(parse(*text)));
}

using EnvPairsCodec = json::StringPairsCodec;

}  // namespace

DtoResult<application::LayoutOperation> LayoutOperationDto::into_operation() const {
  using Op = application::LayoutOperation;
  return std::visit(
      Overloaded{
          [](const SplitOperationDto& o) -> DtoResult<Op> {
            return Op::Split{KAVO_TRY(parse_node_id(o.target)), o.direction,
                             KAVO_TRY(parse_node_id(o.new_leaf)),
                             KAVO_TRY(parse_node_id(o.container))};
          },
          [](const MergeOperationDto& o) -> DtoResult<Op> {
            return Op::Merge{KAVO_TRY(parse_node_id(o.container)),
                             static_cast<std::size_t>(o.keep_index)};
          },
          [](const ResizeOperationDto& o) -> DtoResult<Op> {
            return Op::Resize{KAVO_TRY(parse_node_id(o.container)), o.weights};
          },
          [](const MoveOperationDto& o) -> DtoResult<Op> {
            return Op::MoveSession{KAVO_TRY(parse_node_id(o.from)), KAVO_TRY(parse_node_id(o.to))};
          },
          [](const SetSessionOperationDto& o) -> DtoResult<Op> {
            return Op::SetSession{KAVO_TRY(parse_node_id(o.target)),
                                  KAVO_TRY(parse_optional(o.session, &parse_session_id))};
          },
          [](const SetCellAgentOperationDto& o) -> DtoResult<Op> {
            return Op::SetCellAgent{KAVO_TRY(parse_node_id(o.target)),
                                    KAVO_TRY(parse_optional(o.agent, &parse_agent_id))};
          },
          [](const SetCellConversationOperationDto& o) -> DtoResult<Op> {
            return Op::SetCellConversation{KAVO_TRY(parse_node_id(o.target)), o.conversation_id};
          },
      },
      value);
}

constexpr auto json_schema(json::Tag<CreateProjectRequestDto>) {
  using R = CreateProjectRequestDto;
  return json::record<R>("CreateProjectRequestDto", json::required("name", &R::name),
                         json::required("root", &R::root), json::defaulted("remote", &R::remote),
                         json::defaulted("defaultProfileId", &R::default_profile_id));
}
KAVO_JSON_DEFINE(CreateProjectRequestDto)

constexpr auto json_schema(json::Tag<HealthRequestDto>) {
  using R = HealthRequestDto;
  return json::record<R>("HealthRequestDto", json::optional("note", &R::note));
}
KAVO_JSON_DEFINE(HealthRequestDto)

constexpr auto json_schema(json::Tag<UpdateProjectContextRequestDto>) {
  using R = UpdateProjectContextRequestDto;
  return json::record<R>("UpdateProjectContextRequestDto",
                         json::required("projectId", &R::project_id),
                         json::required("content", &R::content));
}
KAVO_JSON_DEFINE(UpdateProjectContextRequestDto)

constexpr auto json_schema(json::Tag<DeleteLayoutRequestDto>) {
  using R = DeleteLayoutRequestDto;
  return json::record<R>("DeleteLayoutRequestDto", json::required("projectId", &R::project_id),
                         json::required("layoutId", &R::layout_id));
}
KAVO_JSON_DEFINE(DeleteLayoutRequestDto)

constexpr auto json_schema(json::Tag<SetActiveLayoutRequestDto>) {
  using R = SetActiveLayoutRequestDto;
  return json::record<R>("SetActiveLayoutRequestDto", json::required("projectId", &R::project_id),
                         json::required("layoutId", &R::layout_id));
}
KAVO_JSON_DEFINE(SetActiveLayoutRequestDto)

constexpr auto json_schema(json::Tag<RenameLayoutRequestDto>) {
  using R = RenameLayoutRequestDto;
  return json::record<R>("RenameLayoutRequestDto", json::required("projectId", &R::project_id),
                         json::required("layoutId", &R::layout_id),
                         json::required("name", &R::name));
}
KAVO_JSON_DEFINE(RenameLayoutRequestDto)

DtoResult<application::LayoutKind> CreateLayoutRequestDto::parse_kind() const {
  if (!kind || *kind == "terminal") return application::LayoutKind::Terminal;
  if (*kind == "gitGraph") return application::LayoutKind::GitGraph;
  return std::unexpected(ErrorDto::invalid(fmt::format("unknown layout kind: {}", *kind)));
}

constexpr auto json_schema(json::Tag<CreateLayoutRequestDto>) {
  using R = CreateLayoutRequestDto;
  return json::record<R>("CreateLayoutRequestDto", json::required("projectId", &R::project_id),
                         json::required("name", &R::name), json::optional("kind", &R::kind));
}
KAVO_JSON_DEFINE(CreateLayoutRequestDto)

constexpr auto json_schema(json::Tag<SplitOperationDto>) {
  using R = SplitOperationDto;
  return json::record<R>("variant LayoutOperationDto::Split", json::required("target", &R::target),
                         json::required("direction", &R::direction),
                         json::required("newLeaf", &R::new_leaf),
                         json::required("container", &R::container));
}
KAVO_JSON_DEFINE(SplitOperationDto)

constexpr auto json_schema(json::Tag<MergeOperationDto>) {
  using R = MergeOperationDto;
  return json::record<R>("variant LayoutOperationDto::Merge",
                         json::required("container", &R::container),
                         json::required("keepIndex", &R::keep_index));
}
KAVO_JSON_DEFINE(MergeOperationDto)

constexpr auto json_schema(json::Tag<ResizeOperationDto>) {
  using R = ResizeOperationDto;
  return json::record<R>("variant LayoutOperationDto::Resize",
                         json::required("container", &R::container),
                         json::required("weights", &R::weights));
}
KAVO_JSON_DEFINE(ResizeOperationDto)

constexpr auto json_schema(json::Tag<MoveOperationDto>) {
  using R = MoveOperationDto;
  return json::record<R>("variant LayoutOperationDto::Move", json::required("from", &R::from),
                         json::required("to", &R::to));
}
KAVO_JSON_DEFINE(MoveOperationDto)

constexpr auto json_schema(json::Tag<SetSessionOperationDto>) {
  using R = SetSessionOperationDto;
  return json::record<R>("variant LayoutOperationDto::SetSession",
                         json::required("target", &R::target),
                         json::optional("session", &R::session));
}
KAVO_JSON_DEFINE(SetSessionOperationDto)

constexpr auto json_schema(json::Tag<SetCellAgentOperationDto>) {
  using R = SetCellAgentOperationDto;
  return json::record<R>("variant LayoutOperationDto::SetCellAgent",
                         json::required("target", &R::target), json::optional("agent", &R::agent));
}
KAVO_JSON_DEFINE(SetCellAgentOperationDto)

constexpr auto json_schema(json::Tag<SetCellConversationOperationDto>) {
  using R = SetCellConversationOperationDto;
  return json::record<R>("variant LayoutOperationDto::SetCellConversation",
                         json::required("target", &R::target),
                         json::optional("conversationId", &R::conversation_id));
}
KAVO_JSON_DEFINE(SetCellConversationOperationDto)

constexpr auto json_schema(json::Tag<LayoutOperationDto::Variant>) {
  return json::internally_tagged<LayoutOperationDto::Variant>(
      "LayoutOperationDto", "type", json::alternative<SplitOperationDto>("split"),
      json::alternative<MergeOperationDto>("merge"),
      json::alternative<ResizeOperationDto>("resize"), json::alternative<MoveOperationDto>("move"),
      json::alternative<SetSessionOperationDto>("setSession"),
      json::alternative<SetCellAgentOperationDto>("setCellAgent"),
      json::alternative<SetCellConversationOperationDto>("setCellConversation"));
}
KAVO_JSON_DEFINE(LayoutOperationDto::Variant)

constexpr auto json_schema(json::Tag<LayoutOperationDto>) {
  return json::wrapper(&LayoutOperationDto::value);
}
KAVO_JSON_DEFINE(LayoutOperationDto)

constexpr auto json_schema(json::Tag<CreateMemoryRequestDto>) {
  using R = CreateMemoryRequestDto;
  return json::record<R>("CreateMemoryRequestDto", json::required("projectId", &R::project_id),
                         json::required("name", &R::name),
                         json::required("description", &R::description),
                         json::required("type", &R::type), json::required("content", &R::content));
}
KAVO_JSON_DEFINE(CreateMemoryRequestDto)

constexpr auto json_schema(json::Tag<UpdateMemoryRequestDto>) {
  using R = UpdateMemoryRequestDto;
  return json::record<R>("UpdateMemoryRequestDto", json::required("projectId", &R::project_id),
                         json::required("slug", &R::slug),
                         json::required("description", &R::description),
                         json::required("type", &R::type), json::required("content", &R::content));
}
KAVO_JSON_DEFINE(UpdateMemoryRequestDto)

constexpr auto json_schema(json::Tag<RecallMemoryRequestDto>) {
  using R = RecallMemoryRequestDto;
  return json::record<R>("RecallMemoryRequestDto", json::required("projectId", &R::project_id),
                         json::required("text", &R::text),
                         json::required("tokenBudget", &R::token_budget));
}
KAVO_JSON_DEFINE(RecallMemoryRequestDto)

constexpr auto json_schema(json::Tag<GitStageRequestDto>) {
  using R = GitStageRequestDto;
  return json::record<R>("GitStageRequestDto", json::required("projectId", &R::project_id),
                         json::required("path", &R::path));
}
KAVO_JSON_DEFINE(GitStageRequestDto)

constexpr auto json_schema(json::Tag<GitCommitRequestDto>) {
  using R = GitCommitRequestDto;
  return json::record<R>("GitCommitRequestDto", json::required("projectId", &R::project_id),
                         json::required("message", &R::message));
}
KAVO_JSON_DEFINE(GitCommitRequestDto)

constexpr auto json_schema(json::Tag<GitCheckoutRequestDto>) {
  using R = GitCheckoutRequestDto;
  return json::record<R>("GitCheckoutRequestDto", json::required("projectId", &R::project_id),
                         json::required("branch", &R::branch),
                         json::defaulted("create", &R::create, json::omit_default));
}
KAVO_JSON_DEFINE(GitCheckoutRequestDto)

constexpr auto json_schema(json::Tag<ResolveAgentPermissionsRequestDto>) {
  using R = ResolveAgentPermissionsRequestDto;
  return json::record<R>("ResolveAgentPermissionsRequestDto",
                         json::required("projectId", &R::project_id),
                         json::required("agentId", &R::agent_id));
}
KAVO_JSON_DEFINE(ResolveAgentPermissionsRequestDto)

constexpr auto json_schema(json::Tag<ResolveAgentSystemPermissionsRequestDto>) {
  using R = ResolveAgentSystemPermissionsRequestDto;
  return json::record<R>("ResolveAgentSystemPermissionsRequestDto",
                         json::required("projectId", &R::project_id),
                         json::required("agentId", &R::agent_id));
}
KAVO_JSON_DEFINE(ResolveAgentSystemPermissionsRequestDto)

constexpr auto json_schema(json::Tag<DismissChoiceDto>) {
  return json::names<DismissChoiceDto>(
      {{DismissChoiceDto::Later, "later"}, {DismissChoiceDto::Never, "never"}});
}
KAVO_JSON_DEFINE(DismissChoiceDto)

constexpr auto json_schema(json::Tag<DismissEmbedderSuggestionRequestDto>) {
  using R = DismissEmbedderSuggestionRequestDto;
  return json::record<R>("DismissEmbedderSuggestionRequestDto",
                         json::required("projectId", &R::project_id),
                         json::required("choice", &R::choice));
}
KAVO_JSON_DEFINE(DismissEmbedderSuggestionRequestDto)

constexpr auto json_schema(json::Tag<SpawnBackgroundCommandRequestDto>) {
  using R = SpawnBackgroundCommandRequestDto;
  return json::record<R>(
      "SpawnBackgroundCommandRequestDto", json::required("projectId", &R::project_id),
      json::required("ownerAgentId", &R::owner_agent_id), json::required("label", &R::label),
      json::required("command", &R::command), json::defaulted("args", &R::args),
      json::required("cwd", &R::cwd), json::defaulted<EnvPairsCodec>("env", &R::env),
      json::defaulted("recordOnly", &R::record_only),
      json::defaulted("deadlineMs", &R::deadline_ms));
}
KAVO_JSON_DEFINE(SpawnBackgroundCommandRequestDto)

constexpr auto json_schema(json::Tag<RevokeDeviceRequestDto>) {
  using R = RevokeDeviceRequestDto;
  return json::record<R>("RevokeDeviceRequestDto", json::required("deviceId", &R::device_id));
}
KAVO_JSON_DEFINE(RevokeDeviceRequestDto)

constexpr auto json_schema(json::Tag<ReviewPluginPackageDto>) {
  using R = ReviewPluginPackageDto;
  return json::record<R>("ReviewPluginPackageDto", json::required("sourceKind", &R::source_kind),
                         json::required("path", &R::path));
}
KAVO_JSON_DEFINE(ReviewPluginPackageDto)

}  // namespace kavo::backend::dto
