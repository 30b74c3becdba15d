// Documents per project held in memory, the base of the permission store fakes,
// for the configuration use cases' tests. Safe from several threads.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "domain/ids.hpp"
#include "domain/ports/store_error.hpp"
#include "domain/project.hpp"

namespace kavo::application::testing {
// Each fake set links under its own inline namespace: the sets were written
// apart and some of their names coincide.
inline namespace config_fakes {

// One document per project, the missing one read as `Doc{}`.
template <class Doc>
class FakeDocuments {
 public:
  domain::StoreResult<Doc> load(const domain::Project& p) {
    std::lock_guard lock(mutex_);
    ++loads_;
    if (auto e = std::exchange(fail_load, std::nullopt)) return std::unexpected(*e);
    auto it = docs_.find(p.id);
    return it == docs_.end() ? Doc{} : it->second;
  }
  domain::StoreResult<void> save(const domain::Project& p, const Doc& d) {
    std::lock_guard lock(mutex_);
    if (auto e = std::exchange(fail_save, std::nullopt)) return std::unexpected(*e);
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

  std::optional<domain::StoreError> fail_load, fail_save;

 private:
  mutable std::mutex mutex_;
  std::map<domain::ProjectId, Doc> docs_;
  int loads_ = 0, saves_ = 0;
};

}  // namespace config_fakes
}  // namespace kavo::application::testing
