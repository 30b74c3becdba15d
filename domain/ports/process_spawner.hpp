// Plain child processes run to their end, with both outputs captured.
//
// May be called from several threads at once. Operations that wait for a child or
// an agent block (run them on a worker thread); the others return at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "domain/ports/exit_status.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/spawn_spec.hpp"

namespace kavo::domain {

// The error of the process spawner.
struct ProcessError {
  struct Spawn {
    static constexpr std::string_view kText = "process spawn failed: {}";
    std::string text;
  };
  struct Io {
    static constexpr std::string_view kText = "process io failed: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(ProcessError, Spawn, Io);
};

struct Output {
  ExitStatus status;
  std::vector<std::uint8_t> stdout_bytes;
  std::vector<std::uint8_t> stderr_bytes;

  friend bool operator==(const Output&, const Output&) = default;
};

class ProcessSpawner {
 public:
  virtual ~ProcessSpawner() = default;
  // Runs the child to its end and captures both outputs; no time limit. A
  // `cwd` of exactly "/" leaves the working folder unchanged.
  virtual Result<Output, ProcessError> run(const SpawnSpec& spec) = 0;
};

}  // namespace kavo::domain
