// The project context document `.kavoi/CONTEXT.md`: free Markdown shared by
// everybody who works on the project. The agent launch reads it at
// `project_context_path` too. Last write wins; nothing is cached.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "application/error.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/project.hpp"

namespace kavo::application {

// "<root without trailing / and \>/.kavoi/CONTEXT.md".
std::string project_context_path(const domain::Project& project);

// The largest project context document read.
inline constexpr std::size_t kProjectContextMaxBytes = std::size_t{4} << 20;

// The document's bytes, read beneath the project root with no link
// followed: an agent can write the project, and what it leaves at the
// document's name may be a link, a FIFO or a file of any size.
Result<std::string, domain::FsError> read_project_context_bytes(domain::FileSystem& fs,
                                                                const domain::Project& project);

struct ReadProjectContextPorts {
  std::shared_ptr<domain::FileSystem> fs;
};

class ReadProjectContext {
 public:
  explicit ReadProjectContext(ReadProjectContextPorts ports) : ports_(std::move(ports)) {}
  // A missing document reads as the empty text; bytes that are not UTF-8
  // are a store error.
  AppResult<std::string> execute(const domain::Project& project);

 private:
  ReadProjectContextPorts ports_;
};

struct UpdateProjectContextInput {
  domain::Project project;
  std::string content;
};

struct UpdateProjectContextPorts {
  std::shared_ptr<domain::FileSystem> fs;
};

class UpdateProjectContext {
 public:
  explicit UpdateProjectContext(UpdateProjectContextPorts ports) : ports_(std::move(ports)) {}
  // Replaces the document whole, creating `.kavoi/` (and the root).
  AppResult<void> execute(const UpdateProjectContextInput& input);

 private:
  UpdateProjectContextPorts ports_;
};

}  // namespace kavo::application
