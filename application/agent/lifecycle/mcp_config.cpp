#include "application/agent/lifecycle/mcp_config.hpp"

#include "application/agent/lifecycle/codex_config.hpp"
#include "application/agent/lifecycle/opencode_config.hpp"
#include "application/agent/lifecycle/provider_env.hpp"
#include "application/agent/lifecycle/run_dir.hpp"
#include "base/lossy_utf8.hpp"
#include "base/overloaded.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/secret_store.hpp"
#include "domain/ports/spawn_spec.hpp"

namespace kavo::application {

namespace {

using Strategy = domain::McpConfigStrategy;

// Only when the file is known to be absent: an `exists` that fails counts
// as present.
void write_if_absent(domain::FileSystem& fs, const std::string& path, std::string_view text) {
  const auto present = fs.exists(path);
  if (present && !*present) (void)fs.write(path, text);
}

void apply_toml_home(const Strategy::TomlConfigHome& s, const domain::McpServerWiring& wiring,
                     const McpConfigInputs& in, domain::SpawnSpec& spec) {
  const std::string path = join(in.run_dir, s.target);
  (void)ensure_run_dir_parent(in.fs, in.run_dir, s.target);
  const std::string table = wiring.to_config_toml();
  if (in.runtime) {
    std::optional<std::string> existing;
    bool readable = true;
    if (auto bytes = read_run_dir_config(in.fs, in.run_dir, s.target)) {
      if (valid_utf8(*bytes)) existing = std::move(*bytes);
    } else if (!std::holds_alternative<domain::FsError::NotFound>(bytes.error().value)) {
      // The user's lines are not lost to a transient failure.
      readable = false;
    }
    if (readable) {
      const std::optional<std::string_view> body =
          existing ? std::optional<std::string_view>(*existing) : std::nullopt;
      (void)in.fs.write(path, codex_config_toml(body, table, in.run_dir, in.project_root));
    }
  } else {
    write_if_absent(in.fs, path,
                    codex_config_toml(std::nullopt, table, in.run_dir, in.project_root));
  }
  upsert_env(spec.env, s.home_env, parent_dir(in.run_dir, s.target));
}

bool is_claude_code(const domain::AgentProfile& profile) {
  return profile.structured_adapter == domain::StructuredAdapter::Claude ||
         profile.projector == domain::ProjectorKey::Claude;
}

}  // namespace

std::string mcp_server_declaration(domain::McpTransport transport,
                                   const std::optional<domain::McpRuntime>& runtime) {
  return domain::mcp_server_wiring(transport, runtime).to_mcp_json();
}

AppResult<void> apply_mcp_config(const domain::AgentProfile& profile, const McpConfigInputs& in,
                                 domain::SpawnSpec& spec) {
  if (!profile.mcp) return {};
  const domain::McpServerWiring wiring =
      domain::mcp_server_wiring(profile.mcp->transport, in.runtime);
  return std::visit(Overloaded{
                        [&](const Strategy::ConfigFile& s) -> AppResult<void> {
                          const std::string path = join(in.run_dir, s.target);
                          (void)ensure_run_dir_parent(in.fs, in.run_dir, s.target);
                          if (in.runtime)
                            (void)in.fs.write(path, wiring.to_mcp_json());
                          else
                            write_if_absent(in.fs, path, wiring.to_mcp_json());
                          // Claude Code leaves a `.mcp.json` server "pending
                          // approval" in a folder the user has not trusted,
                          // whatever the folder's own settings say; settings
                          // given on its command line approve it there, and
                          // nothing of the user's is written.
                          if (is_claude_code(profile)) {
                            spec.args.emplace_back("--settings");
                            spec.args.emplace_back(kClaudeMcpApproval);
                          }
                          return {};
                        },
                        [&](const Strategy::Flag& s) -> AppResult<void> {
                          spec.args.push_back(s.flag);
                          spec.args.emplace_back(in.run_dir);
                          return {};
                        },
                        [&](const Strategy::Env& s) -> AppResult<void> {
                          spec.env.emplace_back(s.var, std::string(in.run_dir));
                          return {};
                        },
                        [&](const Strategy::TomlConfigHome& s) -> AppResult<void> {
                          apply_toml_home(s, wiring, in, spec);
                          return {};
                        },
                        [&](const Strategy::OpenCodeConfig& s) -> AppResult<void> {
                          return apply_opencode_config(profile, s.target, in, spec);
                        },
                    },
                    profile.mcp->config.value);
}

}  // namespace kavo::application
