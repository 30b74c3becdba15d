// The pseudo-terminal adapter: starts shells and agent programs on new
// terminals, keeps each terminal's last output as scrollback and hands
// later output to its subscribers, and lets callers type into, resize,
// wait for and kill them.
//
// The paced subscriber (the window's) that reads slowly paces the child, as
// a slow terminal does: its reader stops reading while that subscriber is
// behind. An unpaced one (a remote client's) never stops it: once too far
// behind, it loses its stream.
//
// A child whose terminal's output has ended is reaped then, whether or not
// anyone waits for it: its subscribers see the end once its exit status is
// known (`try_wait`), and no zombie stays until the terminal is closed.
//
// A blocked `write` (the child reads nothing) holds only its own
// terminal's write lock, never the registry: other terminals and `kill`
// keep working, and `kill` makes that write fail.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "domain/permission/sandbox.hpp"
#include "domain/ports/pty_port.hpp"
#include "domain/work/conversation.hpp"

namespace kavo::infrastructure {

inline constexpr std::size_t kScrollbackBytes = 102400;
// A subscriber holding more unread output than the high mark stops the
// terminal's reader until it is back to the low mark; with no subscriber
// the reader never stops.
inline constexpr std::size_t kSubscriberHighWater = std::size_t{256} << 10;
inline constexpr std::size_t kSubscriberLowWater = std::size_t{64} << 10;
// An unpaced subscriber holding more unread output than this loses its
// stream.
inline constexpr std::size_t kUnpacedSubscriberLimit = std::size_t{4} << 20;

class PtyAdapter final : public domain::PtyPort {
 public:
  // No sandbox enforcer, no terminal.
  static std::unique_ptr<PtyAdapter> create();
  static std::unique_ptr<PtyAdapter> with_sandbox_enforcer(
      std::unique_ptr<PtyAdapter> adapter, std::shared_ptr<domain::SandboxEnforcer> enforcer);

  // Kills every child still registered and joins its reader.
  ~PtyAdapter() override;

  // A spec whose sandbox plan restricts something needs an enforcer: without
  // one nothing starts.
  Result<domain::SessionId, domain::PtyError> spawn(const domain::SpawnSpec& spec,
                                                    std::uint16_t rows,
                                                    std::uint16_t cols) override;
  Result<void, domain::PtyError> write(domain::SessionId id,
                                       std::span<const std::uint8_t> bytes) override;
  Result<void, domain::PtyError> resize(domain::SessionId id, std::uint16_t rows,
                                        std::uint16_t cols) override;
  Result<std::unique_ptr<domain::Stream<domain::ByteChunk>>, domain::PtyError> subscribe_output(
      domain::SessionId id) override;
  Result<domain::ByteChunk, domain::PtyError> scrollback(domain::SessionId id) override;
  // Both under the terminal's output lock, which its reader holds while it
  // keeps and hands on a chunk.
  Result<domain::PtyAttachment, domain::PtyError> attach_output(domain::SessionId id) override;
  Result<domain::PtyAttachment, domain::PtyError> attach_unpaced_output(
      domain::SessionId id) override;
  Result<domain::ExitStatus, domain::PtyError> wait(domain::SessionId id) override;
  Result<std::optional<domain::ExitStatus>, domain::PtyError> try_wait(
      domain::SessionId id) override;
  Result<domain::ExitStatus, domain::PtyError> kill(domain::SessionId id) override;
  // Its history, size marks and exit status stay; writing fails, resizing
  // changes only the history.
  void let_go(domain::SessionId id) override;
  // None once the child has been reaped.
  std::optional<std::int32_t> process_id(domain::SessionId id) override;
  std::optional<domain::SandboxPlan> confinement(domain::SessionId id) override;

  struct LivePty;

 private:
  PtyAdapter() = default;
  Result<std::shared_ptr<LivePty>, domain::PtyError> find(domain::SessionId id);

  std::shared_ptr<domain::SandboxEnforcer> sandbox_enforcer_;
  std::mutex sessions_mutex_;
  std::map<domain::SessionId, std::shared_ptr<LivePty>> sessions_;
};

}  // namespace kavo::infrastructure
