// The agent process registry answers only for processes that still run.
#include "infrastructure/agent_processes.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kavo::infrastructure {
namespace {

pid_t start_sleeper() {
  pid_t pid = 0;
  char sleep_cmd[] = "sleep";
  char seconds[] = "60";
  char* argv[] = {sleep_cmd, seconds, nullptr};
  EXPECT_EQ(::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
  return pid;
}

TEST(ProcAgentProcessRegistry, AnswersOnlyWhileTheProcessRuns) {
  ProcAgentProcessRegistry registry;
  const domain::AgentProcess agent{domain::ProjectId::new_random(), "agent-a"};

  const pid_t reaped = start_sleeper();
  registry.register_process(reaped, agent);
  EXPECT_EQ(registry.find(reaped), agent);
  EXPECT_EQ(registry.find(::getpid()), std::nullopt) << "never registered";
  ::kill(reaped, SIGKILL);
  ASSERT_EQ(::waitpid(reaped, nullptr, 0), reaped);
  EXPECT_EQ(registry.find(reaped), std::nullopt);

  // Ended but not yet reaped: a zombie is no agent.
  const pid_t zombie = start_sleeper();
  registry.register_process(zombie, agent);
  ::kill(zombie, SIGKILL);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, zombie, &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(registry.find(zombie), std::nullopt);
  ASSERT_EQ(::waitpid(zombie, nullptr, 0), zombie);

  // Removed explicitly.
  const pid_t removed = start_sleeper();
  registry.register_process(removed, agent);
  registry.remove_process(removed);
  EXPECT_EQ(registry.find(removed), std::nullopt);
  ::kill(removed, SIGKILL);
  ASSERT_EQ(::waitpid(removed, nullptr, 0), removed);

  // A pid that is gone is not registered at all.
  registry.register_process(removed, agent);
  EXPECT_EQ(registry.find(removed), std::nullopt);
}

TEST(ProcessStartTime, ReadsThisProcess) {
  EXPECT_TRUE(process_start_time(::getpid()));
  EXPECT_FALSE(process_start_time(0));
  EXPECT_FALSE(process_start_time(-1));
}

}  // namespace
}  // namespace kavo::infrastructure
