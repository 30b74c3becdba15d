// The agent processes of this run, kept in memory. Each entry remembers its
// process's start time from /proc, so a process that ended (or whose id a
// new process took over) is never answered, even when nobody removed it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "domain/ports/agent_processes.hpp"

namespace kavo::infrastructure {

class ProcAgentProcessRegistry final : public domain::AgentProcessRegistry {
 public:
  // A process that is already gone is not registered.
  void register_process(std::int32_t pid, domain::AgentProcess process) override;
  void remove_process(std::int32_t pid) override;
  std::optional<domain::AgentProcess> find(std::int32_t pid) override;

 private:
  struct Entry {
    domain::AgentProcess process;
    std::uint64_t start_time = 0;
  };
  std::mutex mutex_;
  std::map<std::int32_t, Entry> entries_;
};

// The start time (in clock ticks since boot) of a running process; none
// for one that has ended, a zombie included.
std::optional<std::uint64_t> process_start_time(std::int32_t pid);

}  // namespace kavo::infrastructure
