#include "domain/ports/file_system.hpp"

#include <fmt/core.h>

#include "base/error_enum_format.hpp"

namespace kavo::domain {

KAVO_ERROR_MESSAGE(FsError)

namespace {

class NoLock final : public FileLockToken {};

}  // namespace

Result<std::string, FsError> FileSystem::read_at_most(std::string_view path,
                                                      std::size_t max_bytes) {
  auto text = read(path);
  if (text && text->size() > max_bytes)
    return std::unexpected(FsError::Refused{
        fmt::format("{} is larger than {} bytes, the most read here", path, max_bytes)});
  return text;
}

Result<void, FsError> fits_document_read(std::string_view path, std::size_t size) {
  if (size <= kDocumentMaxBytes) return {};
  return std::unexpected(FsError::Refused{
      fmt::format("{} not written: {} bytes is larger than {} bytes, the most read here", path,
                  size, kDocumentMaxBytes)});
}

Result<std::unique_ptr<FileLockToken>, FsError> FileSystem::lock_shared_file(std::string_view) {
  return std::make_unique<NoLock>();
}

}  // namespace kavo::domain
