// Agent processes held in memory. Safe from several threads.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "domain/ports/agent_processes.hpp"

namespace kavo::application::testing {

class FakeProcessRegistry final : public domain::AgentProcessRegistry {
 public:
  void register_process(std::int32_t pid, domain::AgentProcess process) override;
  void remove_process(std::int32_t pid) override;
  std::optional<domain::AgentProcess> find(std::int32_t pid) override;

 private:
  std::mutex mutex_;
  std::map<std::int32_t, domain::AgentProcess> processes_;
};

}  // namespace kavo::application::testing
