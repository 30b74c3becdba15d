#include "application/agent/lifecycle/launch_policy.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <vector>

#include "application/agent/lifecycle/projection.hpp"
#include "application/agent/lifecycle/run_dir.hpp"
#include "domain/agent/claude_transcripts.hpp"
#include "domain/permission/sandbox.hpp"
#include "domain/ports/file_system.hpp"

namespace kavo::application {

std::optional<std::string> env_value(const domain::EnvPairs& env, std::string_view name) {
  std::optional<std::string> value;
  for (const auto& [n, v] : env)
    if (n == name) value = v;
  return value;
}

void apply_sandbox_plan(domain::SpawnSpec& spec,
                        const std::optional<domain::EffectivePermissions>& permissions,
                        std::string_view project_root) {
  spec.sandbox = domain::compile_sandbox_plan(permissions, project_root);
}

namespace {

// The variables through which a launch points a CLI at the folders it
// keeps its state in.
constexpr std::string_view kHomeVariables[] = {"HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                               "XDG_CACHE_HOME", "XDG_STATE_HOME",  "CODEX_HOME"};

// What Claude Code reads of the user's ~/.claude to start signed in and
// set up as the user made it, bound back read-only in the agent's own
// ~/.claude. Everything else there (every session's transcripts, prompt
// history, session records, backups, paste cache), present or to come, is
// replaced by the agent's own.
constexpr std::string_view kClaudeSetup[] = {
    ".credentials.json", ".credentials.json.sealed", "settings.json", "CLAUDE.md", "commands",
    "agents",            "skills",                   "plugins",       "output-styles",
    "keybindings.json",  "rules"};

// Whether `path` lies strictly beneath the folder `tree`, by whole
// components, once `.` and `..` are resolved.
bool strictly_within(std::string_view tree, std::string_view path) {
  const std::string t = std::filesystem::path(tree).lexically_normal().string();
  const std::string p = std::filesystem::path(path).lexically_normal().string();
  if (p.size() <= t.size() || !p.starts_with(t)) return false;
  return t.ends_with('/') || p[t.size()] == '/';
}

// Beneath the user's home: what the user's shells, git and ssh run or
// trust at their start.
constexpr std::string_view kStartFiles[] = {".bashrc",  ".bash_profile", ".bash_login",
                                            ".profile", ".zshrc",        ".zprofile",
                                            ".zshenv",  ".gitconfig",    ".ssh"};
// Beneath the user's configuration folder: the same for fish, git,
// systemd's user manager and the desktop session, and Kavo's own.
constexpr std::string_view kStartConfig[] = {"fish", "git", "systemd/user", "autostart",
                                             "app.kavo.ide"};
constexpr std::string_view kKavoFolder = "app.kavo.ide";

std::vector<std::string> private_folders() {
  std::vector<std::string> out = {"/tmp", "/var/tmp"};
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/')
    out.emplace_back(runtime);
  else
    out.push_back("/run/user/" + std::to_string(::getuid()));
  return out;
}

// The user's own, not the agent's: the user's shells and sessions start
// in the home this process was given.
std::vector<std::string> start_files() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/' || std::string_view(home) == "/") return {};
  const char* xdg_config = std::getenv("XDG_CONFIG_HOME");
  const char* xdg_data = std::getenv("XDG_DATA_HOME");
  const std::string config =
      xdg_config != nullptr && xdg_config[0] == '/' ? xdg_config : join(home, ".config");
  const std::string data =
      xdg_data != nullptr && xdg_data[0] == '/' ? xdg_data : join(home, ".local/share");
  std::vector<std::string> out;
  for (const std::string_view name : kStartFiles) out.push_back(join(home, name));
  for (const std::string& folder : {config, join(home, ".config")})
    for (const std::string_view name : kStartConfig) out.push_back(join(folder, name));
  out.push_back(join(data, kKavoFolder));
  out.push_back(join(join(home, ".local/share"), kKavoFolder));
  // What the user's shell runs by name from the home: a program planted
  // there runs the next time the user, or an unconfined agent, types it.
  if (const char* path = std::getenv("PATH"))
    for (std::string_view rest = path; !rest.empty();) {
      const std::size_t colon = rest.find(':');
      const std::string_view folder = rest.substr(0, colon);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
      if (folder.starts_with('/') && strictly_within(home, folder)) out.emplace_back(folder);
    }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

bool runs_claude_code(const domain::AgentProfile& profile) {
  return profile.structured_adapter == domain::StructuredAdapter::Claude ||
         select_projector_key(profile) == domain::ProjectorKey::Claude;
}

std::string claude_state_dir(std::string_view run_dir) { return join(run_dir, "claude-state"); }
std::string claude_json_copy(std::string_view run_dir) { return join(run_dir, "claude.json"); }

domain::UserPrograms user_programs() { return {private_folders(), start_files()}; }

AppResult<void> confine_to_quarters(domain::SpawnSpec& spec, std::string_view project_root,
                                    domain::AgentId agent, std::string_view agent_name,
                                    domain::FileSystem& fs, const domain::AgentProfile* profile) {
  if (!spec.sandbox || !spec.sandbox->restricts()) return {};
  auto run_dir = agent_run_dir(project_root, agent);
  if (!run_dir) return std::unexpected(AppError::Invalid{run_dir.error().message()});
  const std::string requests = join(project_root, ".kavoi/requests");
  domain::AgentQuarters quarters;
  quarters.writable.push_back(join(requests, agent.to_string()));
  // The watcher also takes the agent's name as its folder.
  if (!agent_name.empty() && agent_name != "." && agent_name != ".." &&
      agent_name.find('/') == std::string_view::npos && agent_name.find('\0') == std::string_view::npos)
    quarters.writable.push_back(join(requests, agent_name));
  const std::string temp = join(run_dir->text(), "tmp");
  quarters.temp = temp;
  quarters.readable.push_back(run_dir->text());

  // The homes the launch points the CLI at inside its run folder are its
  // own to write; the run folder's other files (its settings, its MCP
  // declaration) stay as Kavo wrote them.
  std::vector<std::string_view> homes(std::begin(kHomeVariables), std::end(kHomeVariables));
  if (profile && profile->mcp)
    if (const auto* toml =
            std::get_if<domain::McpConfigStrategy::TomlConfigHome>(&profile->mcp->config.value))
      homes.push_back(toml->home_env);
  for (const std::string_view name : homes)
    if (const auto home = env_value(spec.env, name);
        home && strictly_within(run_dir->text(), *home))
      quarters.writable.push_back(*home);

  std::optional<std::string> home = env_value(spec.env, "HOME");
  if (!home)
    if (const char* own = std::getenv("HOME")) home = own;
  // Git refuses to run when its user configuration is there but cannot
  // be read: a plan that lets the agent read its project lets git start.
  if (home && home->starts_with('/')) {
    quarters.readable.push_back(join(*home, ".gitconfig"));
    std::optional<std::string> config = env_value(spec.env, "XDG_CONFIG_HOME");
    if (!config)
      if (const char* own = std::getenv("XDG_CONFIG_HOME")) config = own;
    if (!config || !config->starts_with('/')) config = join(*home, ".config");
    quarters.readable.push_back(join(*config, "git"));
  }

  std::vector<domain::Substitute> substitutes;
  if (profile && runs_claude_code(*profile)) {
    if (home && home->starts_with('/')) {
      const std::string given = spec.cwd.empty() ? run_dir->text() : spec.cwd;
      // The CLI names its transcripts' folder after its real working folder.
      std::error_code ec;
      const std::filesystem::path real = std::filesystem::canonical(given, ec);
      const std::string working = ec ? given : real.string();
      domain::Substitute state{join(*home, ".claude"), claude_state_dir(run_dir->text()), {},
                               false};
      for (const std::string_view setup : kClaudeSetup)
        state.kept.push_back({std::string(setup), false});
      state.kept.push_back({"projects/" + domain::claude_transcript_folder(working), true});
      substitutes.push_back(std::move(state));
      // Its own ~/.claude.json, made from the user's before it starts
      // (trust_claude_folder_before_launch); a home in the project is
      // already its own.
      if (!domain::path_within(project_root, *home))
        substitutes.push_back(
            {join(*home, ".claude.json"), claude_json_copy(run_dir->text()), {}, true});
    }
  }

  for (const std::string& folder : quarters.writable) KAVO_TRY(fs.create_dir_all(folder));
  KAVO_TRY(fs.create_dir_all(temp));
  // The shared folders and the kept one are made by the enforcer, which
  // opens them without following a link.
  for (const domain::Substitute& substitute : substitutes)
    if (!substitute.file) KAVO_TRY(fs.create_dir_all(substitute.replacement));
  domain::confine_agent(*spec.sandbox, quarters);
  domain::keep_from_user_programs(*spec.sandbox, user_programs());
  for (const domain::Substitute& substitute : substitutes)
    domain::substitute_shared(*spec.sandbox, substitute);
  spec.env.emplace_back("TMPDIR", temp);
  return {};
}

std::optional<domain::StructuredProviderLaunchPolicy> build_structured_launch_policy(
    const domain::AgentProfile& profile,
    const std::optional<domain::EffectivePermissions>& permissions,
    std::optional<domain::NetworkPolicy> network, std::string_view project_root,
    bool confinement_available) {
  if (profile.structured_adapter != domain::StructuredAdapter::Codex ||
      select_projector_key(profile) != domain::ProjectorKey::Codex)
    return std::nullopt;
  domain::StructuredProviderLaunchPolicy policy;
  const bool read_only = permissions && permissions->fallback == domain::Posture::Deny;
  policy.sandbox_mode = read_only ? "read-only" : "workspace-write";
  policy.network_disabled = network != domain::NetworkPolicy::Allow;
  // Codex's own sandbox cannot be built inside Kavo's, which already holds
  // the agent to its permissions: only its network switch is kept.
  if (confinement_applies(permissions, project_root, confinement_available)) {
    policy.sandbox_mode = policy.network_disabled ? "" : "danger-full-access";
    policy.network_only_sandbox = policy.network_disabled;
  } else if (!read_only && !project_root.empty()) {
    policy.writable_roots.emplace_back(project_root);
  }
  return policy;
}

bool confinement_applies(const std::optional<domain::EffectivePermissions>& permissions,
                         std::string_view project_root, bool confinement_available) {
  if (!confinement_available) return false;
  const auto plan = domain::compile_sandbox_plan(permissions, project_root);
  return plan && plan->restricts();
}

}  // namespace kavo::application
