// The error that the agents' ticket tools answer: a short fixed code
// ("invalid", ...) and a message. Shown as "code: message"; sent to the
// agent as the object {code, message}.
#pragma once

#include <fmt/core.h>

#include <string>
#include <string_view>

#include "base/text_formatter.hpp"
#include "json/declare.hpp"
#include "json/value.hpp"

namespace kavo::infrastructure {

struct TicketToolError {
  std::string code;
  std::string message;

  static TicketToolError create(std::string_view code, std::string_view message);

  std::string to_string() const;
  json::Value to_value() const;

  friend bool operator==(const TicketToolError&, const TicketToolError&) = default;
};

KAVO_JSON_CODEC(TicketToolError);

}  // namespace kavo::infrastructure

template <>
struct fmt::formatter<kavo::infrastructure::TicketToolError> : kavo::TextFormatter {
  auto format(const kavo::infrastructure::TicketToolError& e, fmt::format_context& ctx) const {
    return write(e.to_string(), ctx);
  }
};
