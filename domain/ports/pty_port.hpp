// Pseudo-terminals: the port, its error and what a client attaches to.
//
// May be called from several threads at once. Operations that wait for a child or
// an agent block (run them on a worker thread); the others return at once. A
// `Stream` result blocks its reader between items: drain it on a thread of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "domain/ids.hpp"
#include "domain/ports/exit_status.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/spawn_spec.hpp"
#include "domain/ports/stream.hpp"

namespace kavo::domain {

// The error of the pseudo-terminal port.
struct PtyError {
  struct Spawn {
    static constexpr std::string_view kText = "pty spawn failed: {}";
    std::string text;
  };
  struct Io {
    static constexpr std::string_view kText = "pty io failed: {}";
    std::string text;
  };
  struct HandleNotFound {
    static constexpr std::string_view kText = "pty handle not found";
  };
  KAVO_ERROR_ENUM(PtyError, Spawn, Io, HandleNotFound);
};

// The size a terminal had while it wrote its retained output from `offset`
// (a byte of the scrollback) on, until the next mark's offset.
struct TerminalSizeMark {
  std::size_t offset = 0;
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
  friend bool operator==(const TerminalSizeMark&, const TerminalSizeMark&) = default;
};

// A client's view of a terminal from a point on: the output retained so
// far and a subscription to every later chunk.
struct PtyAttachment {
  ByteChunk scrollback;
  std::unique_ptr<Stream<ByteChunk>> output;
  // The sizes `scrollback` was written at, the first at offset 0, so that a
  // view replays each stretch at its size; empty from a port that keeps
  // none.
  std::vector<TerminalSizeMark> sizes = {};
  // Where `scrollback` ends in all the terminal ever wrote, so that a
  // client back from a drop is sent only what followed what it had; none
  // from a port that does not count.
  std::optional<std::uint64_t> written = std::nullopt;
};

// Pseudo-terminals. `spawn` applies the spec's sandbox plan to the child
// and keeps its output in a bounded scrollback and for its subscribers. A
// terminal the port does not know is `HandleNotFound`.
class PtyPort {
 public:
  virtual ~PtyPort() = default;
  // Blocks until the child runs. Rows and columns are not zero.
  virtual Result<SessionId, PtyError> spawn(const SpawnSpec& spec, std::uint16_t rows,
                                            std::uint16_t cols) = 0;
  virtual Result<void, PtyError> write(SessionId id, std::span<const std::uint8_t> bytes) = 0;
  virtual Result<void, PtyError> resize(SessionId id, std::uint16_t rows, std::uint16_t cols) = 0;
  // One paced subscriber per terminal: a new subscription ends the earlier
  // one's stream; a terminal whose output has ended gives a stream that ends
  // at once.
  virtual Result<std::unique_ptr<Stream<ByteChunk>>, PtyError> subscribe_output(SessionId id) = 0;
  // A copy of the retained output, oldest first.
  virtual Result<ByteChunk, PtyError> scrollback(SessionId id) = 0;
  // The scrollback and a new subscription taken in one step, so that no
  // chunk falls between them nor shows in both. This default (for ports
  // without a reader thread) subscribes first: a chunk may show twice,
  // none is lost.
  virtual Result<PtyAttachment, PtyError> attach_output(SessionId id) {
    auto output = subscribe_output(id);
    if (!output) return std::unexpected(output.error());
    auto kept = scrollback(id);
    if (!kept) return std::unexpected(kept.error());
    return PtyAttachment{std::move(*kept), std::move(*output)};
  }
  // As `attach_output`, for a client that must never hold the terminal
  // back (a remote one): its subscription lives beside the paced one, a
  // new one of this kind ends only the earlier one of this kind, and once
  // its reader is too far behind its stream ends, `fell_behind`. This
  // default (for ports without a reader thread) is `attach_output`.
  virtual Result<PtyAttachment, PtyError> attach_unpaced_output(SessionId id) {
    return attach_output(id);
  }
  // Blocks until the child has ended (checked every 20 ms).
  virtual Result<ExitStatus, PtyError> wait(SessionId id) = 0;
  virtual Result<std::optional<ExitStatus>, PtyError> try_wait(SessionId id) = 0;
  // Ends the child and forgets the terminal.
  virtual Result<ExitStatus, PtyError> kill(SessionId id) = 0;
  // Once the child has ended: lets go of all that served it (its terminal,
  // reader, and what kept its confinement), ending what it left running;
  // its output history stays until `kill`. Nothing while it runs.
  virtual void let_go(SessionId id) { (void)id; }
  // The process id of the terminal's child while the port knows it; none
  // for a port that runs no real process.
  virtual std::optional<std::int32_t> process_id(SessionId id) {
    (void)id;
    return std::nullopt;
  }
  // The plan the terminal's child was confined by, with what its program
  // was granted to start, while the port knows it; none for a child that
  // runs unconfined or a port that confines nothing.
  virtual std::optional<SandboxPlan> confinement(SessionId id) {
    (void)id;
    return std::nullopt;
  }
};

// The text of the terminal port's error when its registry lock was left
// poisoned by a crashed thread.
inline constexpr std::string_view kPtyRegistryPoisoned = "pty registry poisoned";

}  // namespace kavo::domain
