// Terminals that run nothing, for use-case tests. Safe from several threads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "domain/ports/pty_port.hpp"

namespace kavo::application::testing {

// Terminals that run nothing: each spawn answers the next id.
class FakePty final : public domain::PtyPort {
 public:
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
  Result<domain::ExitStatus, domain::PtyError> wait(domain::SessionId id) override;
  Result<std::optional<domain::ExitStatus>, domain::PtyError> try_wait(
      domain::SessionId id) override;
  Result<domain::ExitStatus, domain::PtyError> kill(domain::SessionId id) override;

  // What the next failing call of that kind answers.
  std::optional<domain::PtyError> fail_spawn, fail_write, fail_resize, fail_kill;

  struct Spawned {
    domain::SpawnSpec spec;
    std::uint16_t rows = 0, cols = 0;
  };
  std::vector<Spawned> spawned() const;
  std::vector<std::pair<domain::SessionId, std::vector<std::uint8_t>>> writes() const;
  std::vector<std::tuple<domain::SessionId, std::uint16_t, std::uint16_t>> resizes() const;
  std::vector<domain::SessionId> kills() const;
  bool alive(domain::SessionId id) const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_ = 0;
  std::vector<Spawned> spawned_;
  std::vector<domain::SessionId> alive_;
  std::vector<std::pair<domain::SessionId, std::vector<std::uint8_t>>> writes_;
  std::vector<std::tuple<domain::SessionId, std::uint16_t, std::uint16_t>> resizes_;
  std::vector<domain::SessionId> kills_;
};

}  // namespace kavo::application::testing
