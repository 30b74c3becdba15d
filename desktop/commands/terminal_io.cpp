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
  // Characters of the run of text being passed over; a UTF-8 continuation
  // byte belongs to the character before it.
  std::size_t chars = 0;
  const auto close_run = [&] {
    if (chars == 0) return;
    out += fmt::format("<{} char{}>", chars, chars == 1 ? "" : "s");
    chars = 0;
  };
  for (const std::uint8_t b : bytes) {
    if (b >= 0x20 && b != 0x7F) {
      if (b < 0x80 || b >= 0xC0 || chars == 0) ++chars;
      continue;
    }
    close_run();
    if (b == 0x0A)
      out += "\\n";
    else if (b == 0x0D)
      out += "\\r";
    else
      out += fmt::format("\\x{:02x}", b);
  }
  close_run();
  return out;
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

}  // namespace kavo::desktop::commands
