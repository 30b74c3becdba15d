#include "infrastructure/process_family.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "infrastructure/testing.hpp"

namespace kavo::infrastructure {
namespace {

using namespace std::chrono_literals;

// The state letter and parent in /proc/<pid>/stat; '-' when gone.
std::pair<char, pid_t> state_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 4 >= text.size()) return {'-', 0};
  return {text[close + 2], static_cast<pid_t>(std::stol(text.substr(close + 4)))};
}

bool becomes_our_zombie(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (state_of(pid) == std::pair<char, pid_t>{'Z', ::getpid()}) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

enum class Shape {
  kOrphanOfAnotherSession,  // its parent led a session of its own
  kOrphanOfAnotherGroup,    // its parent led a group of its own, in our session
  kOrphanOfOurGroup,        // its parent stayed in our group and session
  kChildInOurGroup,
  kChildLeadingAGroup,
  kChildLeadingASession,   // started as a terminal's program is, kept as ours
  kOrphanLeadingASession,  // a daemon: it made a session of its own
};

// A process of the given shape that has ended and is our zombie.
pid_t ended_process(Shape shape) {
  int report[2];
  if (::pipe(report) != 0) return -1;
  std::optional<OwnChildStart> start;
  if (shape == Shape::kChildLeadingASession) start.emplace();
  const pid_t child = ::fork();
  if (child == 0) {
    switch (shape) {
      case Shape::kChildInOurGroup: ::_exit(0);
      case Shape::kChildLeadingAGroup: ::setpgid(0, 0); ::_exit(0);
      case Shape::kChildLeadingASession: ::setsid(); ::_exit(0);
      case Shape::kOrphanOfAnotherSession: ::setsid(); break;
      case Shape::kOrphanLeadingASession: break;
      case Shape::kOrphanOfAnotherGroup: ::setpgid(0, 0); break;
      case Shape::kOrphanOfOurGroup: break;
    }
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      if (shape == Shape::kOrphanLeadingASession) ::setsid();
      ::_exit(0);
    }
    [[maybe_unused]] auto n = ::write(report[1], &grandchild, sizeof grandchild);
    ::_exit(0);
  }
  if (start) start->keep(child);
  ::close(report[1]);
  pid_t out = child;
  const bool orphan = shape == Shape::kOrphanOfAnotherSession ||
                      shape == Shape::kOrphanOfAnotherGroup || shape == Shape::kOrphanOfOurGroup ||
                      shape == Shape::kOrphanLeadingASession;
  if (orphan) {
    if (::read(report[0], &out, sizeof out) != sizeof out) out = -1;
    ::waitpid(child, nullptr, 0);
  }
  ::close(report[0]);
  return becomes_our_zombie(out) ? out : -1;
}

TEST(AdoptedOrphans, OnlyThoseNoPartOfUsCanBeWaitingForAreReaped) {
  adopt_orphans();
  const struct {
    const char* name;
    Shape shape;
    bool reaped;
  } cases[] = {
      {"an orphan of another session", Shape::kOrphanOfAnotherSession, true},
      {"an orphan of another group", Shape::kOrphanOfAnotherGroup, true},
      // Looks like a child we started; left to whoever ends its family.
      {"an orphan of our own group", Shape::kOrphanOfOurGroup, false},
      {"our child in our group", Shape::kChildInOurGroup, false},
      {"our child leading a group", Shape::kChildLeadingAGroup, false},
      {"our child leading a session", Shape::kChildLeadingASession, false},
      {"an orphan leading a session of its own", Shape::kOrphanLeadingASession, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t pid = ended_process(c.shape);
    ASSERT_GT(pid, 0);
    reap_adopted_orphans();
    EXPECT_EQ(state_of(pid).first == '-', c.reaped);
    if (!c.reaped) {
      EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), pid);
    }
  }
}

TEST(AdoptedOrphans, TheReaperCollectsThemWhileItRuns) {
  adopt_orphans();
  // An orphan an earlier test of this process left (a killed group's
  // grandchild) is collected first: the reaper would take it too, and it
  // is not what is counted here.
  reap_adopted_orphans();
  const auto before = testing::own_children();
  {
    OrphanReaper reaper(20ms);
    for (Shape shape : {Shape::kOrphanOfAnotherSession, Shape::kOrphanOfAnotherGroup}) {
      int report[2];
      ASSERT_EQ(::pipe(report), 0);
      const pid_t child = ::fork();
      if (child == 0) {
        shape == Shape::kOrphanOfAnotherSession ? (void)::setsid() : (void)::setpgid(0, 0);
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
          ::usleep(100'000);
          ::_exit(0);
        }
        [[maybe_unused]] auto n = ::write(report[1], &grandchild, sizeof grandchild);
        ::_exit(0);
      }
      ::close(report[1]);
      pid_t grandchild = -1;
      ASSERT_EQ(::read(report[0], &grandchild, sizeof grandchild),
                static_cast<ssize_t>(sizeof grandchild));
      ::close(report[0]);
      ::waitpid(child, nullptr, 0);
      EXPECT_TRUE(testing::process_gone(grandchild));
    }
  }
  // None of ours is left beside those from before; one of those may have
  // ended meanwhile (a holder an earlier test let linger).
  for (const pid_t left : testing::own_children())
    EXPECT_NE(std::find(before.begin(), before.end(), left), before.end()) << left;
}

}  // namespace
}  // namespace kavo::infrastructure
