// The error of the local model server ports.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::domain {

// The error of the local model server ports. `code()` is the short code
// reported beside the text.
struct ModelServerError {
  struct NotConfigured {
    static constexpr std::string_view kText = "not configured";
    static constexpr std::string_view kCode = "not_configured";
  };
  struct Invalid {
    static constexpr std::string_view kText = "invalid: {}";
    static constexpr std::string_view kCode = "invalid";
    std::string text;
  };
  struct PermissionDenied {
    static constexpr std::string_view kText = "permission denied: {}";
    static constexpr std::string_view kCode = "permission_denied";
    std::string text;
  };
  struct PathNotAccessible {
    static constexpr std::string_view kText = "path not accessible: {}";
    static constexpr std::string_view kCode = "path_not_accessible";
    std::string text;
  };
  struct PortOccupied {
    static constexpr std::string_view kText = "port occupied: {}";
    static constexpr std::string_view kCode = "port_occupied";
    std::uint16_t port = 0;
  };
  struct ModelServerInUse {
    static constexpr std::string_view kText = "model server in use: {}";
    static constexpr std::string_view kCode = "model_server_in_use";
    std::string text;
  };
  struct Probe {
    static constexpr std::string_view kText = "probe failed: {}";
    static constexpr std::string_view kCode = "probe";
    std::string text;
  };
  struct Process {
    static constexpr std::string_view kText = "process failed: {}";
    static constexpr std::string_view kCode = "process";
    std::string text;
  };
  struct Store {
    static constexpr std::string_view kText = "store failed: {}";
    static constexpr std::string_view kCode = "store";
    std::string text;
  };
  struct Cancelled {
    static constexpr std::string_view kText = "cancelled";
    static constexpr std::string_view kCode = "cancelled";
  };
  struct Timeout {
    static constexpr std::string_view kText = "readiness timed out";
    static constexpr std::string_view kCode = "timeout";
  };
  KAVO_ERROR_ENUM(ModelServerError, NotConfigured, Invalid, PermissionDenied, PathNotAccessible,
                  PortOccupied, ModelServerInUse, Probe, Process, Store, Cancelled, Timeout);

  std::string_view code() const { return code_of(*this); }
};

template <class T>
using ModelServerResult = Result<T, ModelServerError>;

}  // namespace kavo::domain
