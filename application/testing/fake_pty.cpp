#include "application/testing/fake_pty.hpp"

#include <algorithm>

#include "application/testing/one_shot.hpp"

namespace kavo::application::testing {

using domain::PtyError;
using domain::SessionId;

Result<SessionId, PtyError> FakePty::spawn(const domain::SpawnSpec& spec, std::uint16_t rows,
                                           std::uint16_t cols) {
  std::lock_guard lock(mutex_);
  if (auto e = take(fail_spawn)) return std::unexpected(*e);
  spawned_.push_back(Spawned{spec, rows, cols});
  const SessionId id = SessionId::from_uuid(Uuid::new_v4());
  alive_.push_back(id);
  ++next_;
  return id;
}

Result<void, PtyError> FakePty::write(SessionId id, std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  if (auto e = take(fail_write)) return std::unexpected(*e);
  if (std::find(alive_.begin(), alive_.end(), id) == alive_.end())
    return std::unexpected(PtyError::HandleNotFound{});
  writes_.emplace_back(id, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  return {};
}

Result<void, PtyError> FakePty::resize(SessionId id, std::uint16_t rows, std::uint16_t cols) {
  std::lock_guard lock(mutex_);
  if (auto e = take(fail_resize)) return std::unexpected(*e);
  if (std::find(alive_.begin(), alive_.end(), id) == alive_.end())
    return std::unexpected(PtyError::HandleNotFound{});
  resizes_.emplace_back(id, rows, cols);
  return {};
}

Result<std::unique_ptr<domain::Stream<domain::ByteChunk>>, PtyError> FakePty::subscribe_output(
    SessionId) {
  return std::unexpected(PtyError::Io{"fake terminal has no output"});
}

Result<domain::ByteChunk, PtyError> FakePty::scrollback(SessionId) { return domain::ByteChunk{}; }

Result<domain::ExitStatus, PtyError> FakePty::wait(SessionId) { return domain::ExitStatus{0}; }

Result<std::optional<domain::ExitStatus>, PtyError> FakePty::try_wait(SessionId) {
  return std::optional<domain::ExitStatus>{};
}

Result<domain::ExitStatus, PtyError> FakePty::kill(SessionId id) {
  std::lock_guard lock(mutex_);
  kills_.push_back(id);
  if (auto e = take(fail_kill)) return std::unexpected(*e);
  auto it = std::find(alive_.begin(), alive_.end(), id);
  if (it == alive_.end()) return std::unexpected(PtyError::HandleNotFound{});
  alive_.erase(it);
  return domain::ExitStatus{std::nullopt};
}

std::vector<FakePty::Spawned> FakePty::spawned() const {
  std::lock_guard lock(mutex_);
  return spawned_;
}

std::vector<std::pair<SessionId, std::vector<std::uint8_t>>> FakePty::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::vector<std::tuple<SessionId, std::uint16_t, std::uint16_t>> FakePty::resizes() const {
  std::lock_guard lock(mutex_);
  return resizes_;
}

std::vector<SessionId> FakePty::kills() const {
  std::lock_guard lock(mutex_);
  return kills_;
}

bool FakePty::alive(SessionId id) const {
  std::lock_guard lock(mutex_);
  return std::find(alive_.begin(), alive_.end(), id) != alive_.end();
}

}  // namespace kavo::application::testing
