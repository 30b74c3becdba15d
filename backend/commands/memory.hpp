// A project's memory notes: each note under its slug, the index of them
// all, a note's links and the recall the core chose when it started. The
// project is opened before a slug is parsed, so a bad project is reported
// first.
#pragma once

#include "backend/commands/command.hpp"
#include "backend/commands/project.hpp"
#include "backend/dto/workspace.hpp"
#include "backend/dto/workspace_requests.hpp"

namespace kavo::backend::commands {

// A project's note, by its slug.
struct MemoryNoteRequest {
  std::string project_id;
  std::string slug;
  static constexpr auto named_args() {
    return std::tuple{named("projectId", &MemoryNoteRequest::project_id),
                      named("slug", &MemoryNoteRequest::slug)};
  }
};

extern const Command<ProjectRequest, dto::MemoryListDto> kListMemories;
extern const Command<MemoryNoteRequest, dto::MemoryDto> kGetMemory;
// The name goes to the use case as sent: it refuses what is no slug.
extern const Command<dto::CreateMemoryRequestDto, dto::MemoryDto> kCreateMemory;
// A slug without a note makes it.
extern const Command<dto::UpdateMemoryRequestDto, dto::MemoryDto> kUpdateMemory;
extern const Command<MemoryNoteRequest, Nothing> kDeleteMemory;
extern const Command<ProjectRequest, dto::MemoryIndexDto> kReadMemoryIndex;
extern const Command<MemoryNoteRequest, dto::MemoryLinksDto> kResolveMemoryLinks;
extern const Command<dto::RecallMemoryRequestDto, dto::MemoryIndexDto> kRecallMemory;

template <class F>
void for_each_memory_command(F&& f) {
  f(kListMemories);
  f(kGetMemory);
  f(kCreateMemory);
  f(kUpdateMemory);
  f(kDeleteMemory);
  f(kReadMemoryIndex);
  f(kResolveMemoryLinks);
  f(kRecallMemory);
}

}  // namespace kavo::backend::commands
