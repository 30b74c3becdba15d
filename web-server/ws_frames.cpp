#include "web-server/ws_frames.hpp"

#include <fmt/core.h>

#include <iterator>

#include "backend/dto/events.hpp"
#include "base/base64.hpp"
#include "domain/events.hpp"
#include "domain/ports/pty_port.hpp"
#include "json/codec.hpp"
#include "json/json.hpp"
#include "web-server/ws_codec.hpp"

namespace kavo::web_server {

constexpr auto json_schema(json::Tag<ClientFrame>) {
  using R = ClientFrame;
  return json::record<R>("ClientFrame", json::required("id", &R::id),
                         json::required("kind", &R::kind),
                         json::defaulted("payload", &R::payload));
}
KAVO_JSON_DEFINE(ClientFrame)

Result<ClientFrame, std::string> parse_client_frame(std::string_view text) {
  auto read = json::read<ClientFrame>(text);
  if (!read) return std::unexpected(read.error().text());
  return std::move(*read);
}

ServerFrame ServerFrame::pong() { return {"pong", std::nullopt, json::Value(json::Object{})}; }

ServerFrame ServerFrame::error(std::optional<std::string> reply_to,
                               std::optional<std::string> session_id, std::string_view code,
                               std::string_view message) {
  json::Value session = session_id ? json::Value(std::move(*session_id)) : json::Value();
  return {"error", std::move(reply_to),
          json::Value(json::Object{{"code", std::string(code)},
                                   {"message", std::string(message)},
                                   {"sessionId", std::move(session)}})};
}

ServerFrame ServerFrame::attached(std::string reply_to, std::string_view session_id,
                                  std::uint16_t rows, std::uint16_t cols,
                                  std::span<const std::uint8_t> scrollback,
                                  std::uint64_t next_seq, bool gap,
                                  std::optional<std::string> assigned_conversation_id,
                                  std::span<const domain::TerminalSizeMark> sizes,
                                  std::optional<std::uint64_t> offset) {
  json::Array kept;
  if (!scrollback.empty())
    kept.push_back(json::Value(json::Object{{"bytesBase64", base64_encode(scrollback)},
                                            {"seq", std::uint64_t{0}}}));
  json::Value conversation =
      assigned_conversation_id ? json::Value(std::move(*assigned_conversation_id)) : json::Value();
  json::Object payload{{"assignedConversationId", std::move(conversation)},
                       {"gap", gap},
                       {"nextSeq", next_seq},
                       {"offset", offset ? json::Value(*offset) : json::Value()},
                       {"scrollback", std::move(kept)},
                       {"session", json::Value(json::Object{{"cols", std::uint64_t{cols}},
                                                            {"rows", std::uint64_t{rows}},
                                                            {"sessionId", std::string(session_id)}})},
                       {"status", "running"}};
  if (!sizes.empty() && !scrollback.empty()) {
    json::Array marks;
    for (const domain::TerminalSizeMark& m : sizes)
      marks.push_back(json::Value(json::Object{{"cols", std::uint64_t{m.cols}},
                                               {"offset", std::uint64_t{m.offset}},
                                               {"rows", std::uint64_t{m.rows}}}));
    payload.emplace_back("sizes", std::move(marks));
  }
  return {"terminal.attached", std::move(reply_to), json::Value(std::move(payload))};
}

ServerFrame ServerFrame::status(domain::SessionId session, std::string_view status,
                                std::optional<std::int32_t> exit_code) {
  return {"terminal.status", std::nullopt,
          json::Value(json::Object{
              {"exitCode", exit_code ? json::Value(std::int64_t{*exit_code}) : json::Value()},
              {"sessionId", fmt::format("{}", session)},
              {"status", std::string(status)}})};
}

ServerFrame ServerFrame::domain_event(const domain::DomainEvent& event) {
  return {"event.domain", std::nullopt, backend::dto::DomainEventDto::from(event).to_value()};
}

std::string ServerFrame::to_json() const {
  std::string out = "{\"kind\":";
  json::append_quoted(out, kind);
  if (reply_to) {
    out += ",\"replyTo\":";
    json::append_quoted(out, *reply_to);
  }
  out += ",\"payload\":";
  out += json::write_sorted(payload);
  out += '}';
  return out;
}

std::string terminal_output_json(std::string_view session_id, std::uint64_t seq,
                                 std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(4 * ((bytes.size() + 2) / 3) + session_id.size() + 96);
  out += R"({"kind":"terminal.output","payload":{"bytesBase64":")";
  append_base64(out, bytes);
  out += R"(","seq":)";
  fmt::format_to(std::back_inserter(out), "{}", seq);
  out += R"(,"sessionId":)";
  json::append_quoted(out, session_id);
  out += "}}";
  return out;
}

std::optional<std::uint16_t> payload_u16(const json::Value& payload, std::string_view name) {
  const json::Value* v = payload.find(name);
  if (v == nullptr || v->kind() != json::Value::Kind::Unsigned || v->as_unsigned() > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(v->as_unsigned());
}

Result<std::string, backend::dto::ErrorDto> payload_string(const json::Value& payload,
                                                           std::string_view name) {
  const json::Value* v = payload.find(name);
  if (v == nullptr || v->kind() != json::Value::Kind::String)
    return std::unexpected(backend::dto::ErrorDto::invalid(fmt::format("payload requires {}", name)));
  return std::string(v->as_string());
}

std::optional<std::string> payload_session_id(const json::Value& payload) {
  const json::Value* v = payload.find("sessionId");
  if (v == nullptr || v->kind() != json::Value::Kind::String) return std::nullopt;
  return std::string(v->as_string());
}

}  // namespace kavo::web_server
