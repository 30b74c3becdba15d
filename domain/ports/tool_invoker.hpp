// The tools of an OpenAI-compatible chat session.
//
// May be called from several threads at once; every operation blocks (run it on a
// worker thread).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "domain/ports/forward.hpp"
#include "json/value.hpp"

namespace kavo::domain {

// The error of the tool invoker of HTTP chat sessions.
struct ToolInvocationError {
  struct NotFound {
    static constexpr std::string_view kText = "tool not found: {}";
    std::string name;
  };
  struct InvalidArguments {
    static constexpr std::string_view kText = "tool invalid arguments: {}";
    std::string text;
  };
  struct Rejected {
    static constexpr std::string_view kText = "tool rejected: {}";
    std::string text;
  };
  struct Execution {
    static constexpr std::string_view kText = "tool execution failed: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(ToolInvocationError, NotFound, InvalidArguments, Rejected, Execution);
};

// One tool an HTTP chat session may offer its model.
struct ToolSpec {
  // For example "kavo_ask_agent".
  std::string name;
  std::string description;
  // The JSON Schema of the tool's arguments.
  json::Value parameters;
};

// The text of every call to a tool invoker that is not bound yet.
inline constexpr std::string_view kToolInvokerUnbound = "ToolInvoker OpenAI non initialisé";

// The tools of an OpenAI-compatible chat session. The session offers
// exactly `tools()` to its model and passes each call through `call`.
class ToolInvoker {
 public:
  virtual ~ToolInvoker() = default;
  virtual std::vector<ToolSpec> tools() = 0;
  // `arguments` holds a JSON object; text that is not JSON is
  // `InvalidArguments`.
  virtual Result<std::string, ToolInvocationError> call(std::string_view name,
                                                        std::string_view arguments) = 0;
};

}  // namespace kavo::domain
