#include "desktop/commands/terminal_io.hpp"

#include <fmt/core.h>

#include <atomic>
#include <stop_token>
#include <system_error>

namespace kavo::desktop::commands {

std::string describe_typed_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return "<empty>";
  if (bytes.size() > 16) return "<bulk>";
  std::string out;
  for (const std::uint8_t b : bytes) {
    if (b == 0x0A)
      out += "\\n";
    else if (b == 0x0D)
      out += "\\r";
    else if (b == 0x7F)
      out += "\\x7f";
    else if (b < 0x20)
      out += fmt::format("\\x{:02x}", b);
    else
      out += '*';
  }
  return out;
}

struct OutputPumps::Pump {
  domain::SessionId session;
  std::thread thread;
  std::stop_source stop;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

bool OutputPumps::start(domain::SessionId session, std::uint64_t generation,
                        std::unique_ptr<domain::Stream<domain::ByteChunk>> output,
                        std::shared_ptr<PtyBridge> bridge, Tap tap) {
  std::lock_guard lock(mu_);
  if (stopped_) return false;
  reap_locked();
  auto pump = std::make_shared<Pump>();
  pump->session = session;
  try {
    pump->thread =
        std::thread([session, generation, output = std::move(output), bridge = std::move(bridge),
                     tap = std::move(tap), done = pump->done,
                     stop = pump->stop.get_token()]() mutable {
          while (auto chunk = output->next()) {
            if (tap) tap(*chunk);
            if (!bridge
                     ->try_send_output_if(session, generation,
                                          std::string(chunk->begin(), chunk->end()))
                     .delivered())
              break;
            // Not reading on while the page is behind holds the terminal's
            // reader, and so the child, back.
            bridge->pace_if(session, generation, stop);
            if (stop.stop_requested()) break;
          }
          output.reset();
          bridge->unregister_if(session, generation);
          done->store(true);
        });
  } catch (const std::system_error&) {
    return false;
  }
  pumps_.push_back(std::move(pump));
  return true;
}

void OutputPumps::reap_locked() {
  for (auto it = pumps_.begin(); it != pumps_.end();) {
    if ((*it)->done->load()) {
      (*it)->thread.join();
      it = pumps_.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t OutputPumps::running() {
  std::lock_guard lock(mu_);
  reap_locked();
  return pumps_.size();
}

void OutputPumps::stop() {
  std::list<std::shared_ptr<Pump>> pumps;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    pumps.swap(pumps_);
  }
  // A new subscription closes the one a pump reads; dropped at once, it
  // leaves the terminal with no reader.
  for (const auto& p : pumps) {
    p->stop.request_stop();
    if (!p->done->load()) (void)pty_->subscribe_output(p->session);
  }
  for (const auto& p : pumps) p->thread.join();
}

struct TaskThreads::Task {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

bool TaskThreads::start(std::function<void()> task) {
  std::lock_guard lock(mu_);
  if (joined_) return false;
  reap_locked();
  auto t = std::make_shared<Task>();
  try {
    t->thread = std::thread([task = std::move(task), done = t->done] {
      task();
      done->store(true);
    });
  } catch (const std::system_error&) {
    return false;
  }
  tasks_.push_back(std::move(t));
  return true;
}

void TaskThreads::reap_locked() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if ((*it)->done->load()) {
      (*it)->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t TaskThreads::running() {
  std::lock_guard lock(mu_);
  reap_locked();
  return tasks_.size();
}

void TaskThreads::join() {
  std::list<std::shared_ptr<Task>> tasks;
  {
    std::lock_guard lock(mu_);
    joined_ = true;
    tasks.swap(tasks_);
  }
  for (const auto& t : tasks) t->thread.join();
}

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

}  // namespace kavo::desktop::commands
