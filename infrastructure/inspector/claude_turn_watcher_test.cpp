#include "infrastructure/inspector/claude_turn_watcher.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>

#include "diag/capture.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/inspector/claude.hpp"
#include "infrastructure/inspector/claude_paths.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::infrastructure {
namespace {

using namespace std::chrono_literals;

const domain::AgentId kAgent =
    domain::AgentId::from_uuid(*Uuid::parse("00000000-0000-4000-8000-000000000002"));

// Callbacks counted and waited for.
struct Calls {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<domain::AgentId> agents;

  std::function<void(domain::AgentId)> callback() {
    return [this](domain::AgentId agent) {
      std::lock_guard lock(mutex);
      agents.push_back(agent);
      changed.notify_all();
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return agents.size();
  }
  // Waits (bounded) for the n-th callback.
  bool reach(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return agents.size() >= n; });
  }
};

// The real file system, with a count of the watch's polls.
class CountingFs final : public domain::FileSystem {
 public:
  Result<std::string, domain::FsError> read(std::string_view p) override { return fs_.read(p); }
  Result<domain::UntrustedText, domain::FsError> read_untrusted(
      const domain::UntrustedFile& f) override {
    return fs_.read_untrusted(f);
  }
  Result<void, domain::FsError> write(std::string_view p, std::string_view c) override {
    return fs_.write(p, c);
  }
  Result<bool, domain::FsError> exists(std::string_view p) override { return fs_.exists(p); }
  Result<void, domain::FsError> remove_file(std::string_view p) override {
    return fs_.remove_file(p);
  }
  Result<void, domain::FsError> create_dir_all(std::string_view p) override {
    return fs_.create_dir_all(p);
  }
  Result<std::vector<domain::DirEntry>, domain::FsError> list(std::string_view p) override {
    return fs_.list(p);
  }
  Result<void, domain::FsError> symlink(std::string_view t, std::string_view l) override {
    return fs_.symlink(t, l);
  }
  Result<void, domain::FsError> write_private(std::string_view p, std::string_view c) override {
    return fs_.write_private(p, c);
  }
  // The watcher's sign of a poll.
  std::function<void()> counter() {
    return [this] {
      std::lock_guard lock(mutex_);
      ++lists_;
      changed_.notify_all();
    };
  }
  // Waits (bounded) until `n` more polls than now have been made.
  bool wait_for_polls(std::size_t n, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock lock(mutex_);
    const std::size_t until = lists_ + n;
    return changed_.wait_for(lock, timeout, [&] { return lists_ >= until; });
  }

 private:
  LocalFileSystem fs_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t lists_ = 0;
};

void append_to(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::app) << text;
}

std::string turn(int n) {
  return fmt::format("{{\"type\":\"system\",\"subtype\":\"turn_duration\",\"durationMs\":{}}}\n",
                     n);
}

std::string detected(std::size_t from, std::size_t to) {
  return fmt::format("[turn-watcher] turn_duration detected agent={} count {}->{} -> turn_ended",
                     kAgent, from, to);
}

// The transcripts of a working folder under a temporary HOME; a new state
// of the folder is swapped in whole, so that it appears at once.
TEST(ClaudeTranscriptTurnWatcher, CallsBackOncePerRisingPoll) {
  diag::Capture capture(diag::Capture::Echo::kOff);
  testing::TempDir home;
  const std::string working = "/work/project/.kavoi/run/agent";
  const std::string dir = claude_project_dir(home.path(), working);
  auto fs = std::make_shared<CountingFs>();
  ClaudeTranscriptTurnWatcher watcher(home.path(), fs, fs->counter());
  Calls calls;
  auto handle = std::make_unique<domain::TurnWatchHandle>(
      watcher.watch(kAgent, std::nullopt, working, calls.callback()));
  ASSERT_TRUE(capture.wait_for(
      diag::Sink::kDiag, fmt::format("[turn-watcher] baseline agent={} count=0", kAgent), 20s));
  EXPECT_EQ(capture.diag_lines().front(),
            fmt::format("[turn-watcher] arm agent={} dir={} conversation=<none>", kAgent, dir));

  // The folder appears with one transcript of two turns: one callback.
  const std::string first = home / "state1";
  testing::spit(first + "/s1.jsonl",
                "{\"role\":\"user\",\"content\":\"go\"}\n" + turn(1) + turn(2));
  std::filesystem::create_directories(std::filesystem::path(dir).parent_path());
  std::filesystem::rename(first, dir);
  ASSERT_TRUE(calls.reach(1));
  EXPECT_TRUE(capture.wait_for(diag::Sink::kDiag, detected(0, 2), 0ms));

  // Two transcripts each gain a turn between two polls: one callback.
  const std::string second = home / "state2";
  testing::spit(second + "/s1.jsonl", testing::slurp(dir + "/s1.jsonl") + turn(3));
  testing::spit(second + "/s2.jsonl", turn(4));
  ASSERT_EQ(::renameat2(AT_FDCWD, second.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE), 0);
  ASSERT_TRUE(calls.reach(2));
  EXPECT_TRUE(capture.wait_for(diag::Sink::kDiag, detected(2, 4), 0ms));

  // A transcript that shrinks lowers the count silently; the next rise
  // counts from there.
  std::filesystem::remove(dir + "/s2.jsonl");
  append_to(dir + "/s1.jsonl", "not a turn\n");
  ASSERT_TRUE(fs->wait_for_polls(2));
  append_to(dir + "/s1.jsonl", turn(5));
  ASSERT_TRUE(calls.reach(3));
  EXPECT_TRUE(capture.wait_for(diag::Sink::kDiag, detected(3, 4), 0ms));
  handle.reset();
  EXPECT_EQ(calls.agents, std::vector<domain::AgentId>(3, kAgent));  // one per rising poll
}

// What an agent can plant in its transcript folder is skipped, each kind
// logged once however many polls meet it, and the poll goes on counting
// the real transcript: no link is followed (out or in), no FIFO waited
// on, no device read. A sparse transcript of 200 GiB is counted a bound
// at a time and holds back no turn of the others.
TEST(ClaudeTranscriptTurnWatcher, PollsOnPastWhatAnAgentPlants) {
  diag::Capture capture(diag::Capture::Echo::kOff);
  testing::TempDir home;
  const std::string working = "/work/project/.kavoi/run/agent";
  const std::string dir = claude_project_dir(home.path(), working);
  testing::spit(dir + "/s.jsonl", turn(1));
  testing::spit(home / "outside/secret.jsonl", turn(7) + turn(8) + turn(9));
  const std::pair<std::string, std::string> planted[] = {
      {"out.jsonl", " is a link, and no link is followed in Claude Code's transcripts"},
      {"in.jsonl", " is a link, and no link is followed in Claude Code's transcripts"},
      {"zero.jsonl", " is a link, and no link is followed in Claude Code's transcripts"},
      {"fifo.jsonl", " is a FIFO, not a regular file"},
  };
  ASSERT_EQ(::symlink((home / "outside/secret.jsonl").c_str(), (dir + "/out.jsonl").c_str()), 0);
  ASSERT_EQ(::symlink("s.jsonl", (dir + "/in.jsonl").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir + "/zero.jsonl").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir + "/fifo.jsonl").c_str(), 0600), 0);
  // Sparse: its blocks cost nothing.
  testing::spit(dir + "/huge.jsonl", turn(10));
  std::filesystem::resize_file(dir + "/huge.jsonl", std::uintmax_t{200} << 30);

  auto fs = std::make_shared<CountingFs>();
  ClaudeTranscriptTurnWatcher watcher(home.path(), fs, fs->counter());
  Calls calls;
  auto handle = std::make_unique<domain::TurnWatchHandle>(
      watcher.watch(kAgent, std::nullopt, working, calls.callback()));
  ASSERT_TRUE(capture.wait_for(
      diag::Sink::kDiag, fmt::format("[turn-watcher] baseline agent={} count=2", kAgent), 20s));
  ASSERT_TRUE(fs->wait_for_polls(3));
  append_to(dir + "/s.jsonl", turn(2));
  ASSERT_TRUE(calls.reach(1));
  EXPECT_TRUE(capture.wait_for(diag::Sink::kDiag, detected(2, 3), 0ms));
  handle.reset();

  for (const auto& [name, reason] : planted) {
    const std::string line = "[turn-watcher] transcript skipped: " + dir + "/" + name + reason;
    const auto lines = capture.diag_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
  }
  EXPECT_EQ(calls.count(), 1u);
}

// At the user's process limit the watch is left out and said so; its
// handle is dropped like any other. Tried in a child that no thread is
// allowed (as root, first become a user no other process runs as).
TEST(ClaudeTranscriptTurnWatcher, NoThreadLeftLeavesTheAgentUnwatched) {
  testing::TempDir home;
  auto fs = std::make_shared<CountingFs>();
  ClaudeTranscriptTurnWatcher watcher(home.path(), fs, fs->counter());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr uid_t kLoneId = 61734;
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(kLoneId, kLoneId, kLoneId) != 0 ||
         ::setresuid(kLoneId, kLoneId, kLoneId) != 0))
      ::_exit(2);
    diag::Capture capture(diag::Capture::Echo::kOff);
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) ::_exit(3);
    {
      const auto handle = watcher.watch(kAgent, "conv-1", "/w", [](domain::AgentId) {});
    }
    const auto lines = capture.diag_lines();
    const bool said = std::ranges::any_of(lines, [](const std::string& l) {
      return l.find(fmt::format("[turn-watcher] agent={} not watched: ", kAgent)) !=
             std::string::npos;
    });
    ::_exit(said ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

TEST(ClaudeTranscriptTurnWatcher, DroppingTheHandleFromItsCallbackStopsTheWatch) {
  diag::Capture capture(diag::Capture::Echo::kOff);
  testing::TempDir home;
  const std::string working = "/w";
  const std::string dir = claude_project_dir(home.path(), working);
  auto fs = std::make_shared<CountingFs>();
  ClaudeTranscriptTurnWatcher watcher(home.path(), fs, fs->counter());
  std::mutex mutex;
  std::condition_variable dropped_cv;
  std::unique_ptr<domain::TurnWatchHandle> handle;
  bool dropped = false;
  {
    std::lock_guard lock(mutex);
    handle = std::make_unique<domain::TurnWatchHandle>(
        watcher.watch(kAgent, "conv-1", working, [&](domain::AgentId) {
          std::unique_ptr<domain::TurnWatchHandle> mine;
          {
            std::lock_guard inner(mutex);
            mine = std::move(handle);
          }
          mine.reset();  // stops its own watch without joining itself
          std::lock_guard inner(mutex);
          dropped = true;
          dropped_cv.notify_all();
        }));
  }
  ASSERT_TRUE(capture.wait_for(
      diag::Sink::kDiag, fmt::format("[turn-watcher] baseline agent={} count=0", kAgent), 20s));
  EXPECT_EQ(capture.diag_lines().front(),
            fmt::format("[turn-watcher] arm agent={} dir={} conversation=conv-1", kAgent, dir));
  testing::spit(dir + "/s.jsonl", turn(1));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(dropped_cv.wait_for(lock, 20s, [&] { return dropped; }));
  }
  append_to(dir + "/s.jsonl", turn(2));
  // The watch polls no more.
  EXPECT_FALSE(fs->wait_for_polls(1, 3 * kTurnWatchPoll));
  EXPECT_FALSE(capture.wait_for(diag::Sink::kDiag, detected(1, 2), 0ms));
}

}  // namespace
}  // namespace kavo::infrastructure
