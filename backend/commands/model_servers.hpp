// The local model servers the user configures: their list, saving one and
// deleting one. Only the window manages them.
#pragma once

#include <string>

#include "backend/commands/command.hpp"
#include "backend/dto/model_server.hpp"

namespace kavo::backend::commands {

struct ModelServerRequest {
  std::string server_id;
  static constexpr auto named_args() {
    return std::tuple{named("serverId", &ModelServerRequest::server_id)};
  }
};

extern const Command<NoRequest, dto::ModelServerConfigListDto> kListModelServers;
// Fields the record leaves out keep the stored server's values.
extern const Command<dto::SaveModelServerRequestDto, dto::ModelServerConfigDto> kSaveModelServer;
extern const Command<ModelServerRequest, Nothing> kDeleteModelServer;

template <class F>
void for_each_model_server_command(F&& f) {
  f(kListModelServers);
  f(kSaveModelServer);
  f(kDeleteModelServer);
}

}  // namespace kavo::backend::commands
