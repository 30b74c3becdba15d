// A model server probe that answers a script, for the local model server tests.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

#include "domain/model_server.hpp"
#include "domain/ports/model_server_probe.hpp"

namespace kavo::application::testing {

// Answers from `script` first, then `otherwise`.
class ScriptedProbe final : public domain::ModelServerProbe {
 public:
  domain::ModelServerReadiness probe(const domain::ModelServerEndpoint&) override {
    {
      std::lock_guard lock(mutex_);
      ++probes;
    }
    if (before) before();
    std::lock_guard lock(mutex_);
    if (script.empty()) return otherwise;
    const auto next = script.front();
    script.pop_front();
    return next;
  }
  std::deque<domain::ModelServerReadiness> script;
  domain::ModelServerReadiness otherwise = domain::ModelServerReadiness::NotReady;
  // Runs at each probe, after counting it.
  std::function<void()> before;
  std::atomic<int> probes = 0;

 private:
  std::mutex mutex_;
};

}  // namespace kavo::application::testing
