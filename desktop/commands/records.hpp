// The request and answer records of the workspace commands that no other
// layer declares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "application/terminal/usecases.hpp"
#include "backend/dto/ids.hpp"
#include "json/declare.hpp"

namespace kavo::desktop::commands {

struct WriteTerminalRequestDto {
  std::string session_id;
  std::vector<std::uint8_t> data;

  backend::dto::DtoResult<application::WriteToTerminalInput> into_input() const;

  friend bool operator==(const WriteTerminalRequestDto&, const WriteTerminalRequestDto&) = default;
};

// The answer of close_terminal: the exit code, null when the process has
// none; always written.
struct CloseTerminalResultDto {
  std::optional<std::int32_t> code;
  friend bool operator==(const CloseTerminalResultDto&, const CloseTerminalResultDto&) = default;
};

// INVALID "invalid tab id: {}" with the text as sent.
backend::dto::DtoResult<domain::TabId> parse_tab_id(std::string_view text);

KAVO_JSON_CODEC(WriteTerminalRequestDto);
KAVO_JSON_CODEC(CloseTerminalResultDto);

}  // namespace kavo::desktop::commands
