// Documents per project held in memory, the base of the permission store
// fakes. Safe from several threads.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "domain/ids.hpp"
#include "domain/ports/store_error.hpp"
#include "domain/project.hpp"

namespace kavo::application::testing {

// One document per project, the missing one read as `Doc{}`.
template <class Doc>
class FakeDocuments {
 public:
  domain::StoreResult<Doc> load(const domain::Project& p) {
    std::lock_guard lock(mutex_);
    ++loads_;
    if (auto e = failure(fail_load)) return std::unexpected(*e);
    auto it = docs_.find(p.id);
    return it == docs_.end() ? Doc{} : it->second;
  }
  domain::StoreResult<void> save(const domain::Project& p, const Doc& d) {
    std::lock_guard lock(mutex_);
    if (auto e = failure(fail_save)) return std::unexpected(*e);
    ++saves_;
    docs_.insert_or_assign(p.id, d);
    return {};
  }
  void put(const domain::Project& p, Doc d) {
    std::lock_guard lock(mutex_);
    docs_.insert_or_assign(p.id, std::move(d));
  }
  std::optional<Doc> stored(const domain::Project& p) const {
    std::lock_guard lock(mutex_);
    auto it = docs_.find(p.id);
    return it == docs_.end() ? std::nullopt : std::optional<Doc>(it->second);
  }
  int loads() const {
    std::lock_guard lock(mutex_);
    return loads_;
  }
  int saves() const {
    std::lock_guard lock(mutex_);
    return saves_;
  }

  // Each answered once, or by every call while `repeat_failures` is set.
  std::optional<domain::StoreError> fail_load, fail_save;
  bool repeat_failures = false;

 private:
  std::optional<domain::StoreError> failure(std::optional<domain::StoreError>& slot) {
    return repeat_failures ? slot : std::exchange(slot, std::nullopt);
  }

  mutable std::mutex mutex_;
  std::map<domain::ProjectId, Doc> docs_;
  int loads_ = 0, saves_ = 0;
};

}  // namespace kavo::application::testing
