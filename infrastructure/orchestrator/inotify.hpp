// A small adapter over inotify: a descriptor to wait on and a watch per
// folder. Events are only drained: whatever changed leads to a scan.
#pragma once

#include <optional>
#include <string>

namespace kavo::infrastructure {

class Inotify {
 public:
  // None when the kernel refuses an instance.
  static std::optional<Inotify> create();

  Inotify(Inotify&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Inotify& operator=(Inotify&&) = delete;
  ~Inotify();

  // Watches the folder for entries made, written, moved or removed; a
  // link is not followed. False when it cannot be watched.
  bool watch_folder(const std::string& path);
  // Reads every pending event without waiting; true when there was one.
  bool drain();
  int fd() const { return fd_; }

 private:
  explicit Inotify(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace kavo::infrastructure
