// The background tasks of one project folder, kept in
// `.kavoi/background-tasks/<project id>.json`, with an in-memory index of
// which project each task belongs to and which tasks each owner still has
// open. The store checks no field of a task: only that an id is created
// once and that a saved task exists.
//
// Every read-change-write of a document holds the document's process-wide
// lock, so the completion sink's save and the dispatcher's mark never undo
// each other. Documents changed by others after the index was loaded are
// seen by reads of documents, not by the index.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "domain/ports/background_task_store.hpp"
#include "infrastructure/background_task/document.hpp"

namespace kavo::infrastructure::store {

using TaskDocs = std::map<domain::ProjectId, TaskDoc>;

struct RegistryIndex {
  std::unordered_map<domain::TaskId, domain::ProjectId> task_projects;
  std::unordered_map<domain::AgentId, std::map<domain::TaskId, domain::BackgroundTask>>
      open_by_owner;
  bool loaded = false;

  static RegistryIndex from_state(const TaskDocs& docs);
};

inline constexpr std::string_view kLostRuntimeText =
    "background task lost its runtime handle during Kavo restart";

// What a boot reconciliation did, ids in the order the tasks were met:
// the tasks it ended (running and waiting ones failed, queued ones
// cancelled), and every finished task not yet delivered (those ended now
// included).
struct BackgroundTaskReconcileReport {
  std::vector<domain::TaskId> failed;
  std::vector<domain::TaskId> pending_delivery;
};

class FsBackgroundTaskStore final : public domain::BackgroundTaskStore {
 public:
  // Touches no file. Given the project whose folder it is, the store names
  // it in its errors and leaves out (and reports once, by path) every
  // document of another project found there, a copy from another
  // project's folder: its tasks are that project's.
  explicit FsBackgroundTaskStore(std::string_view root,
                                 std::optional<domain::ProjectId> project = std::nullopt);

  Result<void, domain::BackgroundTaskPortError> create(const domain::BackgroundTask& task) override;
  Result<std::optional<domain::BackgroundTask>, domain::BackgroundTaskPortError> get(
      domain::TaskId id) override;
  Result<void, domain::BackgroundTaskPortError> save(const domain::BackgroundTask& task) override;
  Result<std::vector<domain::BackgroundTask>, domain::BackgroundTaskPortError> list_open_for_agent(
      domain::AgentId agent) override;
  Result<std::vector<domain::BackgroundTask>, domain::BackgroundTaskPortError>
  list_undelivered_completions() override;
  Result<void, domain::BackgroundTaskPortError> mark_completion_delivered(
      domain::TaskId id) override;
  Result<std::vector<domain::BackgroundTask>, domain::BackgroundTaskPortError> list_for_project(
      domain::ProjectId project) override;

  // Fails every running or waiting task whose id is not in `live`, and
  // cancels every such queued one, as of
  // `now_ms` or its own last update if later, rewrites the documents it
  // changed and rebuilds the index from the documents. The documents stay
  // locked from the first read to the last write; a document that cannot
  // be read or a refused completion leaves every document as it was.
  Result<BackgroundTaskReconcileReport, domain::BackgroundTaskPortError> reconcile_boot(
      const std::set<domain::TaskId>& live, std::uint64_t now_ms);

  std::string path_for_project(domain::ProjectId project) const;
  const std::string& folder() const { return folder_; }

 private:
  Result<TaskDoc, domain::BackgroundTaskPortError> read_doc_path(const std::string& path) const;
  Result<TaskDoc, domain::BackgroundTaskPortError> read_doc(domain::ProjectId project) const;
  Result<TaskDocs, domain::BackgroundTaskPortError> read_all_docs() const;
  Result<void, domain::BackgroundTaskPortError> write_doc(const TaskDoc& doc) const;
  Result<void, domain::BackgroundTaskPortError> ensure_registry_loaded();
  void update_registry_for_task(const domain::BackgroundTask& task);
  std::optional<domain::ProjectId> find_task_project(domain::TaskId id) const;
  // Whether a document read from `path` is this folder's; one that is not
  // is reported the first time it is met.
  bool own_document(const std::string& path, const TaskDoc& doc) const;
  domain::BackgroundTaskPortError named(const std::string& path, const std::string& why) const;

  std::string folder_;
  std::optional<domain::ProjectId> project_;
  mutable std::mutex reported_mutex_;
  mutable std::set<std::string> reported_;
  mutable std::shared_mutex registry_mutex_;
  RegistryIndex registry_;
};

}  // namespace kavo::infrastructure::store
