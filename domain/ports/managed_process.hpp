// Long-running processes kept under text handles.
//
// May be called from several threads at once. Operations that touch files,
// processes or the network block (run them on a worker thread).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/error_enum.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/model_server_error.hpp"
#include "domain/ports/spawn_spec.hpp"

namespace kavo::domain {

// What `status` reports of a managed process.
struct ManagedProcessStatus {
  struct Running {
    friend bool operator==(const Running&, const Running&) = default;
  };
  // The exit code when it exited normally, none when a signal ended it.
  struct Exited {
    std::optional<std::int32_t> code;
    friend bool operator==(const Exited&, const Exited&) = default;
  };
  // Never started, or already killed.
  struct Unknown {
    friend bool operator==(const Unknown&, const Unknown&) = default;
  };
  using Variant = std::variant<Running, Exited, Unknown>;

  template <AlternativeOf<Variant> V>
  ManagedProcessStatus(V&& v) : value(std::forward<V>(v)) {}
  friend bool operator==(const ManagedProcessStatus&, const ManagedProcessStatus&) = default;

  Variant value;
};

// Long-running processes kept under text handles (random UUIDs).
class ManagedProcess {
 public:
  virtual ~ManagedProcess() = default;
  // A `cwd` of exactly "/" leaves the working folder inherited. A start
  // failure is `Process`.
  virtual ModelServerResult<std::string> spawn(SpawnSpec spec) = 0;
  // Forgets the handle and asks the process to end, without waiting. An
  // unknown handle succeeds.
  virtual ModelServerResult<void> kill(std::string_view handle) = 0;
  // A handle whose process exited stays `Exited` until killed.
  virtual ModelServerResult<ManagedProcessStatus> status(std::string_view handle) = 0;
};

}  // namespace kavo::domain
