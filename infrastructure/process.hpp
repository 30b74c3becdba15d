// The one-shot process runner: runs a short command to its end and hands
// back both outputs and the exit code. Long-running agent programs go
// through the pseudo-terminal adapter instead.
#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>

#include "domain/ports/process_spawner.hpp"
#include "domain/work/conversation.hpp"

namespace kavo::infrastructure {

class LocalProcessSpawner final : public domain::ProcessSpawner {
 public:
  // Blocks until the child has ended and both its pipes are drained; a
  // child someone else reaped first ends the run with its status lost. The
  // spec's sandbox plan is not applied.
  Result<domain::Output, domain::ProcessError> run(const domain::SpawnSpec& spec) override;

  // As `run`, but gives up at `limit` after the start: the child's process
  // group (each run has its own) is then killed and reaped, and the answer
  // is nothing. Of each output only the first `keep` bytes are kept; the
  // rest is read and dropped, so a child that floods its pipes neither
  // blocks nor grows the answer.
  Result<std::optional<domain::Output>, domain::ProcessError> run_with_deadline(
      const domain::SpawnSpec& spec, std::chrono::milliseconds limit,
      std::size_t keep = std::numeric_limits<std::size_t>::max());

 private:
  Result<std::optional<domain::Output>, domain::ProcessError> run_until(
      const domain::SpawnSpec& spec, std::optional<std::chrono::steady_clock::time_point> deadline,
      std::size_t keep);
};

}  // namespace kavo::infrastructure
