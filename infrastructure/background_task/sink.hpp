// The single reader of the background runner's completions. Each
// completion, one at a time and in the order sent, is written into its
// task's record through the task store; once stored, the task is announced
// to the completion dispatcher with a BackgroundTaskReadyToDeliver.
//
// A task id is claimed when its completion is taken and keeps the claim
// once it has been stored, found already finished or found unknown, so a
// task is announced at most once for the life of the sink; a failure that
// may pass (a store that fails) releases the claim. A result the task's
// record refuses (a tail too long, a time before the task's last change)
// still ends the task: failed with the refusal, and announced.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.hpp"
#include "domain/ports/forward.hpp"
#include "domain/work/background_task_result.hpp"
#include "infrastructure/scheduler/channel.hpp"

namespace kavo::infrastructure {

// A stored completion, for the dispatcher that delivers it to the owner.
struct BackgroundTaskReadyToDeliver {
  domain::TaskId task_id;
  domain::ProjectId project_id;
  domain::AgentId owner_agent_id;
  friend bool operator==(const BackgroundTaskReadyToDeliver&,
                         const BackgroundTaskReadyToDeliver&) = default;
};

// How a task whose result its record refused is ended, before the reason.
inline constexpr std::string_view kResultRefused = "background task result refused";

// A save that fails is tried again this many times, this far apart.
inline constexpr int kSaveRetries = 2;
inline constexpr std::chrono::milliseconds kSaveRetryDelay{1000};

class BackgroundCompletionSink {
 public:
  BackgroundCompletionSink(std::shared_ptr<domain::BackgroundTaskStore> store,
                           Sender<BackgroundTaskReadyToDeliver> ready,
                           std::chrono::milliseconds retry_delay = kSaveRetryDelay);

  // Takes the runner's completion stream and processes it on a thread of
  // its own until the stream ends (the runner is gone); the owner joins
  // the returned thread.
  static std::thread start_from_runner(std::shared_ptr<BackgroundCompletionSink> sink,
                                       domain::BackgroundTaskRunner& runner);

  // Why the completion could not be stored (the store failed, the task is
  // unknown, the record refused even the failure that replaces a refused
  // result); a duplicate and a task found already finished are no failure.
  Result<void, std::string> process_completion(const domain::BackgroundTaskCompletion& completion);

 private:
  struct Outcome {
    bool release_claim = false;
    Result<void, std::string> result;
  };
  Outcome persist_and_signal(domain::TaskId id, domain::BackgroundTaskResult result);

  std::shared_ptr<domain::BackgroundTaskStore> store_;
  std::mutex ready_mutex_;
  Sender<BackgroundTaskReadyToDeliver> ready_;
  std::chrono::milliseconds retry_delay_;
  std::mutex claims_mutex_;
  std::set<domain::TaskId> claims_;
};

}  // namespace kavo::infrastructure
