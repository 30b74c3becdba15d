#include "application/project/context.hpp"

#include <fmt/core.h>

#include "application/project/meta.hpp"
#include "base/lossy_utf8.hpp"
#include "domain/ports/file_system.hpp"

namespace kavo::application {

std::string project_context_path(const domain::Project& project) {
  return join_root(project.root.text(), ".kavoi/CONTEXT.md");
}

Result<std::string, domain::FsError> read_project_context_bytes(domain::FileSystem& fs,
                                                                const domain::Project& project) {
  auto file = fs.read_untrusted(domain::UntrustedFile{trimmed_root(project.root.text()),
                                                      ".kavoi/CONTEXT.md", false,
                                                      kProjectContextMaxBytes, "the project"});
  if (!file) return std::unexpected(std::move(file.error()));
  return std::move(file->bytes);
}

AppResult<std::string> ReadProjectContext::execute(const domain::Project& project) {
  auto bytes = read_project_context_bytes(*ports_.fs, project);
  if (!bytes) {
    if (std::holds_alternative<domain::FsError::NotFound>(bytes.error().value)) return "";
    return std::unexpected(AppError::FileSystem{bytes.error().message()});
  }
  if (auto at = first_invalid_utf8(*bytes))
    return std::unexpected(AppError::Store{
        fmt::format("project context is not UTF-8: invalid utf-8 sequence at byte {}", *at)});
  return std::move(*bytes);
}

AppResult<void> UpdateProjectContext::execute(const UpdateProjectContextInput& input) {
  // What the read would refuse is not written: it would lose every later
  // read of the context, and with them the launches that insert it.
  if (input.content.size() > kProjectContextMaxBytes)
    return std::unexpected(AppError::FileSystem{
        fmt::format("{} is larger than {} bytes, the most read here",
                    project_context_path(input.project), kProjectContextMaxBytes)});
  KAVO_TRY(ports_.fs->create_dir_all(join_root(input.project.root.text(), ".kavoi")));
  KAVO_TRY(ports_.fs->write(project_context_path(input.project), input.content));
  return {};
}

}  // namespace kavo::application
