// A file system held in memory, for use-case tests. It honours its port's
// contract and is safe from several threads.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "domain/ports/file_system.hpp"

namespace kavo::domain::testing {

// A file system in memory. Paths are absolute or taken from "/"; "." and
// empty components are skipped and ".." goes up. Symbolic links are
// followed by read, write, exists and list, and not by remove_file.
class MemoryFileSystem : public FileSystem {
 public:
  MemoryFileSystem();

  Result<std::string, FsError> read(std::string_view path) override;
  // Links are followed only where the file allows it and only while they
  // stay beneath its root; the bound and the texts are the real ones.
  Result<UntrustedText, FsError> read_untrusted(const UntrustedFile& file) override;
  Result<void, FsError> write(std::string_view path, std::string_view content) override;
  Result<bool, FsError> exists(std::string_view path) override;
  Result<void, FsError> remove_file(std::string_view path) override;
  Result<void, FsError> create_dir_all(std::string_view path) override;
  Result<std::vector<DirEntry>, FsError> list(std::string_view path) override;
  Result<void, FsError> symlink(std::string_view target, std::string_view link) override;
  // As `write`, and the file counts as private until a plain write.
  Result<void, FsError> write_private(std::string_view path, std::string_view content) override;
  bool is_private(std::string_view path) const;

  // Every later operation on this path or below it is refused.
  void deny(std::string_view path);

 private:
  enum class Kind { File, Dir, Link };
  struct Node {
    Kind kind = Kind::File;
    std::string content;  // a file's bytes, or a link's target
  };
  using Path = std::vector<std::string>;
  struct Resolved {
    Path path;
    const Node* node = nullptr;  // null when nothing is there
    bool through_file = false;   // a component above the end is not a folder
  };

  static Path split(std::string_view path, const Path& base = {});
  static std::string join(const Path& path);
  // Follows the links along the path (and at its end when `follow_last`);
  // false when the links loop.
  bool resolve(const Path& path, bool follow_last, Resolved& out) const;
  bool denied(const Path& path) const;
  // The resolved path, or the FsError of `path` for a refusal or a loop.
  Result<Resolved, FsError> locate(std::string_view path, bool follow_last) const;

  mutable std::mutex mutex_;
  std::map<std::string, Node> nodes_;
  std::set<std::string> denied_;
  std::set<std::string> private_;
};

}  // namespace kavo::domain::testing
