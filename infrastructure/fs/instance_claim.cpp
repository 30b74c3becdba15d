#include "infrastructure/fs/instance_claim.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/os_error.hpp"
#include "infrastructure/fs/local_file_system.hpp"

namespace kavo::infrastructure {

namespace {

// The pid the holder wrote, or "?" while it is still writing it.
std::string holder_of(int fd) {
  char buffer[32] = {};
  const ssize_t got = ::pread(fd, buffer, sizeof buffer - 1, 0);
  std::string pid(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
  return pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos ? "?" : pid;
}

ClaimRefused failed(std::string text) { return ClaimRefused{{}, std::move(text)}; }

}  // namespace

Result<InstanceClaim, ClaimRefused> claim_data_folder(std::string_view data_dir) {
  if (auto made = make_folders(data_dir); !made)
    return std::unexpected(failed(fmt::format("cannot make the data folder: {}", made.error().message())));
  const std::string path = fmt::format("{}/{}", data_dir, kInstanceFile);
  // Close-on-exec: a child left running must not keep the folder claimed.
  UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return std::unexpected(failed(fmt::format("cannot open {}: {}", path, os_error_text(errno))));
  while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::unexpected(ClaimRefused{holder_of(file.get()), {}});
    return std::unexpected(failed(fmt::format("cannot lock {}: {}", path, os_error_text(errno))));
  }
  const std::string pid = fmt::format("{}\n", ::getpid());
  if (::ftruncate(file.get(), 0) != 0 ||
      ::pwrite(file.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
    return std::unexpected(failed(fmt::format("cannot write {}: {}", path, os_error_text(errno))));
  return InstanceClaim(std::move(file));
}

}  // namespace kavo::infrastructure
