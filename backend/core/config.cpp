#include "backend/core/config.hpp"

#include <fmt/core.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <limits>

#include "base/lossy_utf8.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/validation.hpp"
#include "infrastructure/inspector/claude.hpp"
#include "infrastructure/inspector/claude_paths.hpp"
#include "infrastructure/model_server/hub.hpp"

namespace kavo::backend::core {

namespace {

std::optional<std::string> variable(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  std::string text(v);
  if (!valid_utf8(text)) return std::nullopt;
  return text;
}

constexpr std::array<std::string_view, 11> kReadOnly = {
    "kavo_list_agents",    "kavo_context_read",  "kavo_memory_read",  "kavo_skill_read",
    "kavo_workstate_read", "kavo_ticket_read",   "kavo_ticket_list",  "kavo_ticket_read_carnet",
    "kavo_sprint_list",    "kavo_template_list", "kavo_template_read"};

constexpr std::array<std::string_view, 19> kWrite = {"kavo_ask_agent",
                                                     "kavo_run_in_background",
                                                     "kavo_launch_agent",
                                                     "kavo_stop_agent",
                                                     "kavo_update_context",
                                                     "kavo_context_propose",
                                                     "kavo_memory_write",
                                                     "kavo_workstate_set",
                                                     "kavo_create_skill",
                                                     "kavo_ticket_create",
                                                     "kavo_ticket_update",
                                                     "kavo_ticket_update_status",
                                                     "kavo_ticket_update_priority",
                                                     "kavo_ticket_update_carnet",
                                                     "kavo_ticket_link",
                                                     "kavo_ticket_unlink",
                                                     "kavo_template_create",
                                                     "kavo_template_update",
                                                     "kavo_template_delete"};

}  // namespace

CoreEnvironment CoreEnvironment::from_process() {
  return {variable("HOME"),   variable("USERPROFILE"), variable("XDG_RUNTIME_DIR"),
          variable("TMPDIR"), variable("APPIMAGE"),    variable("KAVO_ASK_RENDEZVOUS_CEILING_MS"),
          variable("KAVO_MODEL_HUB_URL")};
}

std::string model_hub_url(const CoreEnvironment& env) {
  if (env.model_hub_url && !env.model_hub_url->empty()) return *env.model_hub_url;
  return std::string(infrastructure::model_server::kDefaultModelHubUrl);
}

std::string home_folder_text(const CoreEnvironment& env) {
  if (env.home) return *env.home;
  if (env.userprofile) return *env.userprofile;
  return {};
}

std::chrono::milliseconds rendezvous_ceiling(const std::optional<std::string>& value) {
  if (!value) return kDefaultRendezvousCeiling;
  std::string_view t = domain::validation::trim_white_space(*value);
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty() || t.front() < '0' || t.front() > '9') return kDefaultRendezvousCeiling;
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec != std::errc() || end != t.data() + t.size() || n == 0) return kDefaultRendezvousCeiling;
  return std::chrono::milliseconds(n);
}

std::span<const std::string_view> read_only_mcp_tools() { return kReadOnly; }
std::span<const std::string_view> write_mcp_tools() { return kWrite; }

std::string run_folder_text(std::string_view project_root, domain::AgentId agent) {
  while (!project_root.empty() && (project_root.back() == '/' || project_root.back() == '\\'))
    project_root.remove_suffix(1);
  return fmt::format("{}/.kavoi/run/{}", project_root, agent);
}

std::optional<std::uint64_t> AskLivenessProbe::operator()(std::string_view project_root,
                                                          domain::AgentId agent) const {
  const std::string run = run_folder_text(project_root, agent);
  if (!domain::validation::is_absolute_slash_unc_or_drive(run)) return std::nullopt;
  const std::string dir = infrastructure::claude_project_dir(home_, run);
  auto entries = fs_->list(dir);
  if (!entries) return std::nullopt;
  std::uint64_t total = 0;
  for (const auto& e : *entries) {
    if (e.is_dir || !e.name.ends_with(".jsonl")) continue;
    // Sizes only: the files are looked at, never read.
    auto size = infrastructure::transcript_size(dir, e.name);
    if (!size) continue;
    const std::uint64_t n = *size;
    total = total > std::numeric_limits<std::uint64_t>::max() - n
                ? std::numeric_limits<std::uint64_t>::max()
                : total + n;
  }
  return total;
}

}  // namespace kavo::backend::core
