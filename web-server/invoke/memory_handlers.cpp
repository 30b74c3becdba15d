// The memory commands: a project's notes, its index, a note's links and the
// recall the core chose when it started. The project is opened before a
// slug is read, so a bad project is reported first.

#include "application/memory/usecases.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/memory.hpp"
#include "backend/dto/ids.hpp"
#include "backend/dto/knowledge.hpp"
#include "backend/dto/workspace_requests.hpp"
#include "web-server/invoke/args.hpp"
#include "web-server/invoke/handlers.hpp"
#include "web-server/invoke/project.hpp"
#include "web-server/state.hpp"

namespace kavo::web_server {

namespace dto = backend::dto;

namespace {

const backend::core::MemoryModule& memory_of(const ServerCore& server) {
  return *core_of(server).memory;
}

// The project, then `slug` read and checked only now.
ArgResult<application::MemorySlugInput> memory_note(const CommandArgs& args,
                                                   const ServerCore& server,
                                                   std::string_view command) {
  domain::Project p = KAVO_TRY(named_project(core_of(server), args, command));
  const std::string_view slug = KAVO_TRY(string_arg(args, "slug", command));
  domain::MemorySlug parsed = KAVO_TRY(dto::parse_memory_slug(slug));
  return application::MemorySlugInput{std::move(p.root), std::move(parsed)};
}

}  // namespace

Outcome invoke_list_memories(const CommandArgs& args, const ServerCore& server) {
  const auto p = KAVO_TRY(named_project(core_of(server), args, "list_memories"));
  return answer(dto::memory_list_dto(KAVO_TRY(memory_of(server).list_memories->execute(p.root))));
}

Outcome invoke_get_memory(const CommandArgs& args, const ServerCore& server) {
  const auto note = KAVO_TRY(memory_note(args, server, "get_memory"));
  return answer(dto::memory_dto(KAVO_TRY(memory_of(server).get_memory->execute(note))));
}

// The name goes to the use case as sent: it refuses what is no slug.
Outcome invoke_create_memory(const CommandArgs& args, const ServerCore& server) {
  auto [r, p] =
      KAVO_TRY(read_record_and_project<dto::CreateMemoryRequestDto>("create_memory", args, core_of(server)));
  return answer(dto::memory_dto(KAVO_TRY(memory_of(server).create_memory->execute(
      {std::move(p.root), std::move(r.name), std::move(r.description), std::move(r.content), r.type}))));
}

Outcome invoke_update_memory(const CommandArgs& args, const ServerCore& server) {
  auto [r, p] =
      KAVO_TRY(read_record_and_project<dto::UpdateMemoryRequestDto>("update_memory", args, core_of(server)));
  domain::MemorySlug slug = KAVO_TRY(dto::parse_memory_slug(r.slug));
  return answer(dto::memory_dto(KAVO_TRY(memory_of(server).update_memory->execute(
      {std::move(p.root), std::move(slug), std::move(r.description), std::move(r.content), r.type}))));
}

Outcome invoke_delete_memory(const CommandArgs& args, const ServerCore& server) {
  const auto note = KAVO_TRY(memory_note(args, server, "delete_memory"));
  KAVO_TRY(memory_of(server).delete_memory->execute(note));
  return answer_null();
}

Outcome invoke_read_memory_index(const CommandArgs& args, const ServerCore& server) {
  const auto p = KAVO_TRY(named_project(core_of(server), args, "read_memory_index"));
  return answer(dto::memory_index_dto(KAVO_TRY(memory_of(server).read_memory_index->execute(p.root))));
}

Outcome invoke_resolve_memory_links(const CommandArgs& args, const ServerCore& server) {
  const auto note = KAVO_TRY(memory_note(args, server, "resolve_memory_links"));
  return answer(dto::memory_links_dto(KAVO_TRY(memory_of(server).resolve_memory_links->execute(note))));
}

// Text and budget pass unchanged: what comes back is the recall's business.
Outcome invoke_recall_memory(const CommandArgs& args, const ServerCore& server) {
  auto [r, p] =
      KAVO_TRY(read_record_and_project<dto::RecallMemoryRequestDto>("recall_memory", args, core_of(server)));
  return answer(dto::memory_index_dto(KAVO_TRY(
      memory_of(server).recall_memory->execute({std::move(p.root), std::move(r.text), r.token_budget}))));
}

}  // namespace kavo::web_server
