// What the orchestrator command tests share: a project in a temporary
// folder over the real file and context stores, a memory store in memory
// (notes keyed by slug, index in save order), and a file guard that records
// how its leases overlap.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "application/testing/fake_agent_context_store.hpp"
#include "application/testing/project_at.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/memory/index.hpp"
#include "domain/memory/memory.hpp"
#include "domain/ports/memory_store.hpp"
#include "infrastructure/fileguard/rw_file_guard.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/store/context.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::application::orchestrator_testing {

class MemoryNotes final : public domain::MemoryStore {
 public:
  Result<std::vector<domain::Memory>, domain::MemoryError> list(
      const domain::ProjectPath&) override {
    std::lock_guard lock(mutex_);
    std::vector<domain::Memory> out;
    for (const auto& slug : order_) out.push_back(notes_.at(slug));
    return out;
  }
  Result<domain::Memory, domain::MemoryError> get(const domain::ProjectPath&,
                                                  const domain::MemorySlug& slug) override {
    std::lock_guard lock(mutex_);
    if (fail) return std::unexpected(*fail);
    auto it = notes_.find(slug.text());
    if (it == notes_.end()) return std::unexpected(domain::MemoryError::NotFound{});
    return it->second;
  }
  Result<void, domain::MemoryError> save(const domain::ProjectPath&,
                                         const domain::Memory& memory) override {
    std::lock_guard lock(mutex_);
    if (fail) return std::unexpected(*fail);
    const std::string& slug = memory.frontmatter.name.text();
    if (!notes_.contains(slug)) order_.push_back(slug);
    notes_.insert_or_assign(slug, memory);
    return {};
  }
  Result<void, domain::MemoryError> delete_(const domain::ProjectPath&,
                                            const domain::MemorySlug&) override {
    return {};
  }
  Result<domain::MemoryIndex, domain::MemoryError> read_index(const domain::ProjectPath&) override {
    std::lock_guard lock(mutex_);
    if (fail) return std::unexpected(*fail);
    std::vector<domain::MemoryIndexEntry> out;
    for (const auto& slug : order_) out.push_back(notes_.at(slug).index_entry());
    return domain::MemoryIndex::of(out);
  }
  Result<std::vector<domain::MemoryLink>, domain::MemoryError> resolve_links(
      const domain::ProjectPath&, const domain::MemorySlug&) override {
    return std::vector<domain::MemoryLink>{};
  }

  std::optional<domain::Memory> note(const std::string& slug) {
    std::lock_guard lock(mutex_);
    auto it = notes_.find(slug);
    return it == notes_.end() ? std::nullopt : std::optional(it->second);
  }

  std::optional<domain::MemoryError> fail;

 private:
  std::mutex mutex_;
  std::map<std::string, domain::Memory> notes_;
  std::vector<std::string> order_;
};

// Wraps the real guard and checks, at every grant, that no writer shares
// its key with anybody; counts the leases held.
class RecordingGuard final : public domain::FileGuard {
 public:
  domain::ReadLease acquire_read(std::optional<domain::AgentId> holder,
                                 domain::GuardKey key) override {
    auto inner = std::make_unique<domain::ReadLease>(inner_.acquire_read(holder, key));
    return domain::ReadLease(
        std::make_unique<Token<domain::ReadLease>>(*this, std::move(inner), std::move(key), false));
  }
  domain::WriteLease acquire_write(std::optional<domain::AgentId> holder,
                                   domain::GuardKey key) override {
    auto inner = std::make_unique<domain::WriteLease>(inner_.acquire_write(holder, key));
    return domain::WriteLease(
        std::make_unique<Token<domain::WriteLease>>(*this, std::move(inner), std::move(key), true));
  }

  int held() {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& [key, c] : counts_) n += c.readers + c.writers;
    return n;
  }
  int overlaps() const { return overlaps_; }
  int grants() const { return grants_; }
  std::vector<std::pair<domain::GuardKey, bool>> granted() {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  struct Count {
    int readers = 0;
    int writers = 0;
  };
  template <class Lease>
  class Token final : public domain::LeaseToken {
   public:
    Token(RecordingGuard& guard, std::unique_ptr<Lease> inner, domain::GuardKey key, bool write)
        : guard_(guard), inner_(std::move(inner)), key_(std::move(key)), write_(write) {
      guard_.enter(key_, write_);
    }
    ~Token() override {
      guard_.leave(key_, write_);
      inner_.reset();
    }

   private:
    RecordingGuard& guard_;
    std::unique_ptr<Lease> inner_;
    domain::GuardKey key_;
    bool write_;
  };

  static std::string name(const domain::GuardKey& key) {
    if (const auto* id = std::get_if<domain::GuardKey::Id>(&key.value))
      return "id:" + id->id.to_string();
    if (const auto* text = std::get_if<domain::GuardKey::Text>(&key.value))
      return "text:" + text->text;
    return "fixed";
  }
  void enter(const domain::GuardKey& key, bool write) {
    std::lock_guard lock(mutex_);
    Count& c = counts_[name(key)];
    if (write ? (c.readers > 0 || c.writers > 0) : c.writers > 0) ++overlaps_;
    (write ? c.writers : c.readers)++;
    ++grants_;
    log_.emplace_back(key, write);
  }
  void leave(const domain::GuardKey& key, bool write) {
    std::lock_guard lock(mutex_);
    Count& c = counts_[name(key)];
    (write ? c.writers : c.readers)--;
  }

  infrastructure::RwFileGuard inner_;
  std::mutex mutex_;
  std::map<std::string, Count> counts_;
  std::vector<std::pair<domain::GuardKey, bool>> log_;
  std::atomic<int> overlaps_ = 0;
  std::atomic<int> grants_ = 0;
};

// A project at "<temp>/proj" whose manifest holds the named agents, the
// first one the designated orchestrator unless `orchestrator` says none.
struct ProjectOnDisk {
  infrastructure::testing::TempDir dir;
  std::string root = dir / "proj";
  domain::Project project = testing::project_at(root);
  std::shared_ptr<infrastructure::LocalFileSystem> files =
      std::make_shared<infrastructure::LocalFileSystem>();
  std::shared_ptr<infrastructure::store::context::KavoiContextStore> contexts =
      std::make_shared<infrastructure::store::context::KavoiContextStore>(files);
  std::map<std::string, domain::AgentId> ids;

  explicit ProjectOnDisk(std::vector<std::string> names = {"Alice", "bob"},
                         bool designate_first = false) {
    std::filesystem::create_directories(root + "/.kavoi");
    domain::AgentManifest manifest;
    for (const std::string& name : names) {
      const domain::AgentId id = domain::AgentId::new_random();
      ids.emplace(name, id);
      manifest.agents.push_back(testing::agent_entry(id, name));
    }
    if (designate_first && !names.empty()) manifest.orchestrator = ids.at(names.front());
    (void)contexts->save_manifest(project, manifest);
    for (const std::string& name : names)
      (void)contexts->write_context(project, ids.at(name), "# " + name + "\n");
  }
  std::string path(std::string_view relative) const { return root + "/" + std::string(relative); }
};

}  // namespace kavo::application::orchestrator_testing
