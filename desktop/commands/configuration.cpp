// The configuration panels: a project's three permission documents, the
// user's agent profiles with the first-run set-up, the command line of a
// local model server, and the plugins folder. Each body runs
// one use case the core holds.
#include "backend/core/modules/configuration.hpp"

#include <algorithm>

#include "application/model_server/servers.hpp"
#include "application/permission.hpp"
#include "application/system_permissions.hpp"
#include "backend/core/modules/model_servers.hpp"
#include "backend/core/modules/reference_profiles.hpp"
#include "backend/dto/agent_requests.hpp"
#include "backend/dto/configuration.hpp"
#include "backend/dto/model_server.hpp"
#include "backend/dto/workspace.hpp"
#include "backend/dto/workspace_requests.hpp"
#include "desktop/commands/bodies.hpp"
#include "desktop/commands/common.hpp"
#include "desktop/plugins.hpp"
#include "domain/permission/requests.hpp"
#include "domain/ports/model_server_error.hpp"
#include "domain/ports/model_server_runtime.hpp"
#include "domain/profile/documents.hpp"

namespace kavo::desktop::commands {

namespace {

using Configuration = backend::core::ConfigurationModule;

// A project named by text, then an agent named by text: the project is
// resolved first, so a request wrong on both counts reports the project.
struct Target {
  domain::Project project;
  domain::AgentId agent;
};

dto::DtoResult<Target> resolve_target(const Call& call, std::string_view project_id,
                                      std::string_view agent_id) {
  domain::Project project = KAVO_TRY(resolve_project(workspace_of(call), project_id));
  const domain::AgentId agent = KAVO_TRY(dto::parse_agent_id(agent_id));
  return Target{std::move(project), agent};
}

void register_permission_bodies(ipc::Router& router, std::shared_ptr<Configuration> config) {
  router.set_body("get_project_permissions", [config](Call& call) -> BodyResult {
    const auto p = KAVO_TRY(resolve_project(workspace_of(call), text_arg(call, 0)));
    return answer(KAVO_TRY(config->get_project_permissions->execute(p)));
  });
  router.set_body("update_project_permissions", [config](Call& call) -> BodyResult {
    auto request = KAVO_TRY(record_arg<domain::UpdateProjectPermissionsRequestDto>(call, 0));
    const auto p = KAVO_TRY(resolve_project(workspace_of(call), request.project_id));
    return answer(
        KAVO_TRY(config->update_project_permissions->execute(p, std::move(request.permissions))));
  });
  router.set_body("update_agent_permissions", [config](Call& call) -> BodyResult {
    auto request = KAVO_TRY(record_arg<domain::UpdateAgentPermissionsRequestDto>(call, 0));
    const auto t = KAVO_TRY(resolve_target(call, request.project_id, request.agent_id));
    return answer(KAVO_TRY(config->update_agent_permissions->execute(
        t.project, t.agent, std::move(request.permissions))));
  });
  router.set_body("resolve_agent_permissions", [config](Call& call) -> BodyResult {
    const auto request = KAVO_TRY(record_arg<dto::ResolveAgentPermissionsRequestDto>(call, 0));
    const auto t = KAVO_TRY(resolve_target(call, request.project_id, request.agent_id));
    const dto::EffectivePermissionsDto resolved =
        KAVO_TRY(config->resolve_agent_permissions->execute(t.project, t.agent));
    return answer(resolved);
  });

  router.set_body("get_project_system_permissions", [config](Call& call) -> BodyResult {
    const auto p = KAVO_TRY(resolve_project(workspace_of(call), text_arg(call, 0)));
    return answer(KAVO_TRY(config->get_project_system_permissions->execute(p)));
  });
  router.set_body("update_project_system_permissions", [config](Call& call) -> BodyResult {
    auto request = KAVO_TRY(record_arg<domain::UpdateProjectSystemPermissionsRequestDto>(call, 0));
    const auto p = KAVO_TRY(resolve_project(workspace_of(call), request.project_id));
    return answer(KAVO_TRY(
        config->update_project_system_permissions->execute(p, std::move(request.permissions))));
  });
  router.set_body("update_agent_system_permissions", [config](Call& call) -> BodyResult {
    auto request = KAVO_TRY(record_arg<domain::UpdateAgentSystemPermissionsRequestDto>(call, 0));
    const auto t = KAVO_TRY(resolve_target(call, request.project_id, request.agent_id));
    return answer(KAVO_TRY(config->update_agent_system_permissions->execute(
        t.project, t.agent, std::move(request.permissions))));
  });
  router.set_body("resolve_agent_system_permissions", [config](Call& call) -> BodyResult {
    const auto request =
        KAVO_TRY(record_arg<dto::ResolveAgentSystemPermissionsRequestDto>(call, 0));
    const auto t = KAVO_TRY(resolve_target(call, request.project_id, request.agent_id));
    return answer(KAVO_TRY(config->resolve_agent_system_permissions->execute(t.project, t.agent)));
  });

  router.set_body("get_mcp_tool_permissions", [config](Call& call) -> BodyResult {
    const auto p = KAVO_TRY(resolve_project(workspace_of(call), text_arg(call, 0)));
    return answer(
        dto::mcp_tool_permissions_dto(KAVO_TRY(config->read_mcp_tool_permissions->execute(p))));
  });
  router.set_body("update_project_mcp_tool_permissions", [config](Call& call) -> BodyResult {
    auto request = KAVO_TRY(record_arg<domain::UpdateProjectMcpToolPermissionsRequestDto>(call, 0));
    const auto p = KAVO_TRY(resolve_project(workspace_of(call), request.project_id));
    return answer(dto::mcp_tool_permissions_dto(KAVO_TRY(
        config->update_project_mcp_tool_permissions->execute(p, std::move(request.policy)))));
  });
  router.set_body("update_agent_mcp_tool_permissions", [config](Call& call) -> BodyResult {
    auto request = KAVO_TRY(record_arg<domain::UpdateAgentMcpToolPermissionsRequestDto>(call, 0));
    const auto t = KAVO_TRY(resolve_target(call, request.project_id, request.agent_id));
    return answer(
        dto::mcp_tool_permissions_dto(KAVO_TRY(config->update_agent_mcp_tool_permissions->execute(
            t.project, t.agent, std::move(request.policy)))));
  });
}

void register_profile_bodies(ipc::Router& router, std::shared_ptr<Configuration> config) {
  router.set_body("list_profiles", [config](Call&) -> BodyResult {
    return answer(dto::profile_list_dto(KAVO_TRY(config->list_profiles->execute())));
  });
  router.set_body("reference_profiles", [config](Call&) -> BodyResult {
    return answer(dto::profile_list_dto(config->list_reference_profiles->execute()));
  });
  router.set_body("configure_profiles", [config](Call& call) -> BodyResult {
    auto request = KAVO_TRY(record_arg<domain::ConfigureProfilesRequestDto>(call, 0));
    return answer(dto::profile_list_dto(
        KAVO_TRY(config->configure_profiles->execute(std::move(request.profiles)))));
  });
  router.set_body("detect_profiles", [config](Call& call) -> BodyResult {
    auto request = KAVO_TRY(record_arg<dto::DetectProfilesRequestDto>(call, 0));
    return answer(dto::detect_profiles_dto(
        KAVO_TRY(config->detect_profiles->execute(std::move(request.candidates)))));
  });
  router.set_body("save_profile", [config](Call& call) -> BodyResult {
    auto request = KAVO_TRY(record_arg<domain::SaveProfileRequestDto>(call, 0));
    const dto::ProfileDto saved =
        KAVO_TRY(config->save_profile->execute(std::move(request.profile)));
    return answer(saved);
  });
  router.set_body("delete_profile", [config](Call& call) -> BodyResult {
    const domain::ProfileId id = KAVO_TRY(dto::parse_profile_id(text_arg(call, 0)));
    KAVO_TRY(config->delete_profile->execute(id));
    return answer_null();
  });
  router.set_body("clone_opencode_profile_from_seed", [config](Call& call) -> BodyResult {
    auto request = KAVO_TRY(record_arg<domain::CloneOpenCodeProfileFromSeedRequestDto>(call, 0));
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
  register_permission_bodies(router, ws.configuration);
  register_profile_bodies(router, ws.configuration);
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
