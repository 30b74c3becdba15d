#include "web-server/ws_frames.hpp"

#include <gtest/gtest.h>

#include "domain/events.hpp"
#include "domain/ports/pty_port.hpp"
#include "json/json.hpp"

namespace kavo::web_server {
namespace ws_frames_test {
namespace {

constexpr std::string_view kId = "3f2b6f4e-1c2d-4e5f-8a9b-0c1d2e3f4a5b";

domain::SessionId session() { return domain::SessionId::from_uuid(*Uuid::parse(kId)); }

TEST(ClientFrames, ReadOrTheReadersDescription) {
  struct Case {
    std::string text;
    std::string kind;  // empty: refused with `error`
    std::string payload{};
    std::string error{};
  };
  const Case cases[] = {
      {R"({"id":"1","kind":"ping"})", "ping", "null"},
      {R"({"id":"1","kind":"input","payload":{"sessionId":"x"},"extra":true})", "input",
       R"({"sessionId":"x"})"},
      {R"({"id":"1","kind":"ping","payload":null})", "ping", "null"},
      {R"({"kind":"ping"})", "", "", "missing field `id` at line 1 column 15"},
      {R"({"id":"1"})", "", "", "missing field `kind` at line 1 column 10"},
      {R"({"id":"1","id":"2","kind":"ping"})", "", "", "duplicate field `id` at line 1 column 14"},
      {R"({"id":1,"kind":"ping"})", "", "",
       "invalid type: integer `1`, expected a string at line 1 column 7"},
      {R"([1])", "", "", "invalid type: integer `1`, expected a string at line 1 column 2"},
      {R"("x")", "", "", R"(invalid type: string "x", expected struct ClientFrame at line 1 column 3)"},
      {"{", "", "", "EOF while parsing an object at line 1 column 1"},
  };
  for (const Case& c : cases) {
    auto got = parse_client_frame(c.text);
    if (!c.kind.empty()) {
      ASSERT_TRUE(got) << c.text << ": " << got.error();
      EXPECT_EQ(got->kind, c.kind);
      EXPECT_EQ(got->id, "1");
      EXPECT_EQ(json::write_sorted(got->payload), c.payload) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error(), c.error) << c.text;
    }
  }
}

TEST(ServerFrames, WrittenWhole) {
  const std::uint8_t kept[] = {'$', ' '};
  const domain::TerminalSizeMark sizes[] = {{0, 24, 80}, {1, 30, 40}};
  struct Case {
    ServerFrame frame;
    std::string json;
  };
  const Case cases[] = {
      {ServerFrame::pong(), R"({"kind":"pong","payload":{}})"},
      {ServerFrame::error("7", "not-a-uuid", "INVALID", "invalid session id: x"),
       R"({"kind":"error","replyTo":"7","payload":{"code":"INVALID","message":"invalid session id: x","sessionId":"not-a-uuid"}})"},
      {ServerFrame::error(std::nullopt, std::nullopt, "WS_PROTOCOL", "incomplete websocket frame"),
       R"({"kind":"error","payload":{"code":"WS_PROTOCOL","message":"incomplete websocket frame","sessionId":null}})"},
      {ServerFrame::attached("2", kId, 24, 80, {}, 0, false, std::nullopt),
       std::string(R"({"kind":"terminal.attached","replyTo":"2","payload":{"assignedConversationId":null,"gap":false,"nextSeq":0,"offset":null,"scrollback":[],"session":{"cols":80,"rows":24,"sessionId":")") +
           std::string(kId) + R"("},"status":"running"}})"},
      {ServerFrame::attached("3", kId, 1, 2, kept, 1, true, "c-1"),
       std::string(R"({"kind":"terminal.attached","replyTo":"3","payload":{"assignedConversationId":"c-1","gap":true,"nextSeq":1,"offset":null,"scrollback":[{"bytesBase64":"JCA=","seq":0}],"session":{"cols":2,"rows":1,"sessionId":")") +
           std::string(kId) + R"("},"status":"running"}})"},
      {ServerFrame::attached("4", kId, 1, 2, kept, 1, false, std::nullopt, sizes, 70000),
       std::string(R"({"kind":"terminal.attached","replyTo":"4","payload":{"assignedConversationId":null,"gap":false,"nextSeq":1,"offset":70000,"scrollback":[{"bytesBase64":"JCA=","seq":0}],"session":{"cols":2,"rows":1,"sessionId":")") +
           std::string(kId) + R"("},"sizes":[{"cols":80,"offset":0,"rows":24},{"cols":40,"offset":1,"rows":30}],"status":"running"}})"},
      {ServerFrame::status(session(), "exited", 129),
       std::string(R"({"kind":"terminal.status","payload":{"exitCode":129,"sessionId":")") +
           std::string(kId) + R"(","status":"exited"}})"},
      {ServerFrame::status(session(), "exited", -1),
       std::string(R"({"kind":"terminal.status","payload":{"exitCode":-1,"sessionId":")") +
           std::string(kId) + R"(","status":"exited"}})"},
      {ServerFrame::status(session(), "exited", std::nullopt),
       std::string(R"({"kind":"terminal.status","payload":{"exitCode":null,"sessionId":")") +
           std::string(kId) + R"(","status":"exited"}})"},
      {ServerFrame::domain_event({domain::DomainEvent::AllDevicesRevoked{}}),
       R"({"kind":"event.domain","payload":{"type":"allDevicesRevoked"}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.frame.to_json(), c.json);
  EXPECT_EQ(terminal_output_json(kId, 7, kept),
            std::string(R"({"kind":"terminal.output","payload":{"bytesBase64":"JCA=","seq":7,"sessionId":")") +
                std::string(kId) + R"("}})");
}

TEST(ServerFrames, PayloadReaders) {
  const auto payload = *json::parse(
      R"({"rows":40,"big":70000,"neg":-1,"frac":1.5,"text":"9","null":null,"sessionId":"s","num":5})");
  struct U16 {
    std::string name;
    std::optional<std::uint16_t> value;
  };
  for (const U16& c : std::vector<U16>{{"rows", 40},
                                       {"big", std::nullopt},
                                       {"neg", std::nullopt},
                                       {"frac", std::nullopt},
                                       {"text", std::nullopt},
                                       {"null", std::nullopt},
                                       {"missing", std::nullopt}})
    EXPECT_EQ(payload_u16(payload, c.name), c.value) << c.name;
  EXPECT_EQ(payload_string(payload, "text"), "9");
  EXPECT_EQ(payload_string(payload, "num").error(),
            (backend::dto::ErrorDto{"INVALID", "payload requires num"}));
  EXPECT_EQ(payload_session_id(payload), "s");
  EXPECT_EQ(payload_session_id(*json::parse(R"({"sessionId":5})")), std::nullopt);
  EXPECT_EQ(payload_session_id(json::Value()), std::nullopt);
}

}  // namespace
}  // namespace ws_frames_test
}  // namespace kavo::web_server
