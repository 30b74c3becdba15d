// Hands out one given conversation archive (or nothing) for every root.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "application/conversation/providers.hpp"

namespace kavo::application::testing {

class FakeArchiveProvider final : public ConversationArchiveProvider {
 public:
  explicit FakeArchiveProvider(std::shared_ptr<domain::ConversationArchive> archive)
      : archive_(std::move(archive)) {}
  std::shared_ptr<domain::ConversationArchive> conversation_archive_for(std::string_view) override {
    return archive_;
  }

 private:
  std::shared_ptr<domain::ConversationArchive> archive_;
};

}  // namespace kavo::application::testing
