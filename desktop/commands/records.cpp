#include "desktop/commands/records.hpp"

#include <fmt/core.h>

#include "json/codec.hpp"

namespace kavo::desktop::commands {

namespace dto = backend::dto;

dto::DtoResult<application::WriteToTerminalInput> WriteTerminalRequestDto::into_input() const {
  const domain::SessionId id = KAVO_TRY(dto::parse_session_id(session_id));
  return application::WriteToTerminalInput{data, id};
}

dto::DtoResult<domain::TabId> parse_tab_id(std::string_view text) {
  const auto uuid = Uuid::parse(text);
  if (!uuid)
    return std::unexpected(dto::ErrorDto::invalid(fmt::format("invalid tab id: {}", text)));
  return domain::TabId::from_uuid(*uuid);
}

constexpr auto json_schema(json::Tag<WriteTerminalRequestDto>) {
  using R = WriteTerminalRequestDto;
  return json::record<R>("WriteTerminalRequestDto", json::required("sessionId", &R::session_id),
                         json::required("data", &R::data));
}
KAVO_JSON_DEFINE(WriteTerminalRequestDto)

constexpr auto json_schema(json::Tag<CloseTerminalResultDto>) {
  using R = CloseTerminalResultDto;
  return json::record<R>("CloseTerminalResultDto", json::optional("code", &R::code));
}
KAVO_JSON_DEFINE(CloseTerminalResultDto)

}  // namespace kavo::desktop::commands
