// In-memory stand-ins for the platform ports, for use-case tests: a clock
// the test sets, identifiers in a known sequence, and a file system held in
// memory. Each honours its port's contract and is safe from several
// threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "domain/ids.hpp"
#include "domain/ports/clock.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/id_generator.hpp"

namespace kavo::domain::testing {

class FakeClock : public Clock {
 public:
  explicit FakeClock(std::int64_t now_ms = 0) : now_(now_ms) {}
  // Like the system clock, a time before the epoch reads as 0.
  std::int64_t now_millis() override { return now_ > 0 ? now_.load() : 0; }
  void set(std::int64_t now_ms) { now_ = now_ms; }
  void advance(std::int64_t ms) { now_ += ms; }

 private:
  std::atomic<std::int64_t> now_;
};

// Version 4 UUIDs numbered from 1 in their last bytes, so that tests can
// name the ids they expect: nth(1) is the first one answered.
class SequentialIdGenerator : public IdGenerator {
 public:
  Uuid new_uuid() override { return nth(++issued_); }
  static Uuid nth(std::uint64_t n);

 private:
  std::atomic<std::uint64_t> issued_ = 0;
};

// A file system in memory. Paths are absolute or taken from "/"; "." and
// empty components are skipped and ".." goes up. Symbolic links are
// followed by read, write, exists and list, and not by remove_file.
class MemoryFileSystem : public FileSystem {
 public:
  MemoryFileSystem();

  Result<std::string, FsError> read(std::string_view path) override;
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
