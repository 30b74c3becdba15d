// A file system that only answers `exists`, for the local model server tests.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "domain/ports/file_system.hpp"

namespace kavo::application::testing {

// Only `exists` is used: answers by path, false for others.
class ExistsFileSystem final : public domain::FileSystem {
 public:
  Result<std::string, domain::FsError> read(std::string_view path) override {
    return std::unexpected(domain::FsError::NotFound{std::string(path)});
  }
  Result<domain::UntrustedText, domain::FsError> read_untrusted(
      const domain::UntrustedFile& file) override {
    return std::unexpected(domain::FsError::NotFound{std::string(file.relative)});
  }
  Result<void, domain::FsError> write(std::string_view, std::string_view) override { return {}; }
  Result<bool, domain::FsError> exists(std::string_view path) override {
    looked_up.emplace_back(path);
    if (auto it = answers.find(std::string(path)); it != answers.end()) return it->second;
    return false;
  }
  Result<void, domain::FsError> remove_file(std::string_view) override { return {}; }
  Result<void, domain::FsError> create_dir_all(std::string_view) override { return {}; }
  Result<std::vector<domain::DirEntry>, domain::FsError> list(std::string_view) override {
    return std::vector<domain::DirEntry>{};
  }
  Result<void, domain::FsError> symlink(std::string_view, std::string_view) override { return {}; }
  Result<void, domain::FsError> write_private(std::string_view, std::string_view) override {
    return {};
  }
  std::map<std::string, Result<bool, domain::FsError>> answers;
  std::vector<std::string> looked_up;
};

}  // namespace kavo::application::testing
