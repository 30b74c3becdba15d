// The side records of an ask, which never decide its outcome: the ask and
// its answer as conversation turns (with the hand-off summary folded
// forward), and the memory notes an answer asks to have written.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "application/error.hpp"
#include "domain/project.hpp"
#include "domain/work/conversation_log.hpp"

namespace kavo::domain {
class ConversationLog;
class EventBus;
class HandoffStore;
class HandoffSummarizer;
class MemoryStore;
struct Memory;
}  // namespace kavo::domain

namespace kavo::application {

// Appends a turn to its conversation's log, then folds it into the
// conversation's hand-off (bounded to 4096 characters).
class RecordTurn {
 public:
  RecordTurn(std::shared_ptr<domain::ConversationLog> log,
             std::shared_ptr<domain::HandoffStore> handoffs,
             std::shared_ptr<domain::HandoffSummarizer> summarizer)
      : log_(std::move(log)), handoffs_(std::move(handoffs)), summarizer_(std::move(summarizer)) {}

  AppResult<void> record(const domain::ConversationTurn& turn);

 private:
  std::shared_ptr<domain::ConversationLog> log_;
  std::shared_ptr<domain::HandoffStore> handoffs_;
  std::shared_ptr<domain::HandoffSummarizer> summarizer_;
};

struct MemoryHarvestOutcome {
  std::size_t found = 0;
  std::vector<std::string> saved;
  std::size_t skipped = 0;
  std::vector<std::string> errors;

  friend bool operator==(const MemoryHarvestOutcome&, const MemoryHarvestOutcome&) = default;
};

// Saves the memory directives of a reply as notes; each refused block or
// note is an error of its own and the others go on.
class HarvestMemoryFromTurn {
 public:
  HarvestMemoryFromTurn(std::shared_ptr<domain::MemoryStore> memory,
                        std::shared_ptr<domain::EventBus> events)
      : memory_(std::move(memory)), events_(std::move(events)) {}

  MemoryHarvestOutcome harvest(const domain::ProjectPath& root, std::string_view text);
  // Saves one note and publishes memorySaved; the error's text otherwise.
  Result<void, std::string> persist(const domain::ProjectPath& root, const domain::Memory& note);

 private:
  std::shared_ptr<domain::MemoryStore> memory_;
  std::shared_ptr<domain::EventBus> events_;
};

}  // namespace kavo::application
