#include "backend/commands/memory.hpp"

#include "application/memory/usecases.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/memory.hpp"
#include "backend/dto/knowledge.hpp"

namespace kavo::backend::commands {

namespace {

Out<application::MemorySlugInput> memory_note(const BackendCore& core, const MemoryNoteRequest& r) {
  domain::Project p = KAVO_TRY(named_project(core, r.project_id));
  domain::MemorySlug slug = KAVO_TRY(dto::parse_memory_slug(r.slug));
  return application::MemorySlugInput{std::move(p.root), std::move(slug)};
}

}  // namespace

constinit const Command<ProjectRequest, dto::MemoryListDto> kListMemories{
    "list_memories", Doors::Both, [](const BackendCore& core, ProjectRequest r) -> Out<dto::MemoryListDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      return dto::memory_list_dto(KAVO_TRY(core.memory->list_memories->execute(p.root)));
    }};

constinit const Command<MemoryNoteRequest, dto::MemoryDto> kGetMemory{
    "get_memory", Doors::Both, [](const BackendCore& core, MemoryNoteRequest r) -> Out<dto::MemoryDto> {
      const auto note = KAVO_TRY(memory_note(core, r));
      return dto::memory_dto(KAVO_TRY(core.memory->get_memory->execute(note)));
    }};

constinit const Command<dto::CreateMemoryRequestDto, dto::MemoryDto> kCreateMemory{
    "create_memory", Doors::Both,
    [](const BackendCore& core, dto::CreateMemoryRequestDto r) -> Out<dto::MemoryDto> {
      auto p = KAVO_TRY(named_project(core, r.project_id));
      return dto::memory_dto(KAVO_TRY(core.memory->create_memory->execute(
          {std::move(p.root), std::move(r.name), std::move(r.description), std::move(r.content), r.type})));
    }};

constinit const Command<dto::UpdateMemoryRequestDto, dto::MemoryDto> kUpdateMemory{
    "update_memory", Doors::Both,
    [](const BackendCore& core, dto::UpdateMemoryRequestDto r) -> Out<dto::MemoryDto> {
      auto p = KAVO_TRY(named_project(core, r.project_id));
      domain::MemorySlug slug = KAVO_TRY(dto::parse_memory_slug(r.slug));
      return dto::memory_dto(KAVO_TRY(core.memory->update_memory->execute(
          {std::move(p.root), std::move(slug), std::move(r.description), std::move(r.content), r.type})));
    }};

constinit const Command<MemoryNoteRequest, Nothing> kDeleteMemory{
    "delete_memory", Doors::Both, [](const BackendCore& core, MemoryNoteRequest r) -> Out<Nothing> {
      const auto note = KAVO_TRY(memory_note(core, r));
      KAVO_TRY(core.memory->delete_memory->execute(note));
      return Nothing{};
    }};

constinit const Command<ProjectRequest, dto::MemoryIndexDto> kReadMemoryIndex{
    "read_memory_index", Doors::Both,
    [](const BackendCore& core, ProjectRequest r) -> Out<dto::MemoryIndexDto> {
      const auto p = KAVO_TRY(named_project(core, r.project_id));
      return dto::memory_index_dto(KAVO_TRY(core.memory->read_memory_index->execute(p.root)));
    }};

constinit const Command<MemoryNoteRequest, dto::MemoryLinksDto> kResolveMemoryLinks{
    "resolve_memory_links", Doors::Both,
    [](const BackendCore& core, MemoryNoteRequest r) -> Out<dto::MemoryLinksDto> {
      const auto note = KAVO_TRY(memory_note(core, r));
      return dto::memory_links_dto(KAVO_TRY(core.memory->resolve_memory_links->execute(note)));
    }};

// Text and budget pass unchanged: what comes back is the recall's business.
constinit const Command<dto::RecallMemoryRequestDto, dto::MemoryIndexDto> kRecallMemory{
    "recall_memory", Doors::Both,
    [](const BackendCore& core, dto::RecallMemoryRequestDto r) -> Out<dto::MemoryIndexDto> {
      auto p = KAVO_TRY(named_project(core, r.project_id));
      return dto::memory_index_dto(
          KAVO_TRY(core.memory->recall_memory->execute({std::move(p.root), std::move(r.text), r.token_budget})));
    }};

}  // namespace kavo::backend::commands
