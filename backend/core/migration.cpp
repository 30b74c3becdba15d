#include "backend/core/migration.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "backend/core/claude_settings.hpp"
#include "backend/core/config.hpp"
#include "backend/core/mcp_writers.hpp"
#include "base/ascii.hpp"
#include "base/lossy_utf8.hpp"
#include "domain/validation.hpp"
#include "infrastructure/fs/untrusted_read.hpp"

namespace kavo::backend::core {

namespace {

using domain::AgentProfile;
using domain::StructuredAdapter;

// The last segment of a convention-file target, cut at "/" and "\".
bool convention_file_named(const AgentProfile& profile, std::string_view name) {
  const auto* file =
      std::get_if<domain::ContextInjection::ConventionFile>(&profile.context_injection.value);
  if (file == nullptr) return false;
  std::string_view target = file->target;
  if (const auto cut = target.find_last_of("/\\"); cut != std::string_view::npos)
    target.remove_prefix(cut + 1);
  if (target.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (to_ascii_lower(target[i]) != to_ascii_lower(name[i])) return false;
  return true;
}

template <class Strategy>
bool mcp_strategy_is(const AgentProfile& profile) {
  return profile.mcp && std::holds_alternative<Strategy>(profile.mcp->config.value);
}

enum class Read { Text, Missing, Failed };

struct ReadResult {
  Read kind;
  std::string text;
};

// The largest file of a run folder read to migrate it.
constexpr std::size_t kRunFileMaxBytes = std::size_t{1} << 20;

// A file of the run folder, which the agent's CLI writes through its
// homes: read beneath the folder with no link followed, a regular file of
// at most kRunFileMaxBytes, or the read fails.
ReadResult read_text(const std::string& run_dir, std::string_view relative) {
  auto file = infrastructure::read_untrusted(
      domain::UntrustedFile{run_dir, relative, false, kRunFileMaxBytes, "the run folder"});
  if (!file)
    return {std::holds_alternative<domain::FsError::NotFound>(file.error().value) ? Read::Missing
                                                                                  : Read::Failed,
            {}};
  if (!valid_utf8(file->bytes)) return {Read::Failed, {}};
  return {Read::Text, std::move(file->bytes)};
}

// Whether `relative` may be joined below the run folder: safe as a path,
// and no entry on the way (the file included) is a symbolic link.
bool safe_target(const std::string& run_dir, std::string_view relative) {
  if (!domain::validation::relative_safe(relative)) return false;
  std::string path = run_dir;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    if (!part.empty() && part != ".") {
      path += '/';
      path += part;
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) return false;
      } else if (errno != ENOENT) {
        return false;
      } else {
        return true;  // nothing further exists to follow
      }
    }
    start = end + 1;
  }
  return true;
}

std::string join(const std::string& run_dir, std::string_view relative) {
  return run_dir + "/" + std::string(relative);
}

bool create_parent(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (parent.empty()) return true;
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  return !ec;
}

bool migrate_claude_settings(const std::string& run_dir, std::string_view root) {
  if (!safe_target(run_dir, ".claude/settings.local.json")) return false;
  const std::string path = run_dir + "/.claude/settings.local.json";
  const ReadResult read = read_text(run_dir, ".claude/settings.local.json");
  std::optional<json::Value> value;
  switch (read.kind) {
    case Read::Text: value = merge_claude_settings_json(read.text, root); break;
    case Read::Missing: value = claude_settings_seed_value(root); break;
    case Read::Failed: return false;
  }
  if (!value) return true;
  if (!create_parent(path)) return false;
  return !write_atomically(path, json_file_text(*value));
}

bool migrate_claude_mcp_config(const std::string& run_dir, const AgentProfile& profile,
                               const domain::McpRuntime& runtime) {
  const auto& target = std::get<domain::McpConfigStrategy::ConfigFile>(profile.mcp->config.value);
  if (!safe_target(run_dir, target.target)) return false;
  const std::string path = join(run_dir, target.target);
  const json::Value entry = mcp_server_entry(profile, runtime);
  const ReadResult read = read_text(run_dir, target.target);
  std::optional<json::Value> value;
  switch (read.kind) {
    case Read::Text: value = merge_mcp_json(read.text, entry); break;
    case Read::Missing: value = wrap_kavo_mcp_server(entry); break;
    case Read::Failed: return false;
  }
  if (!value) return true;
  if (!create_parent(path)) return false;
  return !write_atomically(path, json_file_text(*value));
}

bool migrate_codex_mcp_config(const std::string& run_dir, std::string_view root,
                              const AgentProfile& profile, const domain::McpRuntime& runtime) {
  const auto& target =
      std::get<domain::McpConfigStrategy::TomlConfigHome>(profile.mcp->config.value);
  if (!safe_target(run_dir, target.target)) return false;
  const std::string path = join(run_dir, target.target);
  const std::string entry = mcp_server_entry_toml(profile, runtime);
  const ReadResult read = read_text(run_dir, target.target);
  if (read.kind == Read::Failed) return false;
  const std::optional<std::string_view> existing =
      read.kind == Read::Text ? std::optional<std::string_view>(read.text) : std::nullopt;
  const std::string next = codex_config_toml_for_migration(existing, entry, run_dir, root);
  if (existing && next == *existing) return true;
  if (!create_parent(path)) return false;
  return !write_atomically(path, next);
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool is_claude_mcp_profile(const AgentProfile& profile) {
  const bool claude = profile.structured_adapter == StructuredAdapter::Claude ||
                      convention_file_named(profile, "CLAUDE.md");
  return claude && mcp_strategy_is<domain::McpConfigStrategy::ConfigFile>(profile);
}

bool is_codex_mcp_profile(const AgentProfile& profile) {
  const bool codex = profile.structured_adapter == StructuredAdapter::Codex ||
                     convention_file_named(profile, "AGENTS.md");
  return codex && mcp_strategy_is<domain::McpConfigStrategy::TomlConfigHome>(profile);
}

RuntimeClass runtime_class(const AgentProfile& profile) {
  if (is_claude_mcp_profile(profile)) return RuntimeClass::Claude;
  if (is_codex_mcp_profile(profile)) return RuntimeClass::Codex;
  return RuntimeClass::None;
}

void migrate_run_dirs(const domain::Project& project, application::ListAgents& agents,
                      application::ListProfiles& profiles, const RuntimeFor& runtime_for) {
  if (!std::holds_alternative<domain::RemoteLocal>(project.remote)) return;
  auto listed = agents.execute(project);
  if (!listed) return;
  auto stored = profiles.execute();
  if (!stored) return;
  std::map<domain::ProfileId, const AgentProfile*> by_id;
  for (const auto& p : stored->profiles) by_id.insert_or_assign(p.id, &p);

  const std::string& root = project.root.text();
  for (const auto& agent : *listed) {
    const auto found = by_id.find(agent.profile_id);
    if (found == by_id.end()) continue;
    const AgentProfile& profile = *found->second;
    const RuntimeClass cls = runtime_class(profile);
    if (cls == RuntimeClass::None) continue;
    const std::string run_dir = run_folder_text(root, agent.id);
    if (!is_folder(run_dir)) continue;
    if (cls == RuntimeClass::Claude) {
      if (!migrate_claude_settings(run_dir, root)) continue;
      if (const auto runtime = runtime_for(project, agent.id))
        migrate_claude_mcp_config(run_dir, profile, *runtime);
    } else {
      if (const auto runtime = runtime_for(project, agent.id))
        migrate_codex_mcp_config(run_dir, root, profile, *runtime);
    }
  }
}

}  // namespace kavo::backend::core
