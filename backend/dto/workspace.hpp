// Answers of the project, layout, git, memory, skill, template, profile,
// embedder and status commands. Domain records travel in their own form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "application/layout/store.hpp"
#include "domain/agent/skill.hpp"
#include "domain/agent/template.hpp"
#include "domain/ids.hpp"
#include "domain/layout/tree.hpp"
#include "domain/memory/memory.hpp"
#include "domain/profile/agent_profile.hpp"
#include "domain/profile/embedder.hpp"
#include "domain/project.hpp"
#include "json/declare.hpp"

namespace kavo::backend::dto {

struct ProjectDto {
  domain::ProjectId id;
  std::string name;
  std::string root;
  domain::RemoteRef remote;
  std::int64_t created_at = 0;
  friend bool operator==(const ProjectDto&, const ProjectDto&) = default;
};
using ProjectListDto = std::vector<ProjectDto>;

struct LayoutInfoDto {
  domain::LayoutId id;
  std::string name;
  application::LayoutKind kind = application::LayoutKind::Terminal;
  friend bool operator==(const LayoutInfoDto&, const LayoutInfoDto&) = default;
};

struct ListLayoutsDto {
  std::vector<LayoutInfoDto> layouts;
  domain::LayoutId active_id;
  friend bool operator==(const ListLayoutsDto&, const ListLayoutsDto&) = default;
};

struct CreateLayoutResultDto {
  domain::LayoutId layout_id;
  friend bool operator==(const CreateLayoutResultDto&, const CreateLayoutResultDto&) = default;
};
struct DeleteLayoutResultDto {
  domain::LayoutId active_id;
  friend bool operator==(const DeleteLayoutResultDto&, const DeleteLayoutResultDto&) = default;
};
struct SetActiveLayoutResultDto {
  domain::LayoutId active_id;
  friend bool operator==(const SetActiveLayoutResultDto&,
                         const SetActiveLayoutResultDto&) = default;
};
struct MoveTabResultDto {
  domain::WindowId new_window_id;
  friend bool operator==(const MoveTabResultDto&, const MoveTabResultDto&) = default;
};
using LayoutDto = domain::layout::LayoutTree;

struct GitCommitDto {
  std::string hash;
  std::string summary;
  friend bool operator==(const GitCommitDto&, const GitCommitDto&) = default;
};
using GitCommitListDto = std::vector<GitCommitDto>;

struct GitBranchesDto {
  std::vector<std::string> branches;
  // Null on a detached head.
  std::optional<std::string> current;
  friend bool operator==(const GitBranchesDto&, const GitBranchesDto&) = default;
};

struct GraphCommitDto {
  std::string hash;
  std::string summary;
  std::vector<std::string> parents;
  std::vector<std::string> refs;
  std::string author;
  // Seconds since the epoch as the repository records them; may be negative.
  std::int64_t timestamp = 0;
  friend bool operator==(const GraphCommitDto&, const GraphCommitDto&) = default;
};
using GraphCommitListDto = std::vector<GraphCommitDto>;

struct GitFileStatusDto {
  std::string path;
  bool staged = false;
  friend bool operator==(const GitFileStatusDto&, const GitFileStatusDto&) = default;
};
using GitStatusListDto = std::vector<GitFileStatusDto>;

struct MemoryDto {
  std::string name;
  std::string description;
  domain::MemoryType type = domain::MemoryType::User;
  std::string content;
  friend bool operator==(const MemoryDto&, const MemoryDto&) = default;
};
using MemoryListDto = std::vector<MemoryDto>;

struct MemoryIndexEntryDto {
  std::string slug;
  std::string title;
  std::string hook;
  domain::MemoryType type = domain::MemoryType::User;
  friend bool operator==(const MemoryIndexEntryDto&, const MemoryIndexEntryDto&) = default;
};
using MemoryIndexDto = std::vector<MemoryIndexEntryDto>;
using MemoryLinksDto = std::vector<std::string>;

using SkillDto = domain::Skill;
using SkillListDto = std::vector<domain::Skill>;
using TemplateDto = domain::AgentTemplate;
using TemplateListDto = std::vector<domain::AgentTemplate>;
using ProfileDto = domain::AgentProfile;
using ProfileListDto = std::vector<domain::AgentProfile>;

struct ProfileAvailabilityDto {
  domain::AgentProfile profile;
  bool available = false;
  friend bool operator==(const ProfileAvailabilityDto&, const ProfileAvailabilityDto&) = default;
};
using DetectProfilesResponseDto = std::vector<ProfileAvailabilityDto>;

struct CodexProviderDto {
  std::string provider_id;
  std::string display_name;
  std::vector<std::string> models;
  bool custom_supported = false;
  friend bool operator==(const CodexProviderDto&, const CodexProviderDto&) = default;
};
struct ClaudeProviderDto {
  std::string provider_id;
  std::string display_name;
  std::vector<std::string> models;
  friend bool operator==(const ClaudeProviderDto&, const ClaudeProviderDto&) = default;
};
struct OpenCodeProviderDto {
  std::string provider_id;
  std::string display_name;
  std::vector<std::string> models;
  friend bool operator==(const OpenCodeProviderDto&, const OpenCodeProviderDto&) = default;
};
using CodexProviderListDto = std::vector<CodexProviderDto>;
using ClaudeProviderListDto = std::vector<ClaudeProviderDto>;
using OpenCodeProviderListDto = std::vector<OpenCodeProviderDto>;

using EmbedderProfileDto = domain::EmbedderProfile;
using EmbedderProfileListDto = std::vector<domain::EmbedderProfile>;

struct OnnxModelInfoDto {
  std::string id;
  std::string display_name;
  std::uint64_t dimension = 0;
  std::uint32_t approx_size_mb = 0;
  bool recommended = false;
  friend bool operator==(const OnnxModelInfoDto&, const OnnxModelInfoDto&) = default;
};

struct EmbedderEnginesDto {
  std::vector<OnnxModelInfoDto> recommended_onnx;
  bool ollama_detected = false;
  std::vector<std::string> onnx_cached_models;
  bool vector_http_enabled = false;
  bool vector_onnx_enabled = false;
  friend bool operator==(const EmbedderEnginesDto&, const EmbedderEnginesDto&) = default;
};

struct HealthResponseDto {
  std::string version;
  bool alive = true;
  std::int64_t time_millis = 0;
  std::string correlation_id;
  std::optional<std::string> note;
  friend bool operator==(const HealthResponseDto&, const HealthResponseDto&) = default;
};

struct FirstRunStateDto {
  bool is_first_run = false;
  std::vector<domain::AgentProfile> reference_profiles;
  friend bool operator==(const FirstRunStateDto&, const FirstRunStateDto&) = default;
};

KAVO_JSON_CODEC(ProjectDto);
KAVO_JSON_CODEC(LayoutInfoDto);
KAVO_JSON_CODEC(ListLayoutsDto);
KAVO_JSON_CODEC(CreateLayoutResultDto);
KAVO_JSON_CODEC(DeleteLayoutResultDto);
KAVO_JSON_CODEC(SetActiveLayoutResultDto);
KAVO_JSON_CODEC(MoveTabResultDto);
KAVO_JSON_CODEC(GitCommitDto);
KAVO_JSON_CODEC(GitBranchesDto);
KAVO_JSON_CODEC(GraphCommitDto);
KAVO_JSON_CODEC(GitFileStatusDto);
KAVO_JSON_CODEC(MemoryDto);
KAVO_JSON_CODEC(MemoryIndexEntryDto);
KAVO_JSON_CODEC(ProfileAvailabilityDto);
KAVO_JSON_CODEC(CodexProviderDto);
KAVO_JSON_CODEC(ClaudeProviderDto);
KAVO_JSON_CODEC(OpenCodeProviderDto);
KAVO_JSON_CODEC(OnnxModelInfoDto);
KAVO_JSON_CODEC(EmbedderEnginesDto);
KAVO_JSON_CODEC(HealthResponseDto);
KAVO_JSON_CODEC(FirstRunStateDto);

}  // namespace kavo::backend::dto
