// What the structured session tests share: the fake agent program and its
// run folder, a tap that keeps what it is sent, and reading a turn whole.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "domain/ports/reply_event.hpp"
#include "domain/work/conversation.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::infrastructure::testing {

inline std::string fake_cli() {
  return std::string(KAVO_TESTDATA_DIR) + "/../session/testdata/fake_cli.sh";
}

// The run folder of the fake program: what it is to print and do, and what
// it recorded.
class FakeRun {
 public:
  const std::string& dir() const { return dir_.path(); }
  void print(const std::vector<std::string>& lines) const {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    spit(dir_ / "fixture", text);
  }
  void print_raw(std::string_view bytes) const { spit(dir_ / "fixture", bytes); }
  void stderr_text(std::string_view text) const { spit(dir_ / "stderr.txt", text); }
  void exit_with(int code) const { spit(dir_ / "exit_code", std::to_string(code)); }
  std::vector<std::string> argv() const { return split0(slurp(dir_ / "argv")); }
  std::vector<std::string> env() const { return split0(slurp(dir_ / "env")); }
  std::string file(std::string_view name) const { return slurp(dir_ / name); }
  void put(std::string_view name, std::string_view text) const { spit(dir_ / name, text); }

 private:
  static std::vector<std::string> split0(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1)
      out.push_back(text.substr(start, nul - start));
    return out;
  }
  TempDir dir_;
};

// Keeps every event sent; `closed` once the session let go of it.
struct TapLog {
  std::mutex mutex;
  std::vector<domain::ReplyEvent> events;
  bool closed = false;
  std::vector<domain::ReplyEvent> copy() {
    std::lock_guard lock(mutex);
    return events;
  }
};

class RecordingTap final : public domain::Sender<domain::ReplyEvent> {
 public:
  explicit RecordingTap(std::shared_ptr<TapLog> log, bool receiver_gone = false)
      : log_(std::move(log)), gone_(receiver_gone) {}
  bool send(domain::ReplyEvent item) override {
    if (gone_) return false;
    std::lock_guard lock(log_->mutex);
    log_->events.push_back(std::move(item));
    return true;
  }
  void close() override {
    std::lock_guard lock(log_->mutex);
    log_->closed = true;
  }

 private:
  std::shared_ptr<TapLog> log_;
  bool gone_;
};

// "Final(text)", "Progress", "RateLimited(123)": readable in a failed
// comparison.
inline std::string describe(const domain::ReplyEvent& e) {
  using E = domain::ReplyEvent;
  if (auto* v = e.get_if<E::TextDelta>()) return "TextDelta(" + v->text + ")";
  if (auto* v = e.get_if<E::ToolActivity>()) return "ToolActivity(" + v->label + ")";
  if (auto* v = e.get_if<E::Announcement>()) return "Announcement(" + v->text + ")";
  if (e.get_if<E::Progress>()) return "Progress";
  if (auto* v = e.get_if<E::RateLimited>())
    return "RateLimited(" + (v->resets_at_ms ? std::to_string(*v->resets_at_ms) : "-") + ")";
  if (auto* v = e.get_if<E::Error>()) return "Error(" + v->message + ")";
  if (auto* v = e.get_if<E::Final>()) return "Final(" + v->text + ")";
  return "?";
}

inline std::vector<std::string> describe(const std::vector<domain::ReplyEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(describe(e));
  return out;
}

inline std::vector<domain::ReplyEvent> all_of(domain::ReplyStream& stream) {
  std::vector<domain::ReplyEvent> out;
  while (auto e = stream.next()) out.push_back(std::move(*e));
  return out;
}

}  // namespace kavo::infrastructure::testing
