// The file-system port over the local disk, paths used exactly as given.
// Every call blocks; failures are FsError as map_io makes them. A path in a
// project's own `.kavoi/` folder is read, written and made beneath the
// project root without following links (beneath::owned): a confined agent
// can write the project, and a link it plants there must not carry Kavo's
// writes or reads elsewhere.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "domain/ids.hpp"
#include "domain/ports/file_system.hpp"

namespace kavo::infrastructure {

class LocalFileSystem final : public domain::FileSystem {
 public:
  // The whole file as bytes, not decoded: stores check UTF-8 themselves.
  // What is not a regular file is refused, never waited on; so is a file
  // past the bound (kDocumentMaxBytes for `read`), on its size and again
  // while it is read.
  Result<std::string, domain::FsError> read(std::string_view path) override;
  Result<std::string, domain::FsError> read_at_most(std::string_view path,
                                                    std::size_t max_bytes) override;
  // lock_shared_file of shared_file_lock.hpp.
  Result<std::unique_ptr<domain::FileLockToken>, domain::FsError> lock_shared_file(
      std::string_view path) override;
  // read_untrusted of untrusted_read.hpp.
  Result<domain::UntrustedText, domain::FsError> read_untrusted(
      const domain::UntrustedFile& file) override;
  // Replaces the file whole through a flushed sibling and a rename
  // (replace_file): a failure leaves the old content. Folders are not
  // created.
  Result<void, domain::FsError> write(std::string_view path, std::string_view content) override;
  // Follows links; a missing path is false, any other failure an error.
  Result<bool, domain::FsError> exists(std::string_view path) override;
  // A missing file is success: the file is gone either way.
  Result<void, domain::FsError> remove_file(std::string_view path) override;
  // The folder and every missing parent; an existing folder is success.
  Result<void, domain::FsError> create_dir_all(std::string_view path) override;
  // Entries in the system's order; a link to a folder is no folder.
  Result<std::vector<domain::DirEntry>, domain::FsError> list(std::string_view path) override;
  Result<void, domain::FsError> symlink(std::string_view target, std::string_view link) override;
  // As `write`, through a sibling created 0600 (FileMode::Private).
  Result<void, domain::FsError> write_private(std::string_view path,
                                              std::string_view content) override;
};

// The folder and its missing parents, those made here with `mode` (less
// the umask); an existing folder is left as it is. Errors name `path`. In
// a project's own folder no link is followed.
Result<void, domain::FsError> make_folders(std::string_view path, mode_t mode = 0777);

}  // namespace kavo::infrastructure
