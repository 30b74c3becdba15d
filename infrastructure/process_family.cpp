#include "infrastructure/process_family.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace kavo::infrastructure {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPoll{10};
// How long a KILL is given to land before its target is left as it is.
constexpr std::chrono::milliseconds kKillLanding{200};

struct ProcStat {
  pid_t pid = 0;
  char state = '?';
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
  // In clock ticks since the boot: with the pid, one process for good.
  unsigned long long start_time = 0;
};

std::optional<pid_t> number(std::string_view text) {
  pid_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

// /proc/<pid>/stat: the fields after the command name, which may hold
// blanks and parentheses and so ends at the last ")".
std::optional<ProcStat> read_stat(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[1024];
  const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  const std::string_view text(buffer, static_cast<std::size_t>(got));
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos || close + 2 >= text.size()) return std::nullopt;
  ProcStat out;
  out.pid = pid;
  out.state = text[close + 2];
  // The fields from the parent (4th) to the start time (22nd).
  long long fields[19] = {};
  const char* p = text.data() + close + 3;
  const char* end = text.data() + text.size();
  for (long long& field : fields) {
    while (p < end && *p == ' ') ++p;
    const auto [next, ec] = std::from_chars(p, end, field);
    if (ec != std::errc()) return std::nullopt;
    p = next;
  }
  out.parent = static_cast<pid_t>(fields[0]);
  out.group = static_cast<pid_t>(fields[1]);
  out.session = static_cast<pid_t>(fields[2]);
  out.start_time = static_cast<unsigned long long>(fields[18]);
  return out;
}

std::vector<ProcStat> all_processes() {
  std::vector<ProcStat> out;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return out;
  while (const dirent* entry = ::readdir(dir)) {
    const auto pid = number(entry->d_name);
    if (!pid) continue;
    if (auto stat = read_stat(*pid)) out.push_back(*stat);
  }
  ::closedir(dir);
  return out;
}

bool holds_any(pid_t pid, std::span<const HeldFile> held) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/fd", static_cast<int>(pid));
  DIR* dir = ::opendir(path);
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0) continue;
    const HeldFile file{st.st_dev, st.st_ino};
    if (std::find(held.begin(), held.end(), file) != held.end()) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// The threads /proc/<pid>/status counts; 0 when it cannot be read.
int thread_count(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[4096];
  const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (got <= 0) return 0;
  const std::string_view text(buffer, static_cast<std::size_t>(got));
  const std::size_t at = text.find("\nThreads:");
  if (at == std::string_view::npos) return 0;
  const char* p = text.data() + at + 9;
  const char* end = text.data() + text.size();
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  int count = 0;
  std::from_chars(p, end, count);
  return count;
}

// A zombie whose other threads still exit holds its files (a listening
// socket too) until the last of them is gone.
bool ended(pid_t pid) {
  const auto stat = read_stat(pid);
  if (!stat || stat->state == 'X') return true;
  return stat->state == 'Z' && thread_count(pid) <= 1;
}

// The session leaders we start and reap ourselves, by pid and start time.
struct OwnChildren {
  // Shared by the starts, taken whole by a sweep.
  std::shared_mutex starts;
  std::mutex mutex;
  std::unordered_map<pid_t, unsigned long long> kept;
};

OwnChildren& own_children() {
  static auto* children = new OwnChildren;
  return *children;
}

}  // namespace

OwnChildStart::OwnChildStart() { own_children().starts.lock_shared(); }

OwnChildStart::~OwnChildStart() { own_children().starts.unlock_shared(); }

void OwnChildStart::keep(pid_t pid) {
  const auto stat = read_stat(pid);
  if (!stat) return;
  OwnChildren& children = own_children();
  std::lock_guard lock(children.mutex);
  children.kept[pid] = stat->start_time;
}

namespace {

// Whether the process is a session leader we started and reap ourselves;
// a kept number that is gone or another's now is forgotten.
bool kept_child(const ProcStat& p) {
  OwnChildren& children = own_children();
  std::lock_guard lock(children.mutex);
  const auto it = children.kept.find(p.pid);
  if (it == children.kept.end()) return false;
  if (it->second == p.start_time) return true;
  children.kept.erase(it);
  return false;
}

void forget_gone_children(const std::vector<ProcStat>& processes) {
  OwnChildren& children = own_children();
  std::lock_guard lock(children.mutex);
  std::erase_if(children.kept, [&](const auto& entry) {
    return std::none_of(processes.begin(), processes.end(),
                        [&](const ProcStat& p) { return p.pid == entry.first; });
  });
}

}  // namespace

void adopt_orphans() {
  static std::once_flag once;
  std::call_once(once, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); });
}

std::size_t reap_adopted_orphans() {
  const pid_t self = ::getpid();
  const pid_t our_group = ::getpgrp();
  const pid_t our_session = ::getsid(0);
  // No start under way: each child that leads a session is kept by now.
  std::unique_lock starts(own_children().starts);
  const std::vector<ProcStat> processes = all_processes();
  forget_gone_children(processes);
  std::size_t reaped = 0;
  for (const ProcStat& p : processes) {
    if (p.parent != self || p.state != 'Z') continue;
    const bool foreign_session = p.session != our_session && p.session != p.pid;
    const bool foreign_group = p.group != our_group && p.group != p.pid;
    const bool own_session = p.session == p.pid && p.session != our_session;
    if (!foreign_session && !foreign_group && !(own_session && !kept_child(p))) continue;
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(p.pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (got == p.pid) ++reaped;
  }
  return reaped;
}

OrphanReaper::OrphanReaper(std::chrono::milliseconds period)
    : thread_([this, period] {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, period, [this] { return stopping_; })) {
          lock.unlock();
          reap_adopted_orphans();
          lock.lock();
        }
      }) {}

OrphanReaper::~OrphanReaper() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

HeldFile held_file(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return {};
  return HeldFile{st.st_dev, st.st_ino};
}

std::vector<pid_t> family_of(pid_t leader, bool leader_reaped, std::span<const HeldFile> held) {
  const pid_t self = ::getpid();
  const std::vector<ProcStat> processes = all_processes();
  // A reaped leader's number belongs to a stranger once it runs again.
  const bool group_is_ours =
      !leader_reaped || std::none_of(processes.begin(), processes.end(),
                                     [&](const ProcStat& p) { return p.pid == leader; });
  std::unordered_map<pid_t, std::vector<pid_t>> children;
  std::vector<pid_t> seeds;
  for (const ProcStat& p : processes) {
    children[p.parent].push_back(p.pid);
    if (p.pid == leader || p.pid == self) continue;
    if (group_is_ours && (p.group == leader || p.session == leader)) seeds.push_back(p.pid);
  }
  if (!leader_reaped) seeds.push_back(leader);
  if (std::any_of(held.begin(), held.end(), [](const HeldFile& f) { return f.inode != 0; })) {
    for (pid_t child : children[self])
      if (child != leader && holds_any(child, held)) seeds.push_back(child);
  }
  std::vector<pid_t> family;
  std::vector<pid_t> queue = std::move(seeds);
  while (!queue.empty()) {
    const pid_t pid = queue.back();
    queue.pop_back();
    if (pid == self || std::find(family.begin(), family.end(), pid) != family.end()) continue;
    family.push_back(pid);
    if (auto it = children.find(pid); it != children.end())
      queue.insert(queue.end(), it->second.begin(), it->second.end());
  }
  std::erase(family, leader);
  return family;
}

void signal_family(std::span<const pid_t> family, int signal) {
  for (pid_t pid : family) {
    ::kill(pid, signal);
    // Its group too, when it leads one: what it forks meanwhile.
    ::kill(-pid, signal);
  }
}

bool family_ended(std::span<const pid_t> family) {
  return std::all_of(family.begin(), family.end(), ended);
}

void reap_family(std::span<const pid_t> family) {
  for (pid_t pid : family) {
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) < 0 && errno == EINTR) {
    }
  }
}

void settle_family(std::span<const pid_t> family) {
  if (family.empty()) return;
  if (!family_ended(family)) {
    signal_family(family, SIGKILL);
    const auto until = Clock::now() + kKillLanding;
    while (!family_ended(family) && Clock::now() < until) std::this_thread::sleep_for(kPoll);
  }
  reap_family(family);
}

void end_family(std::span<const pid_t> family, std::chrono::milliseconds grace) {
  if (family.empty()) return;
  signal_family(family, SIGTERM);
  const auto until = Clock::now() + grace;
  while (!family_ended(family) && Clock::now() < until) std::this_thread::sleep_for(kPoll);
  settle_family(family);
}

}  // namespace kavo::infrastructure
