// An input mediator for use-case tests. Safe from several threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "domain/ports/input_mediator.hpp"
#include "domain/work/input.hpp"
#include "domain/work/mailbox.hpp"

namespace kavo::application::testing {

// Records preempts and answers the busy states the test sets; everything
// else does nothing.
class FakeInputMediator final : public domain::InputMediator {
 public:
  std::unique_ptr<domain::ReplyWaiter> enqueue(const domain::RuntimeAgentKey&,
                                               domain::Ticket) override;
  std::unique_ptr<domain::ReplyWaiter> enqueue_silent(const domain::RuntimeAgentKey&,
                                                      domain::Ticket) override;
  void bind_handle(const domain::RuntimeAgentKey&, domain::SessionId) override {}
  void bind_handle_with_submit(const domain::RuntimeAgentKey&, domain::SessionId,
                               const domain::SubmitConfig&) override {}
  bool delivers_turn(const domain::RuntimeAgentKey&) override { return false; }
  void mark_starting(const domain::RuntimeAgentKey&) override {}
  void release_cold_start(const domain::RuntimeAgentKey&) override {}
  void set_front_attached(const domain::RuntimeAgentKey&, bool) override {}
  bool preempt(const domain::RuntimeAgentKey& key) override;
  void mark_idle(const domain::RuntimeAgentKey&) override {}
  void turn_ended(const domain::RuntimeAgentKey&) override {}
  void mark_alive(const domain::RuntimeAgentKey&) override {}
  void set_stall_threshold(const domain::RuntimeAgentKey&, std::optional<std::uint32_t>) override {}
  domain::AgentBusyState busy_state(const domain::RuntimeAgentKey& key) override;

  void set_busy(const domain::RuntimeAgentKey& key, domain::AgentBusy busy);
  std::vector<domain::RuntimeAgentKey> preempted() const;

 private:
  mutable std::mutex mutex_;
  std::vector<domain::RuntimeAgentKey> preempted_;
  std::map<domain::RuntimeAgentKey, domain::AgentBusy> busy_;
};

}  // namespace kavo::application::testing
