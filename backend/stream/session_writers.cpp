#include "backend/stream/session_writers.hpp"

#include <system_error>

namespace kavo::backend::stream {

struct SessionWriters::Writer {
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Job> jobs;
  bool closing = false;
  std::atomic<bool> done = false;

  void close() {
    {
      std::lock_guard lock(mu);
      closing = true;
    }
    cv.notify_all();
  }
};

bool SessionWriters::post(domain::SessionId session, Job job) {
  std::lock_guard lock(mu_);
  if (stopped_) return false;
  reap_locked();
  auto& slot = writers_[session];
  if (!slot) {
    auto writer = std::make_shared<Writer>();
    try {
      writer->thread = std::thread([w = writer.get()] {
        for (;;) {
          std::unique_lock l(w->mu);
          w->cv.wait(l, [w] { return !w->jobs.empty() || w->closing; });
          if (w->jobs.empty()) break;
          Job next = std::move(w->jobs.front());
          w->jobs.pop_front();
          l.unlock();
          next();
        }
        w->done.store(true);
      });
    } catch (const std::system_error&) {
      writers_.erase(session);
      return false;
    }
    slot = std::move(writer);
  }
  {
    std::lock_guard l(slot->mu);
    slot->jobs.push_back(std::move(job));
  }
  slot->cv.notify_all();
  return true;
}

void SessionWriters::forget(domain::SessionId session) {
  std::lock_guard lock(mu_);
  auto it = writers_.find(session);
  if (it == writers_.end()) return;
  it->second->close();
  retired_.push_back(std::move(it->second));
  writers_.erase(it);
}

void SessionWriters::reap_locked() {
  for (auto it = retired_.begin(); it != retired_.end();) {
    if ((*it)->done.load()) {
      (*it)->thread.join();
      it = retired_.erase(it);
    } else {
      ++it;
    }
  }
}

void SessionWriters::stop() {
  std::list<std::shared_ptr<Writer>> all;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    for (auto& [id, w] : writers_) all.push_back(std::move(w));
    writers_.clear();
    all.splice(all.end(), retired_);
  }
  for (const auto& w : all) w->close();
  for (const auto& w : all) w->thread.join();
}

}  // namespace kavo::backend::stream
