#include "backend/dto/workspace.hpp"

#include "json/codec.hpp"

namespace kavo::backend::dto {

constexpr auto json_schema(json::Tag<ProjectDto>) {
  using R = ProjectDto;
  return json::record<R>("ProjectDto", json::required("id", &R::id),
                         json::required("name", &R::name), json::required("root", &R::root),
                         json::required("remote", &R::remote),
                         json::required("createdAt", &R::created_at));
}
KAVO_JSON_DEFINE(ProjectDto)

constexpr auto json_schema(json::Tag<LayoutInfoDto>) {
  using R = LayoutInfoDto;
  return json::record<R>("LayoutInfoDto", json::required("id", &R::id),
                         json::required("name", &R::name), json::required("kind", &R::kind));
}
KAVO_JSON_DEFINE(LayoutInfoDto)

constexpr auto json_schema(json::Tag<ListLayoutsDto>) {
  using R = ListLayoutsDto;
  return json::record<R>("ListLayoutsDto", json::required("layouts", &R::layouts),
                         json::required("activeId", &R::active_id));
}
KAVO_JSON_DEFINE(ListLayoutsDto)

constexpr auto json_schema(json::Tag<CreateLayoutResultDto>) {
  using R = CreateLayoutResultDto;
  return json::record<R>("CreateLayoutResultDto", json::required("layoutId", &R::layout_id));
}
KAVO_JSON_DEFINE(CreateLayoutResultDto)

constexpr auto json_schema(json::Tag<DeleteLayoutResultDto>) {
  using R = DeleteLayoutResultDto;
  return json::record<R>("DeleteLayoutResultDto", json::required("activeId", &R::active_id));
}
KAVO_JSON_DEFINE(DeleteLayoutResultDto)

constexpr auto json_schema(json::Tag<SetActiveLayoutResultDto>) {
  using R = SetActiveLayoutResultDto;
  return json::record<R>("SetActiveLayoutResultDto", json::required("activeId", &R::active_id));
}
KAVO_JSON_DEFINE(SetActiveLayoutResultDto)

constexpr auto json_schema(json::Tag<MoveTabResultDto>) {
  using R = MoveTabResultDto;
  return json::record<R>("MoveTabResultDto", json::required("newWindowId", &R::new_window_id));
}
KAVO_JSON_DEFINE(MoveTabResultDto)

constexpr auto json_schema(json::Tag<GitCommitDto>) {
  using R = GitCommitDto;
  return json::record<R>("GitCommitDto", json::required("hash", &R::hash),
                         json::required("summary", &R::summary));
}
KAVO_JSON_DEFINE(GitCommitDto)

constexpr auto json_schema(json::Tag<GitBranchesDto>) {
  using R = GitBranchesDto;
  return json::record<R>("GitBranchesDto", json::required("branches", &R::branches),
                         json::optional("current", &R::current));
}
KAVO_JSON_DEFINE(GitBranchesDto)

constexpr auto json_schema(json::Tag<GraphCommitDto>) {
  using R = GraphCommitDto;
  return json::record<R>(
      "GraphCommitDto", json::required("hash", &R::hash), json::required("summary", &R::summary),
      json::required("parents", &R::parents), json::required("refs", &R::refs),
      json::required("author", &R::author), json::required("timestamp", &R::timestamp));
}
KAVO_JSON_DEFINE(GraphCommitDto)

constexpr auto json_schema(json::Tag<GitFileStatusDto>) {
  using R = GitFileStatusDto;
  return json::record<R>("GitFileStatusDto", json::required("path", &R::path),
                         json::required("staged", &R::staged));
}
KAVO_JSON_DEFINE(GitFileStatusDto)

constexpr auto json_schema(json::Tag<MemoryDto>) {
  using R = MemoryDto;
  return json::record<R>("MemoryDto", json::required("name", &R::name),
                         json::required("description", &R::description),
                         json::required("type", &R::type), json::required("content", &R::content));
}
KAVO_JSON_DEFINE(MemoryDto)

constexpr auto json_schema(json::Tag<MemoryIndexEntryDto>) {
  using R = MemoryIndexEntryDto;
  return json::record<R>("MemoryIndexEntryDto", json::required("slug", &R::slug),
                         json::required("title", &R::title), json::required("hook", &R::hook),
                         json::required("type", &R::type));
}
KAVO_JSON_DEFINE(MemoryIndexEntryDto)

constexpr auto json_schema(json::Tag<ProfileAvailabilityDto>) {
  using R = ProfileAvailabilityDto;
  return json::record<R>("ProfileAvailabilityDto", json::required("profile", &R::profile),
                         json::required("available", &R::available));
}
KAVO_JSON_DEFINE(ProfileAvailabilityDto)

constexpr auto json_schema(json::Tag<CodexProviderDto>) {
  using R = CodexProviderDto;
  return json::record<R>("CodexProviderDto", json::required("providerId", &R::provider_id),
                         json::required("displayName", &R::display_name),
                         json::required("models", &R::models),
                         json::required("customSupported", &R::custom_supported));
}
KAVO_JSON_DEFINE(CodexProviderDto)

constexpr auto json_schema(json::Tag<ClaudeProviderDto>) {
  using R = ClaudeProviderDto;
  return json::record<R>("ClaudeProviderDto", json::required("providerId", &R::provider_id),
                         json::required("displayName", &R::display_name),
                         json::required("models", &R::models));
}
KAVO_JSON_DEFINE(ClaudeProviderDto)

constexpr auto json_schema(json::Tag<OpenCodeProviderDto>) {
  using R = OpenCodeProviderDto;
  return json::record<R>("OpenCodeProviderDto", json::required("providerId", &R::provider_id),
                         json::required("displayName", &R::display_name),
                         json::required("models", &R::models));
}
KAVO_JSON_DEFINE(OpenCodeProviderDto)

constexpr auto json_schema(json::Tag<OnnxModelInfoDto>) {
  using R = OnnxModelInfoDto;
  return json::record<R>("OnnxModelInfoDto", json::required("id", &R::id),
                         json::required("displayName", &R::display_name),
                         json::required("dimension", &R::dimension),
                         json::required("approxSizeMb", &R::approx_size_mb),
                         json::required("recommended", &R::recommended));
}
KAVO_JSON_DEFINE(OnnxModelInfoDto)

constexpr auto json_schema(json::Tag<EmbedderEnginesDto>) {
  using R = EmbedderEnginesDto;
  return json::record<R>("EmbedderEnginesDto",
                         json::required("recommendedOnnx", &R::recommended_onnx),
                         json::required("ollamaDetected", &R::ollama_detected),
                         json::required("onnxCachedModels", &R::onnx_cached_models),
                         json::required("vectorHttpEnabled", &R::vector_http_enabled),
                         json::required("vectorOnnxEnabled", &R::vector_onnx_enabled));
}
KAVO_JSON_DEFINE(EmbedderEnginesDto)

constexpr auto json_schema(json::Tag<HealthResponseDto>) {
  using R = HealthResponseDto;
  return json::record<R>(
      "HealthResponseDto", json::required("version", &R::version),
      json::required("alive", &R::alive), json::required("timeMillis", &R::time_millis),
      json::required("correlationId", &R::correlation_id), json::optional("note", &R::note));
}
KAVO_JSON_DEFINE(HealthResponseDto)

constexpr auto json_schema(json::Tag<FirstRunStateDto>) {
  using R = FirstRunStateDto;
  return json::record<R>("FirstRunStateDto", json::required("isFirstRun", &R::is_first_run),
                         json::required("referenceProfiles", &R::reference_profiles));
}
KAVO_JSON_DEFINE(FirstRunStateDto)

}  // namespace kavo::backend::dto
