// What every JSON store of the user data folder and of a project shares:
// document paths, the mapping of file and reader failures to StoreError,
// the lock that serialises the read-change-write cycles of one document
// between threads and processes, and the upkeep of private files.
//
// A change of a document runs as
//   auto held = document::lock(path);   // until the write is done
//   Doc doc = KAVO_TRY(read ...);       // afresh, under the lock
//   ... change doc ...
//   KAVO_TRY(write ...);                // whole, by atomic replacement
// Plain reads take no lock: a replaced document is never seen half written.
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "domain/ports/file_system.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/store_error.hpp"
#include "json/error.hpp"

namespace kavo::infrastructure::store::document {

// `base` without its trailing '/' and '\' characters, however many; its
// other bytes are kept as given, valid UTF-8 or not.
std::string_view trim_root(std::string_view base);

// The trimmed base and each part, joined with single "/" characters:
// join("data//", {"skills", "index.json"}) is "data/skills/index.json", and
// an empty or all-separator base gives "/skills/index.json".
std::string join(std::string_view base, std::initializer_list<std::string_view> parts);

// A file failure other than a missing document.
domain::StoreError io_error(const domain::FsError& e);
// A document that does not read as its record: the reader's message with
// its position.
domain::StoreError serialization_error(const json::Error& e);

// The document's bytes, or none when it does not exist. Any other failure
// is Io with the file system's text.
domain::StoreResult<std::optional<std::string>> read_bytes(domain::FileSystem& fs,
                                                           std::string_view path);

// Who may read a written document: the file system's default, or its
// owner alone from the first byte on (a document that holds keys).
enum class Access { Default, OwnerOnly };

// Makes `folder` and its parents, then replaces the document whole. A
// folder that cannot be made leaves the document untouched.
domain::StoreResult<void> write_bytes(domain::FileSystem& fs, std::string_view folder,
                                      std::string_view path, std::string_view bytes,
                                      Access access = Access::Default);

// The first malformed UTF-8 sequence of `bytes`, as the decoder reports it;
// none for valid text.
std::optional<std::string> utf8_error(std::string_view bytes);

// Holds the lock of one document path until destroyed. Every store of the
// process that changes the document takes the same lock, however many
// store objects there are; the spellings "a//b.json" and "./a/b.json" of
// one relative path name one lock. Across processes the holder also keeps
// an flock on the lock file beside the document, "." name ".lock", and
// holds it only while that file is still the one at its name. The lock
// makes the document's folder when missing, so that two processes making
// the first document lock one file; when the change writes no document,
// the lock file and the folders it made go again at release, and nothing
// is left behind. Where the lock file cannot be made (a read-only folder),
// the lock holds within the process only.
class [[nodiscard]] Lock {
 public:
  Lock(Lock&&) noexcept;
  Lock& operator=(Lock&&) noexcept;
  ~Lock();

  struct Entry;

 private:
  friend Lock lock(std::string_view path, mode_t folder_mode);
  explicit Lock(Entry* entry) : entry_(entry) {}
  Entry* entry_;
};

// Blocks until the calling thread holds the lock of `path`, then removes
// the temporary files a killed writer of the document left beside it. Not
// reentrant: a thread that already holds it must not ask again. The
// folders it makes get `folder_mode` (0700 for a private one), less the
// umask.
Lock lock(std::string_view path, mode_t folder_mode = 0777);

// The lock file of the document at `path`.
std::string lock_file_path(std::string_view path);

// Removes the temporary siblings of the document at `path` that a writer
// left when it was killed mid-write. Only for a holder of the document's
// lock: a live writer's sibling would go too.
void remove_leftover_temporaries(std::string_view path);

// Gives an existing private file (a key, a token) back its mode 0600; one
// owned by another user is refused, its mode untouched. A missing file is
// left missing.
Result<void, domain::FsError> keep_private(std::string_view path);

// How many document paths have a lock taken or waited for right now.
std::size_t locks_in_use();

}  // namespace kavo::infrastructure::store::document
