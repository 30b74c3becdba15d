// The service's own state behind its short mutexes. Internal to the
// orchestrator's sources.
#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <unordered_map>
#include <utility>
#include <vector>

#include "application/orchestrator/service.hpp"
#include "domain/work/conversation.hpp"

namespace kavo::application {

struct OrchestratorService::WaitEdgeGuard::Waits {
  // Lock order: graph_mutex before active_mutex.
  std::mutex graph_mutex;
  domain::WaitForGraph graph;
  std::mutex active_mutex;
  // One pair for each ask that holds it, so equal asks count.
  std::vector<std::pair<domain::AgentId, domain::AgentId>> active;
};

struct OrchestratorService::Shared {
  WaitEdgeGuard::Waits waits;

  std::mutex locks_mutex;
  std::unordered_map<domain::AgentId, std::shared_ptr<TurnLock>> ask_locks;

  // The asks in progress, so that `shutdown` can cancel them and wait for
  // their end.
  std::mutex asks_mutex;
  std::condition_variable asks_done;
  bool shut_down = false;
  std::uint64_t next_ask = 0;
  std::unordered_map<std::uint64_t, std::stop_source> asks;
};

}  // namespace kavo::application
