// The configuration panels: the clone of the seeded OpenCode profile, the
// embedder profiles and engines, the local model servers with their
// command line, and the plugins folder. Each body runs
// one use case the core holds.
#include "backend/core/modules/configuration.hpp"

#include <algorithm>

#include "application/embedder/profiles.hpp"
#include "application/model_server/servers.hpp"
#include "backend/core/modules/memory.hpp"
#include "backend/core/modules/model_servers.hpp"
#include "backend/dto/agent_requests.hpp"
#include "backend/dto/configuration.hpp"
#include "backend/dto/embedder_conversion.hpp"
#include "backend/dto/model_server.hpp"
#include "backend/dto/workspace.hpp"
#include "backend/dto/workspace_requests.hpp"
#include "desktop/commands/bodies.hpp"
#include "desktop/commands/common.hpp"
#include "desktop/plugins.hpp"
#include "domain/ports/model_server_error.hpp"
#include "domain/ports/model_server_runtime.hpp"
#include "domain/profile/documents.hpp"

namespace kavo::desktop::commands {

namespace {

using Configuration = backend::core::ConfigurationModule;

void register_profile_clone_body(ipc::Router& router, std::shared_ptr<Configuration> config) {
  router.set_body("clone_opencode_profile_from_seed", [config](Call& call) -> BodyResult {
    auto request = KAVO_TRY(record_arg<domain::CloneOpenCodeProfileFromSeedRequestDto>(call, 0));
    const dto::ProfileDto made = KAVO_TRY(config->clone_opencode_profile_from_seed->execute(
        std::move(request.name), std::move(request.opencode)));
    return answer(made);
  });
}

using Memory = backend::core::MemoryModule;
using ModelServers = backend::core::ModelServersModule;

void register_embedder_bodies(ipc::Router& router, std::shared_ptr<Memory> memory) {
  router.set_body("describe_embedder_engines", [memory](Call&) -> BodyResult {
    return answer(dto::embedder_engines_dto(memory->describe_embedder_engines->execute()));
  });
  router.set_body("list_embedder_profiles", [memory](Call&) -> BodyResult {
    const dto::EmbedderProfileListDto listed = KAVO_TRY(memory->list_embedder_profiles->execute());
    return answer(listed);
  });
  router.set_body("save_embedder_profile", [memory](Call& call) -> BodyResult {
    auto request = KAVO_TRY(record_arg<domain::SaveEmbedderProfileRequestDto>(call, 0));
    const dto::EmbedderProfileDto saved = KAVO_TRY(memory->save_embedder_profile->execute(
        dto::save_embedder_profile_input(std::move(request.profile))));
    return answer(saved);
  });
  // Embedder ids are free text: nothing to parse.
  router.set_body("delete_embedder_profile", [memory](Call& call) -> BodyResult {
    KAVO_TRY(memory->delete_embedder_profile->execute(text_arg(call, 0)));
    return answer_null();
  });
}

void register_model_server_bodies(ipc::Router& router, std::shared_ptr<ModelServers> servers) {
  router.set_body("list_model_servers", [servers](Call&) -> BodyResult {
    const auto listed = KAVO_TRY(servers->list_model_servers->execute());
    dto::ModelServerConfigListDto out;
    out.reserve(listed.size());
    for (const auto& config : listed) out.push_back(dto::ModelServerConfigDto::from(config));
    return answer(out);
  });
  router.set_body("save_model_server", [servers](Call& call) -> BodyResult {
    const auto request = KAVO_TRY(record_arg<dto::SaveModelServerRequestDto>(call, 0));
    const domain::LocalModelServerId id = KAVO_TRY(dto::parse_model_server_id(request.config.id));
    std::optional<domain::LocalModelServerConfig> stored;
    for (auto& config : KAVO_TRY(servers->list_model_servers->execute()))
      if (config.id == id) stored = std::move(config);
    domain::LocalModelServerConfig config = KAVO_TRY(request.config.into_domain(stored));
    return answer(dto::ModelServerConfigDto::from(
        KAVO_TRY(servers->save_model_server->execute(std::move(config)))));
  });
  router.set_body("preview_model_server_command", [runtime = servers->runtime](Call& call) {
    return preview_model_server_command(*runtime, call);
  });
}

}  // namespace

std::string shell_escape(std::string_view word) {
  if (word.empty()) return "''";
  const bool plain = std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '/' || c == ':' || c == '=' || c == '_';
  });
  if (plain) return std::string(word);
  std::string out = "'";
  for (const char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

BodyResult preview_model_server_command(domain::ModelServerRuntime& runtime, const Call& call) {
  const auto record = KAVO_TRY(record_arg<dto::ModelServerConfigDto>(call, 0));
  const domain::LocalModelServerConfig config = KAVO_TRY(record.into_domain(std::nullopt));
  auto argv = runtime.build_argv(config);
  if (!argv) return std::unexpected(dto::ErrorDto::invalid(argv.error().message()));
  std::string display = shell_escape(argv->program);
  for (const std::string& arg : argv->args) display += " " + shell_escape(arg);
  return answer(dto::PreviewModelServerCommandDto{std::move(argv->program), std::move(argv->args),
                                                  std::move(display)});
}

void register_configuration_bodies(ipc::Router& router, const Workspace& ws) {
  register_profile_clone_body(router, ws.configuration);
  register_embedder_bodies(router, ws.memory);
  register_model_server_bodies(router, ws.model_servers);
  router.set_body("plugin_open_plugins_folder",
                  [data = ws.ports->data_dir](Call& call) -> BodyResult {
                    KAVO_TRY(plugin_open_plugins_folder(
                        optional_text_arg(call, 0),
                        [&data]() -> Result<std::string, std::string> { return data; }));
                    return answer_null();
                  });
}

}  // namespace kavo::desktop::commands
