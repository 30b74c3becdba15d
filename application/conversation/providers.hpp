// Project-scoped providers: each takes a project's root folder and gives
// that project's store, or nothing. The composition root's providers build
// a new one over the folder on every call.
#pragma once

#include <memory>
#include <string_view>

namespace kavo::domain {
class ConversationArchive;
class ConversationLog;
class HandoffStore;
}  // namespace kavo::domain

namespace kavo::application {

class HandoffProvider {
 public:
  virtual ~HandoffProvider() = default;
  virtual std::shared_ptr<domain::HandoffStore> handoff_store_for(std::string_view root) = 0;
};

class ConversationLogProvider {
 public:
  virtual ~ConversationLogProvider() = default;
  virtual std::shared_ptr<domain::ConversationLog> conversation_log_for(std::string_view root) = 0;
};

class ConversationArchiveProvider {
 public:
  virtual ~ConversationArchiveProvider() = default;
  virtual std::shared_ptr<domain::ConversationArchive> conversation_archive_for(
      std::string_view root) = 0;
};

}  // namespace kavo::application
