// Hands out one given conversation log (or nothing) for every root.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "application/conversation/providers.hpp"

namespace kavo::application::testing {

class FakeConversationLogProvider final : public ConversationLogProvider {
 public:
  explicit FakeConversationLogProvider(std::shared_ptr<domain::ConversationLog> log)
      : log_(std::move(log)) {}
  std::shared_ptr<domain::ConversationLog> conversation_log_for(std::string_view) override {
    ++calls;
    return log_;
  }
  int calls = 0;

 private:
  std::shared_ptr<domain::ConversationLog> log_;
};

}  // namespace kavo::application::testing
