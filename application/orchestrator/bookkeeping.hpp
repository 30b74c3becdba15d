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

struct RecordTurnPorts {
  std::shared_ptr<domain::ConversationLog> log;
  std::shared_ptr<domain::HandoffStore> handoffs;
  std::shared_ptr<domain::HandoffSummarizer> summarizer;
};

// Appends a turn to its conversation's log, then folds it into the
// conversation's hand-off (bounded to 4096 characters).
class RecordTurn {
 public:
  explicit RecordTurn(RecordTurnPorts ports) : ports_(std::move(ports)) {}

  AppResult<void> record(const domain::ConversationTurn& turn);

 private:
  RecordTurnPorts ports_;
};

struct MemoryHarvestOutcome {
  std::size_t found = 0;
  std::vector<std::string> saved;
  std::size_t skipped = 0;
  std::vector<std::string> errors;

  friend bool operator==(const MemoryHarvestOutcome&, const MemoryHarvestOutcome&) = default;
};

struct HarvestMemoryFromTurnPorts {
  std::shared_ptr<domain::MemoryStore> memory;
  std::shared_ptr<domain::EventBus> events;
};

// Saves the memory directives of a reply as notes; each refused block or
// note is an error of its own and the others go on.
class HarvestMemoryFromTurn {
 public:
  explicit HarvestMemoryFromTurn(HarvestMemoryFromTurnPorts ports) : ports_(std::move(ports)) {}

  MemoryHarvestOutcome harvest(const domain::ProjectPath& root, std::string_view text);
  // Saves one note and publishes memorySaved; the error's text otherwise.
  Result<void, std::string> persist(const domain::ProjectPath& root, const domain::Memory& note);

 private:
  HarvestMemoryFromTurnPorts ports_;
};

}  // namespace kavo::application
