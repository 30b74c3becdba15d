#include "infrastructure/orchestrator/request_file.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.hpp"
#include "diag/diag.hpp"
#include "infrastructure/fs/atomic_write.hpp"
#include "infrastructure/fs/beneath.hpp"
#include "infrastructure/fs/os_error.hpp"

namespace kavo::infrastructure {
namespace {

std::string_view kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

std::unexpected<RequestRefusal> refuse(std::string text, bool keep) {
  diag::diag("[orchestrator] " + text);
  return std::unexpected(RequestRefusal{std::move(text), keep});
}

std::unexpected<RequestRefusal> refuse_kind(std::string_view shown, mode_t mode) {
  return refuse(fmt::format("request refused: `{}` is {}; only a regular file is read", shown,
                            kind_of(mode)),
                true);
}

std::unexpected<RequestRefusal> refuse_size(std::string_view shown, std::uint64_t size) {
  return refuse(fmt::format("request refused: `{}` holds more than {} bytes ({} or more); "
                            "a request is at most 1 MiB",
                            shown, kMaxRequestBytes, size),
                true);
}

}  // namespace

Result<std::string, RequestRefusal> read_request(int folder, const std::string& name,
                                                 std::string_view shown) {
  UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) {
    const int err = errno;
    struct stat st {};
    if (err == ELOOP && ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      return refuse_kind(shown, st.st_mode);
    return std::unexpected(RequestRefusal{"read failed: " + os_error_text(err), false});
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0)
    return std::unexpected(RequestRefusal{"read failed: " + os_error_text(errno), false});
  if (!S_ISREG(st.st_mode)) return refuse_kind(shown, st.st_mode);
  if (static_cast<std::uint64_t>(st.st_size) > kMaxRequestBytes)
    return refuse_size(shown, static_cast<std::uint64_t>(st.st_size));
  // One byte past the limit tells a file that grew since the fstat.
  std::string out(kMaxRequestBytes + 1, '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(file.get(), out.data() + got, out.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(RequestRefusal{"read failed: " + os_error_text(errno), false});
    }
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxRequestBytes) return refuse_size(shown, got);
  out.resize(got);
  return out;
}

std::string write_answer(int folder, const std::string& name, std::string_view shown,
                         std::string_view text) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return beneath::error(shown, ELOOP).message();
  if (const int err = replace_in(folder, name, text, FileMode::Inherit, std::nullopt); err != 0) {
    std::string why = fmt::format("response not written: {}: {}", shown, os_error_text(err));
    diag::diag("[orchestrator] " + why);
    return why;
  }
  return {};
}

}  // namespace kavo::infrastructure
