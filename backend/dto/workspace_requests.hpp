// Requests of the project, layout, memory, git, permission, embedder,
// background command, device and plugin commands. Identifiers are texts
// until the command parses them (ids.hpp). An optional member may be null
// or left out of an object, but keeps its place in the array form (null),
// except in CreateProjectRequestDto.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "application/layout/usecases.hpp"
#include "backend/dto/ids.hpp"
#include "base/error_enum.hpp"
#include "domain/layout/tree.hpp"
#include "domain/memory/memory.hpp"
#include "domain/project.hpp"
#include "json/declare.hpp"

namespace kavo::application {
enum class LayoutKind : std::uint8_t;
}  // namespace kavo::application

namespace kavo::backend::dto {

struct CreateProjectRequestDto {
  std::string name;
  std::string root;
  std::optional<domain::RemoteRef> remote;
  std::optional<std::string> default_profile_id;
  friend bool operator==(const CreateProjectRequestDto&, const CreateProjectRequestDto&) = default;
};

struct HealthRequestDto {
  std::optional<std::string> note;
  friend bool operator==(const HealthRequestDto&, const HealthRequestDto&) = default;
};

struct UpdateProjectContextRequestDto {
  std::string project_id;
  std::string content;
  friend bool operator==(const UpdateProjectContextRequestDto&,
                         const UpdateProjectContextRequestDto&) = default;
};

struct DeleteLayoutRequestDto {
  std::string project_id;
  std::string layout_id;
  friend bool operator==(const DeleteLayoutRequestDto&, const DeleteLayoutRequestDto&) = default;
};

struct SetActiveLayoutRequestDto {
  std::string project_id;
  std::string layout_id;
  friend bool operator==(const SetActiveLayoutRequestDto&,
                         const SetActiveLayoutRequestDto&) = default;
};

struct RenameLayoutRequestDto {
  std::string project_id;
  std::string layout_id;
  std::string name;
  friend bool operator==(const RenameLayoutRequestDto&, const RenameLayoutRequestDto&) = default;
};

struct CreateLayoutRequestDto {
  std::string project_id;
  std::string name;
  // Absent or null: a terminal layout.
  std::optional<std::string> kind;

  // INVALID "unknown layout kind: {}" for a text other than "terminal"
  // and "gitGraph".
  DtoResult<application::LayoutKind> parse_kind() const;

  friend bool operator==(const CreateLayoutRequestDto&, const CreateLayoutRequestDto&) = default;
};

// One edit of a layout tree, tagged by `type`; node references as texts.
struct SplitOperationDto {
  std::string target;
  domain::layout::Direction direction = domain::layout::Direction::Row;
  std::string new_leaf;
  std::string container;
  friend bool operator==(const SplitOperationDto&, const SplitOperationDto&) = default;
};
struct MergeOperationDto {
  std::string container;
  std::uint64_t keep_index = 0;
  friend bool operator==(const MergeOperationDto&, const MergeOperationDto&) = default;
};
struct ResizeOperationDto {
  std::string container;
  std::vector<float> weights;
  friend bool operator==(const ResizeOperationDto&, const ResizeOperationDto&) = default;
};
struct MoveOperationDto {
  std::string from;
  std::string to;
  friend bool operator==(const MoveOperationDto&, const MoveOperationDto&) = default;
};
struct SetSessionOperationDto {
  std::string target;
  std::optional<std::string> session;
  friend bool operator==(const SetSessionOperationDto&, const SetSessionOperationDto&) = default;
};
struct SetCellAgentOperationDto {
  std::string target;
  std::optional<std::string> agent;
  friend bool operator==(const SetCellAgentOperationDto&,
                         const SetCellAgentOperationDto&) = default;
};
struct SetCellConversationOperationDto {
  std::string target;
  std::optional<std::string> conversation_id;
  friend bool operator==(const SetCellConversationOperationDto&,
                         const SetCellConversationOperationDto&) = default;
};

struct LayoutOperationDto {
  using Variant = std::variant<SplitOperationDto, MergeOperationDto, ResizeOperationDto,
                               MoveOperationDto, SetSessionOperationDto, SetCellAgentOperationDto,
                               SetCellConversationOperationDto>;

  LayoutOperationDto() = default;
  template <AlternativeOf<Variant> V>
  LayoutOperationDto(V&& v) : value(std::forward<V>(v)) {}

  // Parses every node reference, `session` and `agent`; the first that
  // does not parse is the INVALID answer.
  DtoResult<application::LayoutOperation> into_operation() const;

  friend bool operator==(const LayoutOperationDto&, const LayoutOperationDto&) = default;

  Variant value;
};

struct CreateMemoryRequestDto {
  std::string project_id;
  std::string name;
  std::string description;
  domain::MemoryType type = domain::MemoryType::User;
  std::string content;
  friend bool operator==(const CreateMemoryRequestDto&, const CreateMemoryRequestDto&) = default;
};

struct UpdateMemoryRequestDto {
  std::string project_id;
  std::string slug;
  std::string description;
  domain::MemoryType type = domain::MemoryType::User;
  std::string content;
  friend bool operator==(const UpdateMemoryRequestDto&, const UpdateMemoryRequestDto&) = default;
};

struct RecallMemoryRequestDto {
  std::string project_id;
  std::string text;
  std::uint64_t token_budget = 0;
  friend bool operator==(const RecallMemoryRequestDto&, const RecallMemoryRequestDto&) = default;
};

// Taken by both git_stage and git_unstage.
struct GitStageRequestDto {
  std::string project_id;
  std::string path;
  friend bool operator==(const GitStageRequestDto&, const GitStageRequestDto&) = default;
};

struct GitCommitRequestDto {
  std::string project_id;
  std::string message;
  friend bool operator==(const GitCommitRequestDto&, const GitCommitRequestDto&) = default;
};

struct GitCheckoutRequestDto {
  std::string project_id;
  std::string branch;
  // A name that is no local branch becomes one at the current commit
  // instead of being resolved as a revision.
  bool create = false;
  friend bool operator==(const GitCheckoutRequestDto&, const GitCheckoutRequestDto&) = default;
};

struct ResolveAgentPermissionsRequestDto {
  std::string project_id;
  std::string agent_id;
  friend bool operator==(const ResolveAgentPermissionsRequestDto&,
                         const ResolveAgentPermissionsRequestDto&) = default;
};

struct ResolveAgentSystemPermissionsRequestDto {
  std::string project_id;
  std::string agent_id;
  friend bool operator==(const ResolveAgentSystemPermissionsRequestDto&,
                         const ResolveAgentSystemPermissionsRequestDto&) = default;
};

enum class DismissChoiceDto : std::uint8_t { Later, Never };

struct DismissEmbedderSuggestionRequestDto {
  std::string project_id;
  DismissChoiceDto choice = DismissChoiceDto::Later;
  friend bool operator==(const DismissEmbedderSuggestionRequestDto&,
                         const DismissEmbedderSuggestionRequestDto&) = default;
};

struct SpawnBackgroundCommandRequestDto {
  std::string project_id;
  std::string owner_agent_id;
  std::string label;
  std::string command;
  std::vector<std::string> args;
  std::string cwd;
  // [name, value] pairs.
  std::vector<std::pair<std::string, std::string>> env;
  bool record_only = false;
  std::optional<std::uint64_t> deadline_ms;
  friend bool operator==(const SpawnBackgroundCommandRequestDto&,
                         const SpawnBackgroundCommandRequestDto&) = default;
};

struct RevokeDeviceRequestDto {
  std::string device_id;
  friend bool operator==(const RevokeDeviceRequestDto&, const RevokeDeviceRequestDto&) = default;
};

// Any source kind is read; the review command accepts only "directory"
// and "archive".
struct ReviewPluginPackageDto {
  std::string source_kind;
  std::string path;
  friend bool operator==(const ReviewPluginPackageDto&, const ReviewPluginPackageDto&) = default;
};

KAVO_JSON_CODEC(CreateProjectRequestDto);
KAVO_JSON_CODEC(HealthRequestDto);
KAVO_JSON_CODEC(UpdateProjectContextRequestDto);
KAVO_JSON_CODEC(DeleteLayoutRequestDto);
KAVO_JSON_CODEC(SetActiveLayoutRequestDto);
KAVO_JSON_CODEC(RenameLayoutRequestDto);
KAVO_JSON_CODEC(CreateLayoutRequestDto);
KAVO_JSON_CODEC(SplitOperationDto);
KAVO_JSON_CODEC(MergeOperationDto);
KAVO_JSON_CODEC(ResizeOperationDto);
KAVO_JSON_CODEC(MoveOperationDto);
KAVO_JSON_CODEC(SetSessionOperationDto);
KAVO_JSON_CODEC(SetCellAgentOperationDto);
KAVO_JSON_CODEC(SetCellConversationOperationDto);
KAVO_JSON_CODEC(LayoutOperationDto::Variant);
KAVO_JSON_CODEC(LayoutOperationDto);
KAVO_JSON_CODEC(CreateMemoryRequestDto);
KAVO_JSON_CODEC(UpdateMemoryRequestDto);
KAVO_JSON_CODEC(RecallMemoryRequestDto);
KAVO_JSON_CODEC(GitStageRequestDto);
KAVO_JSON_CODEC(GitCommitRequestDto);
KAVO_JSON_CODEC(GitCheckoutRequestDto);
KAVO_JSON_CODEC(ResolveAgentPermissionsRequestDto);
KAVO_JSON_CODEC(ResolveAgentSystemPermissionsRequestDto);
KAVO_JSON_CODEC(DismissChoiceDto);
KAVO_JSON_CODEC(DismissEmbedderSuggestionRequestDto);
KAVO_JSON_CODEC(SpawnBackgroundCommandRequestDto);
KAVO_JSON_CODEC(RevokeDeviceRequestDto);
KAVO_JSON_CODEC(ReviewPluginPackageDto);

}  // namespace kavo::backend::dto
