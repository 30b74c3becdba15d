// What the bridge tests share: the `kavo` executable started as a child
// with pipes on its three standard streams, and a scripted server on a
// Unix socket that the test drives connection by connection.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "infrastructure/child.hpp"

extern char** environ;

namespace kavo::desktop::testing {

using infrastructure::UniqueFd;

struct Finished {
  int status = -1;  // the exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Writes all of `bytes`; false when the reader has gone.
inline bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) {
      const ssize_t w = ::write(fd, bytes.data(), bytes.size());
      if (w <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(w));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads one line (with its line feed) or whatever comes before the end.
inline std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1) {
    line.push_back(c);
    if (c == '\n') break;
  }
  return line;
}

// The same, waiting at most `wait_ms` for each byte: a deadline that only
// keeps a hung reader from hanging the test.
inline std::string read_line_within(int fd, int wait_ms) {
  std::string line;
  char c = 0;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, wait_ms) > 0 && ::read(fd, &c, 1) == 1) {
    line.push_back(c);
    if (c == '\n') break;
  }
  return line;
}

inline std::string read_to_end(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// A child process with its standard streams on pipes; killed and reaped
// by the destructor if the test did not finish it.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::vector<std::string>& env = {}) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
      return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> argv_texts{program};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_texts) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_texts = env;
    for (char** e = environ; *e != nullptr; ++e) env_texts.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_.reset(in[1]);
    out_.reset(out[0]);
    err_.reset(err[0]);
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  int stdout_fd() const { return out_.get(); }
  bool write(std::string_view bytes) { return write_all(in_.get(), bytes); }
  void close_stdin() { in_.reset(); }

  // Both outputs to their end, then the exit status. Standard input stays
  // as it is.
  Finished finish() {
    Finished f;
    pollfd fds[2] = {{out_.get(), POLLIN, 0}, {err_.get(), POLLIN, 0}};
    std::string* sinks[2] = {&f.out, &f.err};
    int open = 2;
    while (open > 0) {
      if (::poll(fds, 2, 120'000) <= 0) {
        ADD_FAILURE() << "the child did not end";
        break;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          sinks[i]->append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          fds[i].fd = -1;
          --open;
        }
      }
    }
    if (open > 0) ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    f.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return f;
  }

 private:
  pid_t pid_ = -1;
  UniqueFd in_;
  UniqueFd out_;
  UniqueFd err_;
};

inline sockaddr_un unix_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof addr.sun_path - 1));
  return addr;
}

// Listens at `path` from construction on, so a client started afterwards
// never races the bind. `serve` runs a script on each accepted connection
// in turn on one thread; the destructor stops listening and joins it.
class ScriptedServer {
 public:
  using Script = std::function<void(int fd)>;

  explicit ScriptedServer(std::string path, int backlog = 16) : path_(std::move(path)) {
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un addr = unix_address(path_);
    if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_.get(), backlog) != 0)
      ADD_FAILURE() << "cannot listen at " << path_ << ": " << std::strerror(errno);
  }
  ~ScriptedServer() {
    stop();
    ::unlink(path_.c_str());
  }
  // Stops accepting and waits for the script of the connection in hand.
  void stop() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int listener() const { return listener_.get(); }

  // Accepts connections until the destructor and runs `script` on each.
  void serve(Script script) {
    thread_ = std::thread([this, script = std::move(script)] {
      for (;;) {
        UniqueFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!conn) return;
        {
          std::lock_guard lock(mutex_);
          ++accepted_;
        }
        script(conn.get());
      }
    });
  }
  // Records everything the connection sends until it ends.
  void record() {
    serve([this](int fd) {
      std::string bytes = read_to_end(fd);
      std::lock_guard lock(mutex_);
      received_ += bytes;
    });
  }
  void add_received(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    received_ += bytes;
  }
  std::string received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  int accepted() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }

 private:
  std::string path_;
  UniqueFd listener_;
  std::thread thread_;
  std::mutex mutex_;
  std::string received_;
  int accepted_ = 0;
};

}  // namespace kavo::desktop::testing
