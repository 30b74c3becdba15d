#include "infrastructure/sandbox/socket_gate.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/magic.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "diag/diag.hpp"
#include "infrastructure/sandbox/fd_path.hpp"
#include "infrastructure/sandbox/seccomp_program.hpp"

namespace kavo::infrastructure {

namespace {
namespace gate_rules {

using namespace seccomp_program;

// The type's own bits, below SOCK_NONBLOCK and SOCK_CLOEXEC.
constexpr std::uint32_t kTypeMask = 0xf;

constexpr std::uint32_t kAllow = SECCOMP_RET_ALLOW;
constexpr std::uint32_t kAsk = SECCOMP_RET_USER_NOTIF;
constexpr std::uint32_t kRefuse = SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA);
constexpr std::uint32_t kUnknown = SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA);

// Instruction offsets below are counted from the instruction after a jump.
// A Unix socket of type SOCK_RAW is a datagram one.
constexpr sock_filter kProgram[] = {
    /* 0 */ statement(BPF_LD | BPF_W | BPF_ABS, kArchAt),
    /* 1 */ jump(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
    /* 2 */ statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    /* 3 */ statement(BPF_LD | BPF_W | BPF_ABS, kNumberAt),
    /* 4 */ jump(BPF_JMP | BPF_JSET | BPF_K, kX32Bit, 15, 0),              // -> 20
    /* 5 */ jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_connect, 13, 0),           // -> 19
    /* 6 */ jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_io_uring_setup, 13, 0),    // -> 20
    /* 7 */ jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 2, 0),             // -> 10
    /* 8 */ jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_socketpair, 1, 0),         // -> 10
    /* 9 */ statement(BPF_RET | BPF_K, kAllow),
    /* 10 */ statement(BPF_LD | BPF_W | BPF_ABS, kFirstAt),
    /* 11 */ jump(BPF_JMP | BPF_JEQ | BPF_K, AF_UNIX, 1, 0),  // -> 13
    /* 12 */ statement(BPF_RET | BPF_K, kAllow),
    /* 13 */ statement(BPF_LD | BPF_W | BPF_ABS, kSecondAt),
    /* 14 */ statement(BPF_ALU | BPF_AND | BPF_K, kTypeMask),
    /* 15 */ jump(BPF_JMP | BPF_JEQ | BPF_K, SOCK_DGRAM, 2, 0),  // -> 18
    /* 16 */ jump(BPF_JMP | BPF_JEQ | BPF_K, SOCK_RAW, 1, 0),    // -> 18
    /* 17 */ statement(BPF_RET | BPF_K, kAllow),
    /* 18 */ statement(BPF_RET | BPF_K, kRefuse),
    /* 19 */ statement(BPF_RET | BPF_K, kAsk),
    /* 20 */ statement(BPF_RET | BPF_K, kUnknown),
};

}  // namespace gate_rules

// Not in every installed header yet.
#ifndef PIDFD_THREAD
#define PIDFD_THREAD O_EXCL
#endif
constexpr int kMaxLinks = 40;   // as the kernel follows them
// Refusals logged per agent: an agent that tries a socket in a loop must
// not fill the log.
constexpr int kRefusalsLogged = 20;

struct Place {
  dev_t dev = 0;
  ino_t ino = 0;
  friend bool operator==(const Place&, const Place&) = default;
};

std::optional<Place> place_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return Place{st.st_dev, st.st_ino};
}

UniqueFd duplicate(int fd) { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

// A descriptor of the thread `tid`; of its process on a kernel that opens
// none for a thread (before 6.9), which shares its descriptors.
UniqueFd open_caller(pid_t tid) {
  UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, tid, PIDFD_THREAD)));
  if (fd || errno != EINVAL) return fd;
  std::ifstream status("/proc/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("Tgid:"))
      return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, std::stoi(line.substr(5)), 0)));
  return fd;
}

bool is_folder(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int install_socket_gate() noexcept {
  if (!seccomp_program::kKnown) return -ENOSYS;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -errno;
  using gate_rules::kProgram;
  sock_fprog program{static_cast<unsigned short>(sizeof kProgram / sizeof kProgram[0]),
                     const_cast<sock_filter*>(kProgram)};
  // Killable only, once we hold the call: a signal that restarted it would
  // have it connect again a socket we connected already.
  long fd = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                      SECCOMP_FILTER_FLAG_NEW_LISTENER | SECCOMP_FILTER_FLAG_WAIT_KILLABLE_RECV,
                      &program);
  if (fd < 0 && errno == EINVAL)
    fd = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program);
  return fd < 0 ? -errno : static_cast<int>(fd);
}

Result<ResolvedFile, int> resolve_in_view(int root, int cwd, std::string_view path) {
  if (path.empty()) return std::unexpected(ENOENT);
  // The names still to walk, the next one last.
  std::vector<std::string> names;
  const auto push = [&names](std::string_view text) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= text.size()) {
      const std::size_t slash = std::min(text.find('/', at), text.size());
      parts.emplace_back(text.substr(at, slash - at));
      at = slash + 1;
    }
    names.insert(names.end(), parts.rbegin(), parts.rend());
  };
  UniqueFd here = duplicate(path.front() == '/' ? root : cwd);
  UniqueFd folder = duplicate(here.get());
  if (!here || !folder) return std::unexpected(errno);
  const std::optional<Place> top = place_of(root);
  push(path);
  int links = 0;
  while (!names.empty()) {
    const std::string name = std::move(names.back());
    names.pop_back();
    // "a/" and "a/." name a folder: a file there is not one.
    if (!is_folder(here.get())) return std::unexpected(ENOTDIR);
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (place_of(here.get()) == top) continue;
      UniqueFd up(::openat(here.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!up) return std::unexpected(errno);
      folder = duplicate(up.get());
      here = std::move(up);
      continue;
    }
    if (name.size() > NAME_MAX) return std::unexpected(ENAMETOOLONG);
    UniqueFd next(::openat(here.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return std::unexpected(errno);
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) return std::unexpected(errno);
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return std::unexpected(ELOOP);
      char target[PATH_MAX];
      const ssize_t n = ::readlinkat(next.get(), "", target, sizeof target - 1);
      if (n < 0) return std::unexpected(errno);
      if (n == 0) return std::unexpected(ENOENT);
      const std::string_view text(target, static_cast<std::size_t>(n));
      push(text);
      if (text.front() == '/') {
        here = duplicate(root);
        folder = duplicate(root);
      }
      continue;
    }
    folder = std::move(here);
    here = std::move(next);
  }
  return ResolvedFile{std::move(here), std::move(folder)};
}

namespace {

// One agent's gate: its listener, and what it may reach.
class Gate {
 public:
  Gate(UniqueFd listener, pid_t agent) : listener_(std::move(listener)), agent_(agent) {}

  Result<void, std::string> learn(const GateRules& rules) {
    const std::string proc = "/proc/" + std::to_string(agent_);
    struct stat ns {};
    if (::stat((proc + "/ns/mnt").c_str(), &ns) != 0)
      return std::unexpected("cannot read the agent's mount namespace: " +
                             std::string(std::strerror(errno)));
    mount_ns_ = Place{ns.st_dev, ns.st_ino};
    for (const std::string& folder : rules.socket_folders) {
      UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (const auto place = fd ? place_of(fd.get()) : std::nullopt) kavo_folders_.push_back(*place);
    }
    UniqueFd root(::open((proc + "/root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root)
      return std::unexpected("cannot reach the agent's view: " + std::string(std::strerror(errno)));
    for (const std::string& folder : rules.own_folders) {
      // Only a file system of its own, which nothing outside its view can
      // name: a folder that is not one would let through every socket of
      // the disk beneath it.
      auto own = resolve_in_view(root.get(), root.get(), folder);
      struct statfs fs {};
      struct stat real {};
      struct stat seen {};
      if (!own || ::fstatfs(own->file.get(), &fs) != 0 || fs.f_type != TMPFS_MAGIC ||
          ::fstat(own->file.get(), &seen) != 0 ||
          (::stat(folder.c_str(), &real) == 0 && real.st_dev == seen.st_dev)) {
        diag::diag("[sandbox] agent " + std::to_string(agent_) + ": " + folder +
                   " is not its own in its view: no socket there is let through");
        continue;
      }
      own_devices_.push_back(seen.st_dev);
    }
    return {};
  }

  void run() {
    seccomp_notif_sizes sizes{};
    if (::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) return;
    std::vector<unsigned char> request(std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
    std::vector<unsigned char> response(
        std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
    for (;;) {
      pollfd ready{listener_.get(), POLLIN, 0};
      if (::poll(&ready, 1, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Nothing of the agent is left to ask.
      if ((ready.revents & POLLIN) == 0 && (ready.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        return;
      std::fill(request.begin(), request.end(), 0);
      auto* req = reinterpret_cast<seccomp_notif*>(request.data());
      if (::ioctl(listener_.get(), SECCOMP_IOCTL_NOTIF_RECV, req) != 0) {
        // ENOENT: the caller died, or a signal took it back, meanwhile.
        if (errno == EINTR || errno == ENOENT) continue;
        return;
      }
      std::fill(response.begin(), response.end(), 0);
      auto* resp = reinterpret_cast<seccomp_notif_resp*>(response.data());
      resp->id = req->id;
      const Answer answer = answer_for(*req);
      if (answer.pass)
        resp->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      else
        resp->error = -answer.error;
      // ENOENT: it is gone; nothing to tell.
      (void)::ioctl(listener_.get(), SECCOMP_IOCTL_NOTIF_SEND, resp);
    }
  }

 private:
  struct Answer {
    bool pass = false;
    int error = 0;
  };
  static Answer pass() { return {true, 0}; }
  static Answer done(int error) { return {false, error}; }

  bool still_asked(std::uint64_t id) const {
    return ::ioctl(listener_.get(), SECCOMP_IOCTL_NOTIF_ID_VALID, &id) == 0;
  }

  Answer answer_for(const seccomp_notif& req) {
    if (req.data.nr != SYS_connect) return done(ENOSYS);
    const pid_t caller = static_cast<pid_t>(req.pid);
    UniqueFd process = open_caller(caller);
    // The caller is held in its call: while the request stands, its
    // number is its own, and so is everything read through it.
    if (!still_asked(req.id)) return done(EINTR);
    if (!process) return done(refused_unread(errno));
    UniqueFd socket(static_cast<int>(
        ::syscall(SYS_pidfd_getfd, process.get(), static_cast<int>(req.data.args[0]), 0)));
    if (!socket) return done(errno == EBADF ? EBADF : refused_unread(errno));
    int family = 0;
    socklen_t size = sizeof family;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_DOMAIN, &family, &size) != 0)
      return done(errno);
    // A socket of the network cannot be made to reach a Unix one: what the
    // address says then, the kernel refuses itself.
    if (family != AF_UNIX) return pass();

    const auto length = static_cast<std::int64_t>(static_cast<std::int32_t>(req.data.args[2]));
    if (length <= static_cast<std::int64_t>(offsetof(sockaddr_un, sun_path)) ||
        length > static_cast<std::int64_t>(sizeof(sockaddr_un)))
      return done(EINVAL);
    sockaddr_storage address{};
    iovec mine{&address, static_cast<std::size_t>(length)};
    iovec theirs{reinterpret_cast<void*>(req.data.args[1]), static_cast<std::size_t>(length)};
    if (::process_vm_readv(caller, &mine, 1, &theirs, 1, 0) != length)
      return done(errno == EFAULT || errno == 0 ? EFAULT : refused_unread(errno));
    if (!still_asked(req.id)) return done(EINTR);
    if (address.ss_family != AF_UNIX) return done(EINVAL);
    const auto* unix_address = reinterpret_cast<const sockaddr_un*>(&address);
    const std::size_t room = static_cast<std::size_t>(length) - offsetof(sockaddr_un, sun_path);
    if (unix_address->sun_path[0] == '\0')
      return abstract(socket.get(), unix_address, static_cast<socklen_t>(length));
    // The kernel reads the path up to its first NUL or the length given.
    const std::string path(unix_address->sun_path, ::strnlen(unix_address->sun_path, room));
    return named(socket.get(), caller, path);
  }

  // A named socket: resolved in the caller's view, and reached through the
  // file found, only where it is Kavo's or the agent's own.
  Answer named(int socket, pid_t caller, const std::string& path) {
    const std::string proc = "/proc/" + std::to_string(caller);
    const bool relative = path.front() != '/';
    UniqueFd root(::open((proc + "/root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    UniqueFd cwd(relative ? ::open((proc + "/cwd").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)
                          : -1);
    if (!root || (relative && !cwd)) return done(refused_unread(errno));
    auto found = resolve_in_view(root.get(), relative ? cwd.get() : root.get(), path);
    if (!found) return done(found.error());
    struct stat st {};
    if (::fstat(found->file.get(), &st) != 0) return done(errno);
    if (!S_ISSOCK(st.st_mode)) return done(ECONNREFUSED);
    const std::optional<Place> folder = place_of(found->folder.get());
    const bool kavos = folder && std::find(kavo_folders_.begin(), kavo_folders_.end(), *folder) !=
                                     kavo_folders_.end();
    const bool own =
        std::find(own_devices_.begin(), own_devices_.end(), st.st_dev) != own_devices_.end();
    if (!kavos && !own) {
      refused(path);
      return done(EACCES);
    }
    sockaddr_un through{};
    through.sun_family = AF_UNIX;
    char file[32];
    fd_path(found->file.get(), file);
    std::memcpy(through.sun_path, file, std::strlen(file) + 1);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&through), sizeof through) != 0)
      return done(errno);
    return done(0);
  }

  // An abstract socket: only one a process of the agent listens on, found
  // without connecting to it (a connection of ours would be one more for
  // its program to answer).
  Answer abstract(int socket, const sockaddr_un* address, socklen_t length) {
    const std::string name(address->sun_path + 1,
                           static_cast<std::size_t>(length) - offsetof(sockaddr_un, sun_path) - 1);
    const std::optional<ino_t> listener = abstract_listener(name);
    if (!listener) return done(ECONNREFUSED);
    if (!held_by_agent(*listener)) {
      refused("@" + name);
      return done(EACCES);
    }
    if (::connect(socket, reinterpret_cast<const sockaddr*>(address), length) != 0)
      return done(errno);
    // Another's listener took the name meanwhile: the connection is ended
    // before the agent sees it.
    if (listens_elsewhere(socket)) {
      ::shutdown(socket, SHUT_RDWR);
      refused("@" + name);
      return done(EACCES);
    }
    return done(0);
  }

  // The socket listening on the abstract `name` in our network namespace,
  // which is the agent's, by its inode.
  static std::optional<ino_t> abstract_listener(const std::string& name) {
    // The kernel writes each NUL of a name as "@".
    std::string shown = "@" + name;
    std::replace(shown.begin(), shown.end(), '\0', '@');
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);
    constexpr unsigned long kListening = 0x10000;  // __SO_ACCEPTCON
    while (std::getline(table, line)) {
      // "Num: RefCount Protocol Flags Type St Inode Path"; the path, last,
      // may hold spaces.
      std::istringstream fields(line);
      std::string num, refs, protocol, flags, type, state;
      unsigned long inode = 0;
      if (!(fields >> num >> refs >> protocol >> flags >> type >> state >> inode)) continue;
      if ((std::stoul(flags, nullptr, 16) & kListening) == 0) continue;
      std::string path;
      std::getline(fields, path);
      if (!path.empty() && path.front() == ' ') path.erase(0, 1);
      if (path == shown) return static_cast<ino_t>(inode);
    }
    return std::nullopt;
  }

  // Whether a process in the agent's mount namespace holds the socket
  // `inode`.
  bool held_by_agent(ino_t inode) const {
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
      const std::string pid = process.path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      struct stat ns {};
      if (::stat((process.path() / "ns/mnt").c_str(), &ns) != 0 ||
          Place{ns.st_dev, ns.st_ino} != mount_ns_)
        continue;
      std::error_code fd_error;
      for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", fd_error)) {
        char target[64];
        const ssize_t n = ::readlink(fd.path().c_str(), target, sizeof target);
        if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == wanted) return true;
      }
    }
    return false;
  }

  // Whether the far end of `connected` was made by a live process outside
  // the agent's mount namespace.
  bool listens_elsewhere(int connected) const {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(connected, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid <= 0)
      return false;
    struct stat ns {};
    return ::stat(("/proc/" + std::to_string(peer.pid) + "/ns/mnt").c_str(), &ns) == 0 &&
           Place{ns.st_dev, ns.st_ino} != mount_ns_;
  }

  // What a caller whose memory or descriptors we cannot read is told: a
  // gate that cannot look lets nothing through.
  int refused_unread(int error) {
    if (!said_unread_) {
      said_unread_ = true;
      diag::diag("[sandbox] agent " + std::to_string(agent_) +
                 ": a connect could not be checked (" + std::strerror(error) + "), refused");
    }
    return EACCES;
  }

  void refused(const std::string& what) {
    if (refusals_ < kRefusalsLogged)
      diag::diag("[sandbox] agent " + std::to_string(agent_) + " was refused " + what +
                 ": not Kavo's socket, nor one it made in its own folders");
    else if (refusals_ == kRefusalsLogged)
      diag::diag("[sandbox] agent " + std::to_string(agent_) +
                 ": further refused sockets are not logged");
    ++refusals_;
  }

  UniqueFd listener_;
  pid_t agent_;
  Place mount_ns_;
  std::vector<Place> kavo_folders_;
  std::vector<dev_t> own_devices_;
  int refusals_ = 0;
  bool said_unread_ = false;
};

}  // namespace

Result<void, std::string> start_socket_gate(UniqueFd listener, pid_t pid, GateRules rules) {
  if (!listener) return std::unexpected(std::string("no listener from the agent"));
  auto gate = std::make_unique<Gate>(std::move(listener), pid);
  KAVO_TRY(gate->learn(rules));
  // It ends by itself once the agent's last process is gone; a process
  // that ends first takes it along.
  std::thread([gate = std::move(gate)] { gate->run(); }).detach();
  return {};
}

}  // namespace kavo::infrastructure
