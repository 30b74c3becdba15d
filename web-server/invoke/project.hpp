// A command's project from its id, read afresh from the registry each
// time. It only reads: no per-project service starts, nothing is written
// or published, and nothing is kept for the next command.
#pragma once

#include <string_view>

#include "web-server/invoke/args.hpp"
#include "domain/project.hpp"

namespace kavo::backend::core {
class BackendCore;
}

namespace kavo::web_server {

// INVALID "invalid project id: {}" for a text that is no UUID (untrimmed);
// the open's error otherwise ("not found: store item" for an unknown id).
ArgResult<domain::Project> resolve_project_readonly(const backend::core::BackendCore& core,
                                                    std::string_view project_id);

// The project a command names by its `projectId` argument.
ArgResult<domain::Project> named_project(const backend::core::BackendCore& core,
                                         const CommandArgs& args, std::string_view command);

template <class R>
struct RecordAndProject {
  R r;
  domain::Project p;
};

// The command's request record, then the project its `projectId` names.
template <class R>
ArgResult<RecordAndProject<R>> read_record_and_project(std::string_view command,
                                                       const CommandArgs& args,
                                                       const backend::core::BackendCore& core) {
  R r = KAVO_TRY(required_request<R>(command, args));
  domain::Project p = KAVO_TRY(resolve_project_readonly(core, r.project_id));
  return RecordAndProject<R>{std::move(r), std::move(p)};
}

}  // namespace kavo::web_server
