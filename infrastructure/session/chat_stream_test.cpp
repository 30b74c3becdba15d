#include "infrastructure/session/chat_stream.hpp"

#include <gtest/gtest.h>

#include "infrastructure/testing/session.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure {
namespace {

using testing::describe;
using Events = std::vector<std::string>;

TEST(ChatEndpoint, BuiltFromTheBaseUrl) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://h:1/v1", "http://h:1/v1/chat/completions"},
      {"http://h:1/v1///", "http://h:1/v1/chat/completions"},
      {"http://h/v1/chat/completions", "http://h/v1/chat/completions"},
      {"http://h/v1/chat/completions//", "http://h/v1/chat/completions"},
      {"http://h/v1/Chat/Completions", "http://h/v1/Chat/Completions/chat/completions"},
      {"", "/chat/completions"},
  };
  for (const auto& [base, url] : cases) EXPECT_EQ(chat_completions_endpoint(base), url) << base;
}

TEST(ChatTools, OfferedAsFunctions) {
  const domain::ToolSpec tool{"ask", "", json::Value(json::Object{{"type", "object"}})};
  EXPECT_EQ(
      json::write_compact(tool_spec_to_openai(tool)),
      R"({"function":{"description":"","name":"ask","parameters":{"type":"object"}},"type":"function"})");
}

std::string delta_text(const ChatDelta& d) {
  std::string out = "content=" + d.content + " reasoning=" + d.reasoning;
  for (const auto& p : d.tool_calls)
    out += " call[" + (p.index ? std::to_string(*p.index) : "-") + "," + p.call.id + "," +
           p.call.name + "," + p.call.arguments + "]";
  return out;
}

TEST(ChatDeltas, PayloadsAndWholeBodies) {
  struct Case {
    std::string payload;
    std::string delta;
  } deltas[] = {
      {"", "content= reasoning="},
      {" [DONE] ", "content= reasoning="},
      {R"({"choices":[]})", "content= reasoning="},
      {R"({"choices":[{"index":0}]})", "content= reasoning="},
      {R"({"choices":[{"delta":{"content":"a","reasoning_content":"r"}}]})",
       "content=a reasoning=r"},
      {R"({"choices":[{"delta":{"content":null,"reasoning_content":null,"reasoningContent":"x"}}]})",
       "content= reasoning="},
      {R"({"choices":[{"delta":{"reasoningContent":"x"}}]})", "content= reasoning=x"},
      {R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"c","function":{"name":"f","arguments":"{"}},)"
       R"({"id":"skipped: no function"},{"function":{}},{"function":{"arguments":{"a":1},"name":"g"}}]}}]})",
       "content= reasoning= call[1,c,f,{] call[-,,g,]"},
  };
  for (const Case& c : deltas) {
    auto d = parse_chat_delta(c.payload);
    ASSERT_TRUE(d) << c.payload;
    EXPECT_EQ(delta_text(*d), c.delta) << c.payload;
  }
  auto cut = parse_chat_delta(R"({"choices":[)");
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().message().starts_with(
      "agent session decode failed: chat delta JSON illisible: "));

  auto whole = parse_completion(
      R"({"choices":[{"message":{"content":"hi","tool_calls":[{"function":{"arguments":"{}"}}]}}]})");
  ASSERT_TRUE(whole);
  EXPECT_EQ(delta_text(*whole), "content=hi reasoning= call[-,,,{}]");
  for (const std::string body : {R"({"choices":[]})", R"({"choices":[{"delta":{}}]})", "[]"}) {
    auto missing = parse_completion(body);
    ASSERT_FALSE(missing) << body;
    EXPECT_EQ(missing.error().message(),
              "agent session decode failed: chat completion schema missing choices[0].message");
  }
  auto broken = parse_completion("{");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with(
      "agent session decode failed: chat completion JSON illisible: "));
}

// A stream with every line shape that matters, a UTF-8 character and CRLF
// endings; its last line has no "\n".
const std::string kStream =
    ": comment\n"
    "event: message\n"
    "id: 1\r\n"
    "\n"
    "DATA: {\"choices\":[{\"delta\":{\"content\":\"ignored\"}}]}\n"
    " data: {\"choices\":[{\"delta\":{\"content\":\"ignored\"}}]}\n"
    "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"think\"}}]}\r\n"
    "data:{\"choices\":[{\"delta\":{\"content\":\"h\xC3\xA9\",\"reasoning_content\":\"more\"}}]}\n"
    "data: "
    "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c1\",\"function\":{\"name\":"
    "\"one\",\"arguments\":\"{\\\"a\\\"\"}}]}}]}\n"
    "data: "
    "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":1,\"function\":{\"name\":\"two\","
    "\"arguments\":\"{}\"}}]}}]}\n"
    "data: "
    "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\":1}\"}}]}"
    "}]}\n"
    "data: "
    "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":2,\"id\":\"nameless\",\"function\":{"
    "\"arguments\":\"x\"}}]}}]}\n"
    "data: [DONE]\n"
    "data:[DONE]\n"
    "data: {\"choices\":[{\"delta\":{\"content\":\"\xE2\x82\xAC\"}}]}";

std::string outcome_text(const ChatOutcome& o) {
  std::string out = "content=" + o.content + " reasoning=" + o.reasoning;
  for (const auto& c : o.tool_calls)
    out += " call[" + c.id + "," + c.name + "," + c.arguments + "]";
  return out;
}

TEST(SseReader, TheSameOutcomeWhereverTheStreamIsCut) {
  const std::string expected_outcome =
      "content=h\xC3\xA9\xE2\x82\xAC reasoning=thinkmore call[c1,one,{\"a\":1}] "
      "call[call_two,two,{}]";
  const Events expected_events = {"TextDelta(think)", "TextDelta(h\xC3\xA9)",
                                  "TextDelta(\xE2\x82\xAC)"};
  for (std::size_t cut = 0; cut <= kStream.size(); ++cut) {
    Events emitted;
    SseReader reader([&](const domain::ReplyEvent& e) { emitted.push_back(describe(e)); });
    ASSERT_TRUE(reader.feed(kStream.substr(0, cut))) << cut;
    ASSERT_TRUE(reader.feed(kStream.substr(cut))) << cut;
    auto outcome = reader.finish();
    ASSERT_TRUE(outcome) << cut;
    EXPECT_EQ(outcome_text(*outcome), expected_outcome) << "cut at " << cut;
    EXPECT_EQ(describe(outcome->events), expected_events) << "cut at " << cut;
    EXPECT_EQ(emitted, expected_events) << "cut at " << cut;
  }
  // And byte by byte.
  SseReader reader(nullptr);
  for (const char c : kStream) ASSERT_TRUE(reader.feed(std::string_view(&c, 1)));
  auto outcome = reader.finish();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome_text(*outcome), expected_outcome);
}

TEST(SseReader, ALineIsHandledWhenItsNewlineArrives) {
  Events emitted;
  SseReader reader([&](const domain::ReplyEvent& e) { emitted.push_back(describe(e)); });
  ASSERT_TRUE(reader.feed("data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}"));
  EXPECT_TRUE(emitted.empty());
  ASSERT_TRUE(reader.feed("\n"));
  EXPECT_EQ(emitted, Events{"TextDelta(a)"});
}

TEST(SseReader, PiecesWithoutIndexFollowTheirPosition) {
  SseReader reader(nullptr);
  ASSERT_TRUE(reader.feed(
      "data: "
      "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"function\":{\"name\":\"a\",\"arguments\":\"1\"}"
      "},"
      "{\"id\":\"b-id\",\"function\":{\"name\":\"b\",\"arguments\":\"2\"}}]}}]}\n"
      "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"function\":{\"arguments\":\"3\"}},"
      "{\"function\":{\"arguments\":\"4\"}}]}}]}\n"));
  auto outcome = reader.finish();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome_text(*outcome), "content= reasoning= call[call_a,a,13] call[b-id,b,24]");
}

TEST(SseReader, AnUnreadablePayloadStopsTheReading) {
  Events emitted;
  SseReader reader([&](const domain::ReplyEvent& e) { emitted.push_back(describe(e)); });
  auto fed = reader.feed(
      "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n"
      "data: {\"choices\":[{\"delta\":\n"
      "data: {\"content\":\"b\"}}]}\n");
  ASSERT_FALSE(fed);
  EXPECT_TRUE(fed.error().message().starts_with(
      "agent session decode failed: chat delta JSON illisible: "));
  EXPECT_EQ(emitted, Events{"TextDelta(a)"});
}

TEST(ChatWholeAnswer, ReplyTextAndCalls) {
  Events emitted;
  auto emit = [&](const domain::ReplyEvent& e) { emitted.push_back(describe(e)); };
  auto reasoning = read_whole_answer(
      R"({"choices":[{"message":{"content":"  ","reasoning_content":"why"}}]})", emit);
  ASSERT_TRUE(reasoning);
  EXPECT_EQ(describe(reasoning->events), Events{"TextDelta(why)"});
  EXPECT_EQ(emitted, Events{"TextDelta(why)"});
  auto none = read_whole_answer(R"({"choices":[{"message":{}}]})", emit);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->events.empty());
  auto calls = read_whole_answer(
      "{\"choices\":[{\"message\":{\"content\":\"\xFF\",\"tool_calls\":[{\"function\":{"
      "\"arguments\":\"{}\"}}]}}]}",
      nullptr);
  ASSERT_TRUE(calls);
  EXPECT_EQ(outcome_text(*calls), "content=\xEF\xBF\xBD reasoning= call[,,{}]");
}

TEST(ChatStatus, ReasonPhrases) {
  EXPECT_EQ(status_text(422), "422 Unprocessable Entity");
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(599), "599");
}

}  // namespace
}  // namespace kavo::infrastructure
