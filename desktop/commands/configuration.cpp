// The configuration panels: the clone of the seeded OpenCode profile, the
// command line of a local model server, and the plugins folder. Each body runs
// one use case the core holds.
#include "backend/core/modules/configuration.hpp"

#include <algorithm>

#include "application/model_server/servers.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/model_servers.hpp"
#include "backend/dto/agent_requests.hpp"
#include "backend/dto/configuration.hpp"
#include "backend/dto/model_server.hpp"
#include "backend/dto/profile_requests.hpp"
#include "backend/dto/workspace.hpp"
#include "backend/dto/workspace_requests.hpp"
#include "desktop/commands/bodies.hpp"
#include "desktop/commands/common.hpp"
#include "desktop/plugins.hpp"
#include "domain/ports/model_server_error.hpp"
#include "domain/ports/model_server_runtime.hpp"

namespace kavo::desktop::commands {

namespace {

using Configuration = backend::core::ConfigurationModule;

void register_profile_clone_body(ipc::Router& router, std::shared_ptr<Configuration> config) {
  router.set_body("clone_opencode_profile_from_seed", [config](Call& call) -> BodyResult {
    auto request = KAVO_TRY(record_arg<dto::CloneOpenCodeProfileFromSeedRequestDto>(call, 0));
    const dto::ProfileDto made = KAVO_TRY(config->clone_opencode_profile_from_seed->execute(
        std::move(request.name), std::move(request.opencode)));
    return answer(made);
  });
}

using ModelServers = backend::core::ModelServersModule;

void register_model_server_bodies(ipc::Router& router, std::shared_ptr<ModelServers> servers) {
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

BodyResult preview_model_server_command(domain::ModelServerRuntime& runtime, Call& call) {
  const auto record = KAVO_TRY(record_arg<dto::ModelServerConfigDto>(call, 0));
  const domain::LocalModelServerConfig config = KAVO_TRY(record.into_domain(std::nullopt));
  auto argv = runtime.build_argv(config);
  if (!argv) return std::unexpected(dto::ErrorDto::invalid(argv.error().message()));
  std::string display = shell_escape(argv->program);
  for (const std::string& arg : argv->args) display += " " + shell_escape(arg);
  return answer(dto::PreviewModelServerCommandDto{std::move(argv->program), std::move(argv->args),
                                                  std::move(display)});
}

void register_configuration_bodies(ipc::Router& router, const backend::core::BackendCore& core) {
  register_profile_clone_body(router, core.configuration);
  register_model_server_bodies(router, core.model_servers);
  router.set_body("plugin_open_plugins_folder",
                  [data = core.ports->data_dir](Call& call) -> BodyResult {
                    KAVO_TRY(plugin_open_plugins_folder(
                        optional_text_arg(call, 0),
                        [&data]() -> Result<std::string, std::string> { return data; }));
                    return answer_null();
                  });
}

}  // namespace kavo::desktop::commands
