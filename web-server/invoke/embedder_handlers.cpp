// The embedder commands: user-wide profiles, so no project is resolved.

#include "application/embedder/profiles.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/memory.hpp"
#include "backend/dto/agent_requests.hpp"
#include "backend/dto/embedder_conversion.hpp"
#include "web-server/invoke/args.hpp"
#include "web-server/invoke/handlers.hpp"
#include "web-server/state.hpp"

namespace kavo::web_server {

namespace dto = backend::dto;

Outcome invoke_list_embedder_profiles(const CommandArgs&, const ServerCore& server) {
  return answer(KAVO_TRY(core_of(server).memory->list_embedder_profiles->execute()));
}

Outcome invoke_save_embedder_profile(const CommandArgs& args, const ServerCore& server) {
  auto request =
      KAVO_TRY(required_request<dto::SaveEmbedderProfileRequestDto>("save_embedder_profile", args));
  return answer(KAVO_TRY(core_of(server).memory->save_embedder_profile->execute(
      dto::save_embedder_profile_input(std::move(request.profile)))));
}

// Embedder ids are free text: passed on unchanged.
Outcome invoke_delete_embedder_profile(const CommandArgs& args, const ServerCore& server) {
  const std::string_view id = KAVO_TRY(string_arg(args, "embedderId", "delete_embedder_profile"));
  KAVO_TRY(core_of(server).memory->delete_embedder_profile->execute(std::string(id)));
  return answer_null();
}

Outcome invoke_describe_embedder_engines(const CommandArgs&, const ServerCore& server) {
  return answer(
      dto::embedder_engines_dto(core_of(server).memory->describe_embedder_engines->execute()));
}

}  // namespace kavo::web_server
