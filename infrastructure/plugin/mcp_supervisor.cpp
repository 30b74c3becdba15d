#include "infrastructure/plugin/mcp_supervisor.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "infrastructure/child.hpp"
#include "infrastructure/fs/os_error.hpp"
#include "infrastructure/process_family.hpp"

extern char** environ;

namespace kavo::infrastructure::plugin {

using domain::PluginMcpError;

namespace {

PluginMcpError failed(std::string text) { return PluginMcpError::Failed{std::move(text)}; }

PluginMcpError os_failure(int err) { return failed(os_error_text(err)); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The application's environment with the spec's pairs laid over it; a
// later pair of the same name wins.
std::vector<std::string> merged_environment(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::pair<std::string, std::string>> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  for (const auto& [name, value] : pairs) {
    bool replaced = false;
    for (auto& slot : env)
      if (slot.first == name) {
        slot.second = value;
        replaced = true;
      }
    if (!replaced) env.emplace_back(name, value);
  }
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

// Where a command without a slash is looked for: the child's PATH.
std::string_view search_path(const std::vector<std::string>& env) {
  std::string_view path = "/usr/local/bin:/usr/bin:/bin";
  for (const std::string& e : env)
    if (std::string_view(e).starts_with("PATH=")) path = std::string_view(e).substr(5);
  return path;
}

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
  int open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    read = fds[0];
    write = fds[1];
    return 0;
  }
};

}  // namespace

ProcessMcpServerHandle::ProcessMcpServerHandle(pid_t pid, int stdin_fd, int stdout_fd,
                                               int stderr_fd)
    : pid_(pid), stdin_fd_(stdin_fd), stdout_fd_(stdout_fd), stderr_fd_(stderr_fd) {
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) == 0) {
    wake_read_ = wake[0];
    wake_write_ = wake[1];
  }
  try {
    drainer_ = std::thread([this] { drain(); });
  } catch (const std::system_error& e) {
    refused_ = e.what();
  }
}

ProcessMcpServerHandle::~ProcessMcpServerHandle() { (void)stop(); }

void ProcessMcpServerHandle::drain() {
  std::array<pollfd, 3> fds = {pollfd{stdout_fd_, POLLIN, 0}, pollfd{stderr_fd_, POLLIN, 0},
                               pollfd{wake_read_, POLLIN, 0}};
  std::array<char, 16384> buf;
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[2].revents != 0) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf.data(), buf.size());
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) fds[i].fd = -1;
    }
  }
}

bool ProcessMcpServerHandle::has_ended() {
  if (reaped_) return true;
  if (reap_if_ended(pid_)) reaped_ = true;
  return reaped_;
}

Result<void, PluginMcpError> ProcessMcpServerHandle::stop() {
  if (stopped_) return {};
  stopped_ = true;
  int err = 0;
  // Found before the kill: what a wrapper (`sh -c`, `npx`) started ends
  // with it, also what left its group.
  const std::vector<pid_t> family = family_of(pid_, reaped_, {});
  if (!reaped_) {
    // Gone (ESRCH): someone else reaped it; it has ended all the same.
    if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) err = errno;
    ::kill(-pid_, SIGKILL);
  }
  close_fd(stdin_fd_);
  if (!reaped_ && err == 0) {
    (void)reap(pid_);
    reaped_ = true;
  }
  settle_family(family);
  // Grandchildren may still hold the output pipes open: wake the drainer
  // rather than wait for their end of file.
  if (wake_write_ >= 0) {
    const char byte = 1;
    (void)!::write(wake_write_, &byte, 1);
  }
  if (drainer_.joinable()) drainer_.join();
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
  close_fd(wake_read_);
  close_fd(wake_write_);
  if (err != 0) return std::unexpected(os_failure(err));
  return {};
}

Result<std::unique_ptr<ExternalMcpServerHandle>, PluginMcpError>
StdioExternalMcpServerBridge::start(const domain::PluginMcpServerSpec& spec) {
  if (spec.transport != "stdio")
    return std::unexpected(
        failed(fmt::format("unsupported plugin MCP transport: {}", spec.transport)));

  std::vector<std::string> env = merged_environment(spec.env);
  const auto program = resolve_program(spec.command, search_path(env));
  if (!program) return std::unexpected(os_failure(program.error()));

  Pipe in, out, err;
  for (Pipe* p : {&in, &out, &err})
    if (const int e = p->open()) return std::unexpected(os_failure(e));

  std::vector<std::string> args;
  args.push_back(spec.command);
  args.insert(args.end(), spec.args.begin(), spec.args.end());
  const CStringVector argv(std::move(args));
  const CStringVector envp(std::move(env));
  ForkedChild child;
  child.path = program->c_str();
  child.argv = argv.data();
  child.envp = envp.data();
  if (!spec.cwd.empty()) child.cwd = spec.cwd.c_str();
  child.stdio[0] = in.read;
  child.stdio[1] = out.write;
  child.stdio[2] = err.write;
  child.leads = ForkedChild::Leads::group;
  const auto started = start_forked(child);
  if (!started) return std::unexpected(os_failure(started.error().error));
  const pid_t pid = *started;

  close_fd(in.read);
  close_fd(out.write);
  close_fd(err.write);
  auto handle = std::make_unique<ProcessMcpServerHandle>(
      pid, std::exchange(in.write, -1), std::exchange(out.read, -1), std::exchange(err.read, -1));
  if (const auto& why = handle->refused()) {
    const std::string text = fmt::format("no thread to read the server's output: {}", *why);
    (void)handle->stop();
    return std::unexpected(failed(text));
  }
  return std::unique_ptr<ExternalMcpServerHandle>(std::move(handle));
}

ExternalMcpPluginSupervisor::ExternalMcpPluginSupervisor()
    : ExternalMcpPluginSupervisor(std::make_shared<StdioExternalMcpServerBridge>()) {}

ExternalMcpPluginSupervisor::ExternalMcpPluginSupervisor(
    std::shared_ptr<ExternalMcpServerBridge> bridge)
    : bridge_(std::move(bridge)) {}

ExternalMcpPluginSupervisor::~ExternalMcpPluginSupervisor() {
  const std::lock_guard held(calls_);
  for (auto& [key, handle] : running_) (void)handle->stop();
  running_.clear();
}

Result<domain::PluginMcpStatusSet, PluginMcpError> ExternalMcpPluginSupervisor::reconcile(
    std::vector<domain::PluginMcpServerSpec> servers) {
  const std::lock_guard held(calls_);
  std::set<std::string> wanted;
  for (const auto& spec : servers) wanted.insert(spec.key);

  for (auto it = running_.begin(); it != running_.end();) {
    if (wanted.contains(it->first)) {
      ++it;
      continue;
    }
    (void)it->second->stop();  // forgotten whether the stop worked or not
    it = running_.erase(it);
  }

  domain::PluginMcpStatusSet out;
  out.statuses.reserve(servers.size());
  for (const auto& spec : servers) {
    if (const auto it = running_.find(spec.key); it != running_.end()) {
      if (!it->second->has_ended()) {
        out.statuses.push_back({spec.key, true, std::nullopt});
        continue;
      }
      (void)it->second->stop();
      running_.erase(it);
    }
    auto started = bridge_->start(spec);
    if (started) {
      running_.emplace(spec.key, std::move(*started));
      out.statuses.push_back({spec.key, true, std::nullopt});
    } else {
      out.statuses.push_back({spec.key, false, started.error().message()});
    }
  }
  return out;
}

Result<void, PluginMcpError> ExternalMcpPluginSupervisor::stop_plugin(
    const domain::PluginId& plugin) {
  const std::lock_guard held(calls_);
  const std::string prefix = "plugin:" + plugin.text() + ":";
  std::vector<std::string> keys;
  for (const auto& [key, handle] : running_)
    if (key.starts_with(prefix)) keys.push_back(key);
  for (const std::string& key : keys) {
    auto node = running_.extract(key);
    if (node.empty()) continue;
    KAVO_TRY(node.mapped()->stop());
  }
  return {};
}

}  // namespace kavo::infrastructure::plugin
