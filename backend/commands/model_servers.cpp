#include "backend/commands/model_servers.hpp"

#include "application/model_server/servers.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/model_servers.hpp"

namespace kavo::backend::commands {

constinit const Command<NoRequest, dto::ModelServerConfigListDto> kListModelServers{
    "list_model_servers", Doors::WindowOnly,
    [](const BackendCore& core, NoRequest) -> dto::DtoResult<dto::ModelServerConfigListDto> {
      const auto listed = KAVO_TRY(core.model_servers->list_model_servers->execute());
      dto::ModelServerConfigListDto out;
      out.reserve(listed.size());
      for (const auto& config : listed) out.push_back(dto::ModelServerConfigDto::from(config));
      return out;
    }};

constinit const Command<dto::SaveModelServerRequestDto, dto::ModelServerConfigDto> kSaveModelServer{
    "save_model_server", Doors::WindowOnly,
    [](const BackendCore& core, dto::SaveModelServerRequestDto r) -> dto::DtoResult<dto::ModelServerConfigDto> {
      const domain::LocalModelServerId id = KAVO_TRY(dto::parse_model_server_id(r.config.id));
      std::optional<domain::LocalModelServerConfig> stored;
      for (auto& config : KAVO_TRY(core.model_servers->list_model_servers->execute()))
        if (config.id == id) stored = std::move(config);
      domain::LocalModelServerConfig config = KAVO_TRY(r.config.into_domain(stored));
      return dto::ModelServerConfigDto::from(
          KAVO_TRY(core.model_servers->save_model_server->execute(std::move(config))));
    }};

constinit const Command<ModelServerRequest, Nothing> kDeleteModelServer{
    "delete_model_server", Doors::WindowOnly,
    [](const BackendCore& core, ModelServerRequest r) -> dto::DtoResult<Nothing> {
      const domain::LocalModelServerId id = KAVO_TRY(dto::parse_model_server_id(r.server_id));
      KAVO_TRY(core.model_servers->delete_model_server->execute(id));
      return Nothing{};
    }};

}  // namespace kavo::backend::commands
