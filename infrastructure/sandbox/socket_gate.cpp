#include "infrastructure/sandbox/socket_gate.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/magic.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pthread.h>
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
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/quote.hpp"
#include "diag/diag.hpp"
#include "infrastructure/agent_processes.hpp"
#include "infrastructure/sandbox/fd_path.hpp"
#include "infrastructure/sandbox/gated_peers.hpp"
#include "infrastructure/sandbox/seccomp_program.hpp"
#include "infrastructure/sandbox/unix_diag.hpp"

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

// The process a thread belongs to, from its status; 0 when it is gone.
pid_t process_of(pid_t tid) {
  const std::string path = "/proc/" + std::to_string(tid) + "/status";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return 0;
  char buffer[2048];
  const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
  const std::string_view status(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
  const std::size_t at = status.find("\nTgid:");
  if (at == std::string_view::npos) return 0;
  std::size_t digits = status.find_first_of("0123456789", at);
  if (digits == std::string_view::npos) return 0;
  pid_t process = 0;
  const auto [end, ec] = std::from_chars(status.data() + digits, status.data() + status.size(), process);
  return ec == std::errc() ? process : 0;
}

// A descriptor of the thread `tid`; of its process on a kernel that opens
// none for a thread (before 6.9), which shares its descriptors.
UniqueFd open_caller(pid_t tid) {
  UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, tid, PIDFD_THREAD)));
  if (fd || errno != EINVAL) return fd;
  const pid_t process = process_of(tid);
  if (process <= 0) return fd;
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, process, 0)));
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

namespace {

bool is_proc_root(int fd) {
  struct statfs fs {};
  struct stat st {};
  // procfs's root is its first inode.
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC && ::fstat(fd, &st) == 0 &&
         st.st_ino == 1;
}

}  // namespace

Result<ResolvedFile, int> resolve_in_view(int root, int cwd, std::string_view path,
                                          std::optional<ViewCaller> caller) {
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
  // Its process, looked up only for a path through /proc.
  std::string own_entry;
  const auto own = [&]() -> const std::string& {
    if (own_entry.empty() && caller)
      own_entry = std::to_string(caller->process > 0 ? caller->process : process_of(caller->thread));
    return own_entry;
  };
  // How deep the walk is within the caller's own /proc entry, whose links
  // the kernel follows to the files they stand for, not as text.
  int in_own_entry = 0;
  push(path);
  int links = 0;
  while (!names.empty()) {
    std::string name = std::move(names.back());
    names.pop_back();
    // "a/" and "a/." name a folder: a file there is not one.
    if (!is_folder(here.get())) return std::unexpected(ENOTDIR);
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (in_own_entry > 0) --in_own_entry;
      if (place_of(here.get()) == top) continue;
      UniqueFd up(::openat(here.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!up) return std::unexpected(errno);
      folder = duplicate(up.get());
      here = std::move(up);
      continue;
    }
    if (name.size() > NAME_MAX) return std::unexpected(ENAMETOOLONG);
    // Read in our own process, these would name us.
    const bool maybe_proc = caller && in_own_entry == 0 &&
                            (name == "self" || name == "thread-self" ||
                             name.find_first_not_of("0123456789") == std::string::npos);
    const bool at_proc_root = maybe_proc && is_proc_root(here.get());
    if (at_proc_root && name == "thread-self") {
      push(own() + "/task/" + std::to_string(caller->thread));
      continue;
    }
    if (at_proc_root && name == "self") name = own();
    UniqueFd next(::openat(here.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return std::unexpected(errno);
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) return std::unexpected(errno);
    if (S_ISLNK(st.st_mode) && in_own_entry > 0) {
      if (++links > kMaxLinks) return std::unexpected(ELOOP);
      UniqueFd target(::openat(here.get(), name.c_str(), O_PATH | O_CLOEXEC));
      if (!target) return std::unexpected(errno);
      in_own_entry = 0;
      folder = std::move(here);
      here = std::move(target);
      continue;
    }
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
        in_own_entry = 0;
      }
      continue;
    }
    if (in_own_entry > 0)
      ++in_own_entry;
    else if (at_proc_root && name == own())
      in_own_entry = 1;
    folder = std::move(here);
    here = std::move(next);
  }
  return ResolvedFile{std::move(here), std::move(folder)};
}

namespace {

// Every signal blocked on the calling thread while it lives: a gate's
// thread, whose connects a handler would end with EINTR.
struct AllSignalsBlocked {
  AllSignalsBlocked() {
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
  }
  ~AllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &before, nullptr); }
  sigset_t before{};
};

// A request taken from the listener, with the socket taken from its caller.
struct Call {
  seccomp_notif request{};
  UniqueFd socket;
  int family = 0;
  int type = 0;
  ViewCaller caller;
  // What the agent is told without a connect being made.
  int error = 0;
};

// An address of the agent's as a log line may hold it: its control bytes
// escaped, and bounded, so that it writes no line of its own.
std::string shown(std::string_view what) {
  constexpr std::size_t kShown = 200;
  return json_escape(what.substr(0, kShown)) + (what.size() > kShown ? "..." : "");
}

// The caller's root and working folder, where its path is resolved.
struct View {
  UniqueFd root;
  UniqueFd cwd;
};

std::atomic<std::uint64_t> next_gate{1};

// A gate's threads, at most: beyond them the agent's further connects
// wait their turn, another agent's never.
constexpr int kMaxThreads = 64;
// Threads that stand ready to take a request between bursts.
constexpr int kThreadsReady = 2;

// One agent's gate: its listener, what it may reach, and the threads that
// make its connections.
class Gate : public std::enable_shared_from_this<Gate> {
 public:
  Gate(UniqueFd listener, pid_t agent)
      : listener_(std::move(listener)), agent_(agent), id_(next_gate.fetch_add(1)) {}

  Result<void, std::string> learn(const GateRules& rules) {
    const std::string proc = "/proc/" + std::to_string(agent_);
    struct stat ns {};
    if (::stat((proc + "/ns/mnt").c_str(), &ns) != 0)
      return std::unexpected("cannot read the agent's mount namespace: " +
                             std::string(std::strerror(errno)));
    mount_ns_ = Place{ns.st_dev, ns.st_ino};
    const auto started = process_start_time(agent_);
    if (!started) return std::unexpected(std::string("the agent ended before its gate stood"));
    agent_started_ = *started;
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

  // The first of the gate's threads. Each thread takes requests and
  // answers them itself; one that is to make a connect that may wait
  // first sees that another stands ready to take the next request.
  Result<void, std::string> start() {
    seccomp_notif_sizes sizes{};
    if (::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0)
      return std::unexpected("cannot size the gate's requests: " + std::string(std::strerror(errno)));
    request_size_ = std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif));
    response_size_ = std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp));
    std::lock_guard lock(mutex_);
    if (!another()) return std::unexpected("cannot start the agent's socket gate: " + no_thread_);
    return {};
  }

 private:
  // One more thread taking requests, if one can be made. Under the lock.
  bool another() {
    try {
      AllSignalsBlocked blocked;
      std::thread([self = shared_from_this()] { self->receive(); }).detach();
    } catch (const std::system_error& e) {
      no_thread_ = e.what();
      return false;
    }
    ++threads_;
    return true;
  }

  void receive() {
    std::vector<unsigned char> request(request_size_);
    std::unique_lock lock(mutex_);
    for (;;) {
      ++ready_;
      lock.unlock();
      Call call;
      bool taken;
      {
        // One thread waits on the listener at a time: a request it was
        // woken for is then its own, and its receive never waits on.
        std::lock_guard receiving(receiving_);
        taken = take_request(request, call);
      }
      if (taken) call.error = take(call);
      // A socket that may wait holds this thread meanwhile; a flag the
      // agent changes under us holds up its own connects only.
      const int flags = taken && call.error == 0 ? ::fcntl(call.socket.get(), F_GETFL) : 0;
      const bool may_wait = taken && call.error == 0 && (flags < 0 || (flags & O_NONBLOCK) == 0);
      lock.lock();
      --ready_;
      if (!taken) break;
      if (may_wait && ready_ == 0 && threads_ < kMaxThreads && !another() &&
          !said_no_thread_.exchange(true))
        diag::diag("[sandbox] agent " + std::to_string(agent_) +
                   ": no thread for a connect that may wait (" + no_thread_ +
                   "): its connects wait their turn");
      lock.unlock();
      send(call.request.id, call.error != 0 ? call.error : connect_for(call));
      lock.lock();
      // Two stand ready between bursts; more end once their connect is made.
      if (ready_ >= kThreadsReady) break;
    }
    if (--threads_ == 0) forget_gate(id_);
  }

  // The next request of the agent into `request` and `call`; false once
  // nothing of the agent is left to ask.
  bool take_request(std::vector<unsigned char>& request, Call& call) {
    for (;;) {
      pollfd ready{listener_.get(), POLLIN, 0};
      if (::poll(&ready, 1, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if ((ready.revents & POLLIN) == 0 && (ready.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        return false;
      std::fill(request.begin(), request.end(), 0);
      auto* req = reinterpret_cast<seccomp_notif*>(request.data());
      if (::ioctl(listener_.get(), SECCOMP_IOCTL_NOTIF_RECV, req) != 0) {
        // ENOENT: the caller died, or a signal took it back, meanwhile.
        if (errno == EINTR || errno == ENOENT) continue;
        return false;
      }
      call.request = *req;
      return true;
    }
  }

  // The caller and its socket; 0, or the error the agent gets.
  int take(Call& call) {
    const seccomp_notif& req = call.request;
    if (req.data.nr != SYS_connect) return ENOSYS;
    call.caller.thread = static_cast<pid_t>(req.pid);
    UniqueFd process = open_caller(call.caller.thread);
    // The caller is held in its call: while the request stands, its
    // number is its own, and so is everything read through it.
    if (!still_asked(req.id)) return EINTR;
    if (!process) return refused_unread("its thread", errno);
    call.socket.reset(static_cast<int>(
        ::syscall(SYS_pidfd_getfd, process.get(), static_cast<int>(req.data.args[0]), 0)));
    if (!call.socket) return errno == EBADF ? EBADF : refused_unread("its socket", errno);
    socklen_t size = sizeof call.family;
    if (::getsockopt(call.socket.get(), SOL_SOCKET, SO_DOMAIN, &call.family, &size) != 0)
      return errno == ENOTSOCK ? ENOTSOCK : refused_unread("its socket's family", errno);
    size = sizeof call.type;
    if (::getsockopt(call.socket.get(), SOL_SOCKET, SO_TYPE, &call.type, &size) != 0)
      return refused_unread("its socket's type", errno);
    return 0;
  }

  void send(std::uint64_t id, int error) {
    // As large as the kernel says it reads, zeroed past what we know.
    alignas(seccomp_notif_resp) unsigned char small[128] = {};
    std::vector<unsigned char> large(response_size_ > sizeof small ? response_size_ : 0);
    auto* resp = reinterpret_cast<seccomp_notif_resp*>(large.empty() ? small : large.data());
    resp->id = id;
    resp->error = -error;
    // ENOENT: it is gone; nothing to tell.
    (void)::ioctl(listener_.get(), SECCOMP_IOCTL_NOTIF_SEND, resp);
  }

  bool still_asked(std::uint64_t id) const {
    return ::ioctl(listener_.get(), SECCOMP_IOCTL_NOTIF_ID_VALID, &id) == 0;
  }

  // Makes the call's connection, or refuses it: 0 or the error.
  int connect_for(Call& call) {
    const seccomp_notif& req = call.request;
    // As the kernel takes a size.
    const auto length = static_cast<std::int32_t>(req.data.args[2]);
    if (length < 0 || static_cast<std::size_t>(length) > sizeof(sockaddr_storage)) return EINVAL;
    sockaddr_storage address{};
    if (length > 0) {
      iovec mine{&address, static_cast<std::size_t>(length)};
      iovec theirs{reinterpret_cast<void*>(req.data.args[1]), static_cast<std::size_t>(length)};
      errno = 0;
      const ssize_t read = ::process_vm_readv(call.caller.thread, &mine, 1, &theirs, 1, 0);
      // Part of it unreadable is a fault of the caller's, as the kernel says.
      if (read != length)
        return read >= 0 || errno == EFAULT ? EFAULT : refused_unread("its address", errno);
    }
    // Its view too is taken while the call holds its number.
    View view;
    if (call.family == AF_UNIX && length > static_cast<std::int32_t>(offsetof(sockaddr_un, sun_path)) &&
        address.ss_family == AF_UNIX && reinterpret_cast<const sockaddr_un*>(&address)->sun_path[0] != '\0') {
      const std::string proc = "/proc/" + std::to_string(call.caller.thread);
      view.root.reset(::open((proc + "/root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      view.cwd.reset(::open((proc + "/cwd").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    if (!still_asked(req.id)) return EINTR;
    const auto* given = reinterpret_cast<const sockaddr*>(&address);
    const auto size = static_cast<socklen_t>(length);
    // A socket of the network reaches what its address says, as the
    // agent's own connect would: the socket is the one taken, so no other
    // put in its place meanwhile is connected.
    if (call.family != AF_UNIX) return connected(call.socket.get(), given, size);
    if (length <= static_cast<std::int32_t>(offsetof(sockaddr_un, sun_path)) ||
        static_cast<std::size_t>(length) > sizeof(sockaddr_un) || address.ss_family != AF_UNIX)
      return EINVAL;
    const auto* unix_address = reinterpret_cast<const sockaddr_un*>(&address);
    const std::size_t room = static_cast<std::size_t>(length) - offsetof(sockaddr_un, sun_path);
    if (unix_address->sun_path[0] == '\0')
      return abstract(call, unix_address, size);
    // The kernel reads the path up to its first NUL or the length given.
    const std::string path(unix_address->sun_path, ::strnlen(unix_address->sun_path, room));
    return named(call, view, path);
  }

  static int connected(int socket, const sockaddr* address, socklen_t size) {
    return ::connect(socket, address, size) == 0 ? 0 : errno;
  }

  // A named socket: resolved in the caller's view, and reached through the
  // file found, only where it is Kavo's or the agent's own.
  int named(const Call& call, const View& view, const std::string& path) {
    const bool relative = path.front() != '/';
    if (!view.root || (relative && !view.cwd)) return refused_unread("its view", errno);
    auto found =
        resolve_in_view(view.root.get(), relative ? view.cwd.get() : view.root.get(), path, call.caller);
    if (!found) return found.error();
    struct stat st {};
    if (::fstat(found->file.get(), &st) != 0) return errno;
    if (!S_ISSOCK(st.st_mode)) return ECONNREFUSED;
    const std::optional<Place> folder = place_of(found->folder.get());
    const bool kavos = folder && std::find(kavo_folders_.begin(), kavo_folders_.end(), *folder) !=
                                     kavo_folders_.end();
    const bool own =
        std::find(own_devices_.begin(), own_devices_.end(), st.st_dev) != own_devices_.end();
    if (!kavos && !own) {
      refused(path);
      return EACCES;
    }
    sockaddr_un through{};
    through.sun_family = AF_UNIX;
    char file[32];
    fd_path(found->file.get(), file);
    std::memcpy(through.sun_path, file, std::strlen(file) + 1);
    // Kavo's server learns whose connection it is before it can accept it.
    struct stat mine {};
    const bool told = kavos && ::fstat(call.socket.get(), &mine) == 0;
    const std::uint64_t token = told ? remember_gated(id_, mine.st_ino, agent_, agent_started_) : 0;
    const int error =
        connected(call.socket.get(), reinterpret_cast<const sockaddr*>(&through), sizeof through);
    if (error != 0 && told) forget_gated(mine.st_ino, token);
    return error;
  }

  // An abstract socket: only one a process of the agent listens on, found
  // by its exact name and without connecting to it (a connection of ours
  // would be one more for its program to answer).
  int abstract(const Call& call, const sockaddr_un* address, socklen_t length) {
    const int socket = call.socket.get();
    const std::string_view bytes(address->sun_path, length - offsetof(sockaddr_un, sun_path));
    const std::string shown = "@" + std::string(bytes.substr(1));
    // A name is one socket's for each type: the one of the socket's type
    // is the one the kernel connects it to.
    const auto listener = unix_listener_at(bytes, call.type);
    if (!listener) return refused_unread("the abstract sockets", listener.error());
    if (!*listener) return ECONNREFUSED;
    if (!held_by_agent(**listener)) {
      refused(shown);
      return EACCES;
    }
    if (const int error = connected(socket, reinterpret_cast<const sockaddr*>(address), length);
        error != 0)
      return error;
    // A name stays with its socket while that lives: still there, it is
    // the socket the connection reached; else another took the name
    // meanwhile, and the connection ends before the agent sees it.
    const auto after = unix_listener_at(bytes, call.type);
    if (!after || *after != *listener) {
      ::shutdown(socket, SHUT_RDWR);
      refused(shown);
      return EACCES;
    }
    return 0;
  }

  // Whether a process in the agent's mount namespace holds the socket
  // `inode`: one made inside the agent, which inherits no descriptor of
  // ours.
  bool held_by_agent(ino_t inode) const {
    char wanted[40];
    const int wanted_size =
        std::snprintf(wanted, sizeof wanted, "socket:[%llu]", static_cast<unsigned long long>(inode));
    const auto holds = [&](const std::string& process) {
      struct stat ns {};
      if (::stat((process + "/ns/mnt").c_str(), &ns) != 0 ||
          Place{ns.st_dev, ns.st_ino} != mount_ns_)
        return false;
      const std::string fds = process + "/fd";
      DIR* folder = ::opendir(fds.c_str());
      if (folder == nullptr) return false;
      bool found = false;
      while (const dirent* entry = ::readdir(folder)) {
        char target[64];
        const ssize_t n = ::readlinkat(::dirfd(folder), entry->d_name, target, sizeof target);
        if (n == wanted_size && std::memcmp(target, wanted, static_cast<std::size_t>(n)) == 0) {
          found = true;
          break;
        }
      }
      ::closedir(folder);
      return found;
    };
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(proc)) {
      const std::string_view name(entry->d_name);
      if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
      if (holds("/proc/" + std::string(name))) {
        found = true;
        break;
      }
    }
    ::closedir(proc);
    return found;
  }

  // What a caller whose memory, descriptors or sockets we cannot read is
  // told: a gate that cannot look lets nothing through.
  int refused_unread(const char* what, int error) {
    if (unread_.fetch_add(1) < kRefusalsLogged)
      diag::diag("[sandbox] agent " + std::to_string(agent_) + ": a connect could not be checked (" +
                 what + ": " + std::strerror(error) + "), refused");
    return EACCES;
  }

  void refused(std::string_view what) {
    const int count = refusals_.fetch_add(1);
    if (count < kRefusalsLogged)
      diag::diag("[sandbox] agent " + std::to_string(agent_) + " was refused " + shown(what) +
                 ": not Kavo's socket, nor one it made in its own folders");
    else if (count == kRefusalsLogged)
      diag::diag("[sandbox] agent " + std::to_string(agent_) +
                 ": further refused sockets are not logged");
  }

  UniqueFd listener_;
  pid_t agent_;
  std::uint64_t id_;
  std::uint64_t agent_started_ = 0;
  std::size_t response_size_ = sizeof(seccomp_notif_resp);
  Place mount_ns_;
  std::vector<Place> kavo_folders_;
  std::vector<dev_t> own_devices_;
  std::atomic<int> refusals_{0};
  std::atomic<int> unread_{0};
  std::atomic<bool> said_no_thread_{false};

  std::size_t request_size_ = sizeof(seccomp_notif);

  std::mutex receiving_;
  std::mutex mutex_;
  // The gate's threads, those of them waiting for a request, and why the
  // last one that was to be made could not be.
  int threads_ = 0;
  int ready_ = 0;
  std::string no_thread_;
};

}  // namespace

Result<void, std::string> start_socket_gate(UniqueFd listener, pid_t pid, GateRules rules) {
  if (!listener) return std::unexpected(std::string("no listener from the agent"));
  auto gate = std::make_shared<Gate>(std::move(listener), pid);
  KAVO_TRY(gate->learn(rules));
  // It ends by itself once the agent's last process is gone; a process
  // that ends first takes it along.
  return gate->start();
}

}  // namespace kavo::infrastructure
