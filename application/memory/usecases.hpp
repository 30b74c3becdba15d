// A project's memory notes as the memory panel reaches them: thin steps
// over the memory store and the recall. The writers publish their event
// once the store has succeeded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "application/error.hpp"
#include "domain/memory/memory.hpp"
#include "domain/project.hpp"

namespace kavo::domain {
class EventBus;
class MemoryRecall;
class MemoryStore;
}  // namespace kavo::domain

namespace kavo::application {

struct CreateMemoryInput {
  domain::ProjectPath root;
  std::string name;
  std::string description;
  std::string content;
  domain::MemoryType type = domain::MemoryType::User;
};

struct UpdateMemoryInput {
  domain::ProjectPath root;
  domain::MemorySlug slug;
  std::string description;
  std::string content;
  domain::MemoryType type = domain::MemoryType::User;
};

struct MemorySlugInput {
  domain::ProjectPath root;
  domain::MemorySlug slug;
};

struct RecallMemoryInput {
  domain::ProjectPath root;
  std::string text;
  std::uint64_t token_budget = 0;
};

struct CreateMemoryPorts {
  std::shared_ptr<domain::MemoryStore> store;
  std::shared_ptr<domain::EventBus> events;
};

class CreateMemory {
 public:
  explicit CreateMemory(CreateMemoryPorts ports) : ports_(std::move(ports)) {}
  // The name is the slug, unchanged; an existing note of that slug is
  // replaced.
  AppResult<domain::Memory> execute(const CreateMemoryInput& input);

 private:
  CreateMemoryPorts ports_;
};

struct UpdateMemoryPorts {
  std::shared_ptr<domain::MemoryStore> store;
  std::shared_ptr<domain::EventBus> events;
};

class UpdateMemory {
 public:
  explicit UpdateMemory(UpdateMemoryPorts ports) : ports_(std::move(ports)) {}
  // Creates the note when the slug has none.
  AppResult<domain::Memory> execute(const UpdateMemoryInput& input);

 private:
  UpdateMemoryPorts ports_;
};

struct DeleteMemoryPorts {
  std::shared_ptr<domain::MemoryStore> store;
  std::shared_ptr<domain::EventBus> events;
};

class DeleteMemory {
 public:
  explicit DeleteMemory(DeleteMemoryPorts ports) : ports_(std::move(ports)) {}
  AppResult<void> execute(const MemorySlugInput& input);

 private:
  DeleteMemoryPorts ports_;
};

struct ListMemoriesPorts {
  std::shared_ptr<domain::MemoryStore> store;
};

class ListMemories {
 public:
  explicit ListMemories(ListMemoriesPorts ports) : ports_(std::move(ports)) {}
  AppResult<std::vector<domain::Memory>> execute(const domain::ProjectPath& root);

 private:
  ListMemoriesPorts ports_;
};

struct GetMemoryPorts {
  std::shared_ptr<domain::MemoryStore> store;
};

class GetMemory {
 public:
  explicit GetMemory(GetMemoryPorts ports) : ports_(std::move(ports)) {}
  AppResult<domain::Memory> execute(const MemorySlugInput& input);

 private:
  GetMemoryPorts ports_;
};

struct ReadMemoryIndexPorts {
  std::shared_ptr<domain::MemoryStore> store;
};

class ReadMemoryIndex {
 public:
  explicit ReadMemoryIndex(ReadMemoryIndexPorts ports) : ports_(std::move(ports)) {}
  // The index's entries in its order, each with its note's type; an entry
  // whose note does not load keeps the type the index reads.
  AppResult<std::vector<domain::MemoryIndexEntry>> execute(const domain::ProjectPath& root);

 private:
  ReadMemoryIndexPorts ports_;
};

struct ResolveMemoryLinksPorts {
  std::shared_ptr<domain::MemoryStore> store;
};

class ResolveMemoryLinks {
 public:
  explicit ResolveMemoryLinks(ResolveMemoryLinksPorts ports) : ports_(std::move(ports)) {}
  // The note's links, in body order, to notes the index lists.
  AppResult<std::vector<domain::MemorySlug>> execute(const MemorySlugInput& input);

 private:
  ResolveMemoryLinksPorts ports_;
};

struct RecallMemoryPorts {
  std::shared_ptr<domain::MemoryRecall> recall;
};

class RecallMemory {
 public:
  explicit RecallMemory(RecallMemoryPorts ports) : ports_(std::move(ports)) {}
  AppResult<std::vector<domain::MemoryIndexEntry>> execute(const RecallMemoryInput& input);

 private:
  RecallMemoryPorts ports_;
};

}  // namespace kavo::application
