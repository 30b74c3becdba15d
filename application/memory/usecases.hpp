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

class CreateMemory {
 public:
  CreateMemory(std::shared_ptr<domain::MemoryStore> store, std::shared_ptr<domain::EventBus> events)
      : store_(std::move(store)), events_(std::move(events)) {}
  // The name is the slug, unchanged; an existing note of that slug is
  // replaced.
  AppResult<domain::Memory> execute(const CreateMemoryInput& input);

 private:
  std::shared_ptr<domain::MemoryStore> store_;
  std::shared_ptr<domain::EventBus> events_;
};

class UpdateMemory {
 public:
  UpdateMemory(std::shared_ptr<domain::MemoryStore> store, std::shared_ptr<domain::EventBus> events)
      : store_(std::move(store)), events_(std::move(events)) {}
  // Creates the note when the slug has none.
  AppResult<domain::Memory> execute(const UpdateMemoryInput& input);

 private:
  std::shared_ptr<domain::MemoryStore> store_;
  std::shared_ptr<domain::EventBus> events_;
};

class DeleteMemory {
 public:
  DeleteMemory(std::shared_ptr<domain::MemoryStore> store, std::shared_ptr<domain::EventBus> events)
      : store_(std::move(store)), events_(std::move(events)) {}
  AppResult<void> execute(const MemorySlugInput& input);

 private:
  std::shared_ptr<domain::MemoryStore> store_;
  std::shared_ptr<domain::EventBus> events_;
};

class ListMemories {
 public:
  explicit ListMemories(std::shared_ptr<domain::MemoryStore> store) : store_(std::move(store)) {}
  AppResult<std::vector<domain::Memory>> execute(const domain::ProjectPath& root);

 private:
  std::shared_ptr<domain::MemoryStore> store_;
};

class GetMemory {
 public:
  explicit GetMemory(std::shared_ptr<domain::MemoryStore> store) : store_(std::move(store)) {}
  AppResult<domain::Memory> execute(const MemorySlugInput& input);

 private:
  std::shared_ptr<domain::MemoryStore> store_;
};

class ReadMemoryIndex {
 public:
  explicit ReadMemoryIndex(std::shared_ptr<domain::MemoryStore> store) : store_(std::move(store)) {}
  AppResult<std::vector<domain::MemoryIndexEntry>> execute(const domain::ProjectPath& root);

 private:
  std::shared_ptr<domain::MemoryStore> store_;
};

class ResolveMemoryLinks {
 public:
  explicit ResolveMemoryLinks(std::shared_ptr<domain::MemoryStore> store)
      : store_(std::move(store)) {}
  // The note's links, in body order, to notes the index lists.
  AppResult<std::vector<domain::MemorySlug>> execute(const MemorySlugInput& input);

 private:
  std::shared_ptr<domain::MemoryStore> store_;
};

class RecallMemory {
 public:
  explicit RecallMemory(std::shared_ptr<domain::MemoryRecall> recall)
      : recall_(std::move(recall)) {}
  AppResult<std::vector<domain::MemoryIndexEntry>> execute(const RecallMemoryInput& input);

 private:
  std::shared_ptr<domain::MemoryRecall> recall_;
};

}  // namespace kavo::application
