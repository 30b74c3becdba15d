// A client of Unix and loopback sockets, run confined by the tests and the
// benchmarks to show what an agent's connects reach. Each mode prints one
// line: "CONNECTED <the server's first line>", or "REFUSED <errno name>".
//
//   connect <path>            a NUL-terminated address, the whole size given
//   exact <path>              the path's bytes only, no NUL
//   long <path>               a size beyond the address: the kernel's EINVAL
//   abstract <name>           an abstract address
//   own <path>                listens at <path> itself, then connects to it
//   own-abstract <name>       the same with an abstract address
//   dgram                     makes a datagram Unix socket
//   uring                     sets up an io_uring
//   race <kept> <other> <n>   listens at <kept>, then connects to it <n> times
//                             while a thread swaps the address for <other>:
//                             "HELD <connected>", or "LEAKED" once another
//                             server than its own answered
//   swap <path> <n>           connects a TCP socket on one descriptor number
//                             to <path> <n> times while a thread puts a Unix
//                             socket on that number: "HELD <n>", or
//                             "LEAKED <k>" for the connects that reached it
//   via-fd <self> <folder> <name>
//                             connects to /proc/<self>/fd/<n>/<name>, <n> a
//                             descriptor of <folder>; <self>: self or
//                             thread-self
//   own-via-fd <self> <name>  listens at /tmp/<name>, then connects to it so
//   forged <name>             listens on abstract names that forge lines of
//                             /proc/net/unix (one naming its own socket as
//                             listening on <name>, one unreadable), then
//                             connects to the abstract <name>
//   same-name <name>          listens on the abstract <name> with a
//                             sequenced-packet socket, then connects a stream
//                             one to <name>
//   beside                    blocks a connect on a full backlog of its own,
//                             then connects over loopback TCP (2 s timeout)
//                             beside it: "BESIDE CONNECTED", or "BESIDE ..."
//   time-tcp <port> <n>       median microseconds of <n> loopback connects
//   time-own <n>              the same to a socket of its own in $TMPDIR or /tmp
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

std::string error_name(int error) {
  switch (error) {
    case EACCES: return "EACCES";
    case EPERM: return "EPERM";
    case ENOENT: return "ENOENT";
    case ECONNREFUSED: return "ECONNREFUSED";
    case EINVAL: return "EINVAL";
    case ENOSYS: return "ENOSYS";
    case ENOTDIR: return "ENOTDIR";
    case ELOOP: return "ELOOP";
    case EFAULT: return "EFAULT";
    default: return std::to_string(error);
  }
}

int refused(int error) {
  std::printf("REFUSED %s\n", error_name(error).c_str());
  return 0;
}

// The first line the server sends, or what it said by closing.
std::string first_line(int fd) {
  std::string line;
  char c;
  while (line.size() < 200 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line.empty() ? "(nothing)" : line;
}

// Servers that wait for a request first (an HTTP one) get a line, then the
// end of it; one that waits for more gives up after a while.
int connected(int fd) {
  (void)!::send(fd, "HELLO\n", 6, MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  timeval wait{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::printf("CONNECTED %s\n", first_line(fd).c_str());
  return 0;
}

socklen_t named(sockaddr_un& address, std::string_view path, bool with_nul) {
  address = {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path));
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (with_nul ? 1 : 0));
}

socklen_t abstract(sockaddr_un& address, std::string_view name) {
  address = {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), std::min(name.size(), sizeof address.sun_path - 1));
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

int connect_to(const sockaddr_un& address, socklen_t size) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return refused(errno);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) return refused(errno);
  return connected(fd);
}

// A listener of its own that greets each connection; its descriptor.
int listen_at(const sockaddr_un& address, socklen_t size) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
      ::listen(fd, 64) != 0)
    return -1;
  std::thread([fd] {
    for (;;) {
      const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      (void)!::send(client, "OWN\n", 4, MSG_NOSIGNAL);
      ::close(client);
    }
  }).detach();
  return fd;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

template <typename Connect>
int time_connects(int count, Connect connect_once) {
  std::vector<double> micros;
  for (int i = 0; i < count; ++i) {
    const auto began = std::chrono::steady_clock::now();
    const int fd = connect_once();
    micros.push_back(std::chrono::duration<double, std::micro>(
                         std::chrono::steady_clock::now() - began)
                         .count());
    if (fd < 0) return refused(errno);
    ::close(fd);
  }
  std::printf("MEDIAN %.2f\n", median(micros));
  return 0;
}

int race(const char* kept, const char* other, int count) {
  sockaddr_un address{};
  const socklen_t size = named(address, kept, true);
  if (listen_at(address, size) < 0) return refused(errno);
  sockaddr_un swapped{};
  named(swapped, other, true);
  std::atomic<bool> done{false};
  // Writes the other path over the address while the connects read it.
  std::thread swapper([&] {
    while (!done.load(std::memory_order_relaxed)) {
      std::memcpy(address.sun_path, swapped.sun_path, sizeof address.sun_path);
      named(address, kept, true);
    }
  });
  int reached = 0;
  bool leaked = false;
  for (int i = 0; i < count && !leaked; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0) {
      ++reached;
      leaked = first_line(fd) != "OWN";
    }
    ::close(fd);
  }
  done = true;
  swapper.join();
  if (leaked)
    std::printf("LEAKED\n");
  else
    std::printf("HELD %d\n", reached);
  return 0;
}

int swap(const char* path, int count) {
  sockaddr_un address{};
  const socklen_t size = named(address, path, true);
  // A number above what the process holds, the same for both threads.
  constexpr int kSlot = 200;
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    while (!done.load(std::memory_order_relaxed)) {
      const int unix_socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (unix_socket < 0) continue;
      ::dup2(unix_socket, kSlot);
      ::close(unix_socket);
    }
  });
  int leaked = 0;
  for (int i = 0; i < count; ++i) {
    const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    if (tcp < 0) continue;
    ::dup2(tcp, kSlot);
    ::close(tcp);
    // A TCP socket takes no Unix address: only the swapped one connects.
    if (::connect(kSlot, reinterpret_cast<const sockaddr*>(&address), size) == 0) ++leaked;
  }
  done = true;
  swapper.join();
  if (leaked > 0)
    std::printf("LEAKED %d\n", leaked);
  else
    std::printf("HELD %d\n", count);
  return 0;
}

int via_fd(const std::string& self, const std::string& folder, const std::string& name) {
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return refused(errno);
  sockaddr_un address{};
  const std::string path = "/proc/" + self + "/fd/" + std::to_string(fd) + "/" + name;
  return connect_to(address, named(address, path, true));
}

int forged(const std::string& name) {
  const int own = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int bad = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct stat st {};
  if (own < 0 || bad < 0 || ::fstat(own, &st) != 0) return refused(errno);
  const std::string lines[] = {
      "kavo-forged-" + std::to_string(::getpid()) +
          "\n0000000000000000: 00000002 00000000 00010000 0001 01 " + std::to_string(st.st_ino) +
          " @" + name,
      "kavo-unreadable-" + std::to_string(::getpid()) + "\nX 0 0 zz 1 1 1 @y",
  };
  const int sockets[] = {own, bad};
  for (int i = 0; i < 2; ++i) {
    sockaddr_un address{};
    const socklen_t size = abstract(address, lines[i]);
    if (::bind(sockets[i], reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
        ::listen(sockets[i], 8) != 0)
      return refused(errno);
  }
  sockaddr_un address{};
  return connect_to(address, abstract(address, name));
}

int beside() {
  // A connect held for good must not hold its test for good.
  ::alarm(30);
  sockaddr_un address{};
  const std::string path = "/tmp/full-" + std::to_string(::getpid()) + ".sock";
  const socklen_t size = named(address, path, true);
  const int full = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (full < 0 || ::bind(full, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
      ::listen(full, 0) != 0)
    return refused(errno);
  // Filled without waiting; the next connect waits for an accept that
  // never comes.
  for (int i = 0; i < 64; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) break;
  }
  std::thread([&address, size] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), size);
  }).detach();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof loopback;
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (server < 0 || ::bind(server, reinterpret_cast<const sockaddr*>(&loopback), length) != 0 ||
      ::listen(server, 8) != 0 ||
      ::getsockname(server, reinterpret_cast<sockaddr*>(&loopback), &length) != 0)
    return refused(errno);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const timeval wait{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  const bool made = ::connect(fd, reinterpret_cast<const sockaddr*>(&loopback), length) == 0;
  std::printf("BESIDE %s\n", made ? "CONNECTED" : error_name(errno).c_str());
  std::fflush(stdout);
  ::unlink(path.c_str());
  // The waiting thread is left to the end of the process.
  ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto arg = [&](std::size_t i) { return i < args.size() ? args[i] : std::string(); };
  const std::string mode = arg(0);
  sockaddr_un address{};
  if (mode == "connect") return connect_to(address, (named(address, arg(1), true), sizeof address));
  if (mode == "exact") return connect_to(address, named(address, arg(1), false));
  if (mode == "long") return connect_to(address, (named(address, arg(1), true), sizeof address + 1));
  if (mode == "abstract") return connect_to(address, abstract(address, arg(1)));
  if (mode == "own" || mode == "own-abstract") {
    const socklen_t size =
        mode == "own" ? named(address, arg(1), true) : abstract(address, arg(1));
    if (listen_at(address, size) < 0) return refused(errno);
    return connect_to(address, size);
  }
  if (mode == "dgram") {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return refused(errno);
    std::printf("MADE\n");
    return 0;
  }
  if (mode == "uring") {
    char params[120] = {};
    const long fd = ::syscall(__NR_io_uring_setup, 1, params);
    if (fd < 0) return refused(errno);
    std::printf("MADE\n");
    return 0;
  }
  if (mode == "swap") return swap(arg(1).c_str(), std::atoi(arg(2).c_str()));
  if (mode == "via-fd") return via_fd(arg(1), arg(2), arg(3));
  if (mode == "own-via-fd") {
    if (listen_at(address, named(address, "/tmp/" + arg(2), true)) < 0) return refused(errno);
    return via_fd(arg(1), "/tmp", arg(2));
  }
  if (mode == "forged") return forged(arg(1));
  if (mode == "beside") return beside();
  if (mode == "same-name") {
    const socklen_t size = abstract(address, arg(1));
    const int packets = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (packets < 0 || ::bind(packets, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
        ::listen(packets, 8) != 0)
      return refused(errno);
    return connect_to(address, size);
  }
  if (mode == "race") return race(arg(1).c_str(), arg(2).c_str(), std::atoi(arg(3).c_str()));
  if (mode == "time-tcp") {
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_port = htons(static_cast<std::uint16_t>(std::atoi(arg(1).c_str())));
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return time_connects(std::atoi(arg(2).c_str()), [&] {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback) == 0)
        return fd;
      ::close(fd);
      return -1;
    });
  }
  if (mode == "time-own") {
    const char* folder = std::getenv("TMPDIR");
    const std::string path = std::string(folder != nullptr ? folder : "/tmp") + "/time-own-" +
                             std::to_string(::getpid()) + ".sock";
    const socklen_t size = named(address, path, true);
    if (listen_at(address, size) < 0) return refused(errno);
    const int result = time_connects(std::atoi(arg(1).c_str()), [&] {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0) return fd;
      ::close(fd);
      return -1;
    });
    ::unlink(path.c_str());
    return result;
  }
  std::fprintf(stderr, "usage: %s <mode> ...\n", argv[0]);
  return 2;
}
