// Files on the local disk, paths used exactly as given. Every call blocks;
// failures are FsError as map_io makes them.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "domain/port_errors.hpp"

namespace kavo::infrastructure {

class LocalFileSystem {
 public:
  // The whole file as bytes; no decoding.
  Result<std::string, domain::FsError> read(std::string_view path);
  // Replaces the file whole through a flushed sibling and a rename
  // (replace_file): a failure leaves the old content. Folders are not
  // created.
  Result<void, domain::FsError> write(std::string_view path, std::string_view content);
  // Follows links; a missing path is false, any other failure an error.
  Result<bool, domain::FsError> exists(std::string_view path);
  // The folder and every missing parent; an existing folder is success.
  Result<void, domain::FsError> create_dir_all(std::string_view path);
};

// The folder and its missing parents, those made here with `mode` (less
// the umask); an existing folder is left as it is. Errors name `path`.
Result<void, domain::FsError> make_folders(std::string_view path, mode_t mode = 0777);

}  // namespace kavo::infrastructure
