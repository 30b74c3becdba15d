#include <gtest/gtest.h>

#include "desktop/chat/chat_bridge.hpp"
#include "desktop/pty/pty_bridge.hpp"
#include "desktop/stream/view_channel.hpp"
#include "domain/ports/reply_event.hpp"

namespace kavo::desktop {
namespace {

namespace dto = backend::dto;

// A page channel; `gone` makes it refuse like the channel of a closed page.
class PageChannel final : public ViewChannel {
 public:
  bool send(std::string json) override {
    if (gone) return false;
    got.push_back(std::move(json));
    return true;
  }
  bool gone = false;
  std::vector<std::string> got;
};

TEST(ViewChannelSink, WritesTheChunksAsTheirJsonTexts) {
  auto page = std::make_shared<PageChannel>();
  ViewChannelSink<std::string> bytes(page);
  ViewChannelSink<dto::ReplyChunk> replies(page);
  EXPECT_TRUE(bytes.send("hi").delivered());
  EXPECT_TRUE(bytes.send(std::string("\x00\xff\x1b", 3)).delivered());
  EXPECT_TRUE(bytes.send("").delivered());
  EXPECT_TRUE(replies.send(dto::ReplyTextDelta{"a\"b"}).delivered());
  EXPECT_TRUE(replies.send(dto::ReplyToolActivity{"Read"}).delivered());
  EXPECT_TRUE(replies.send(dto::ReplyFinal{"done"}).delivered());
  EXPECT_TRUE(replies.send(dto::ReplyError{"boom"}).delivered());
  EXPECT_EQ(page->got,
            (std::vector<std::string>{
                "[104,105]", "[0,255,27]", "[]", R"({"kind":"textDelta","text":"a\"b"})",
                R"({"kind":"toolActivity","label":"Read"})", R"({"kind":"final","content":"done"})",
                R"({"kind":"error","message":"boom"})"}));
  page->gone = true;
  EXPECT_FALSE(bytes.send("x").delivered());
  EXPECT_FALSE(replies.send(dto::ReplyFinal{"x"}).delivered());
}

TEST(TerminalChunkJson, WritesEveryByteValueInDecimal) {
  std::string all;
  std::string expected = "[";
  for (int b = 0; b < 256; ++b) {
    all.push_back(static_cast<char>(b));
    expected += std::to_string(b) + (b == 255 ? "]" : ",");
  }
  EXPECT_EQ(terminal_chunk_json(all), expected);
  EXPECT_EQ(terminal_chunk_json(std::string(3, '\xff')), "[255,255,255]");
}

TEST(PtyBridge, ANewerChannelOutlivesAnOlderPump) {
  PtyBridge bridge;
  const auto session = domain::SessionId::new_random();
  auto first = std::make_shared<PageChannel>();
  auto second = std::make_shared<PageChannel>();
  EXPECT_EQ(bridge.register_channel(session, first), 0u);
  EXPECT_EQ(bridge.register_channel(session, second), 1u);
  bridge.unregister_if(session, 0);
  EXPECT_TRUE(bridge.try_send_output(session, "a").delivered());
  EXPECT_TRUE(first->got.empty());
  EXPECT_EQ(second->got, std::vector<std::string>{"[97]"});
  // A gone page fails the send; the entry stays until its owner removes it.
  second->gone = true;
  EXPECT_FALSE(bridge.try_send_output(session, "b").delivered());
  second->gone = false;
  EXPECT_TRUE(bridge.try_send_output(session, "c").delivered());
  bridge.unregister_if(session, 1);
  EXPECT_FALSE(bridge.try_send_output(session, "d").delivered());
}

TEST(ChatBridge, KeepsTheLastChunksForAClientThatComesBack) {
  ChatBridge bridge;
  const auto session = domain::SessionId::new_random();
  // Nothing is kept for a session no channel ever registered for.
  EXPECT_FALSE(bridge.try_send_output(session, dto::ReplyTextDelta{"lost"}).delivered());
  EXPECT_TRUE(bridge.scrollback(session).empty());

  auto page = std::make_shared<PageChannel>();
  EXPECT_EQ(bridge.register_channel(session, page), 0u);
  for (int i = 1; i <= 2001; ++i)
    bridge.try_send_output(session, dto::ReplyTextDelta{std::to_string(i)});
  auto kept = bridge.scrollback(session);
  ASSERT_EQ(kept.size(), 2000u);
  EXPECT_EQ(std::get<dto::ReplyTextDelta>(kept.front()).text, "2");
  EXPECT_EQ(std::get<dto::ReplyTextDelta>(kept.back()).text, "2001");
  EXPECT_EQ(page->got.size(), 2001u);

  bridge.detach_if(session, 0);
  EXPECT_EQ(bridge.register_channel(session, page), 1u);
  EXPECT_EQ(bridge.scrollback(session).size(), 2000u);
  // One chunk over the byte limit is kept alone: a client coming back
  // still finds the answer.
  const std::string long_answer(chat::kReplayBytes + 1, 'x');
  bridge.try_send_output(session, dto::ReplyFinal{long_answer});
  EXPECT_EQ(bridge.scrollback(session), std::vector<dto::ReplyChunk>{dto::ReplyFinal{long_answer}});
  EXPECT_EQ(chat::reply_chunk_bytes(dto::ReplyToolActivity{"é"}), 2u);
}

TEST(ChatChunks, ComeFromTheRepliesThatShow) {
  using E = domain::ReplyEvent;
  struct Case {
    E event;
    std::optional<dto::ReplyChunk> chunk;
  };
  const std::string empty(chat::kEmptyFinalMessage);
  const std::vector<Case> cases{
      {E::TextDelta{"t"}, dto::ReplyTextDelta{"t"}},
      {E::ToolActivity{"Bash"}, dto::ReplyToolActivity{"Bash"}},
      {E::Error{"bad"}, dto::ReplyError{"bad"}},
      {E::Final{"  answer \n"}, dto::ReplyFinal{"  answer \n"}},
      {E::Final{" \n\t "}, dto::ReplyError{empty}},
      {E::Final{""}, dto::ReplyError{empty}},
      {E::Final{"\xc2\xa0\xe3\x80\x80"}, dto::ReplyError{empty}},
      {E::Announcement{"hello"}, std::nullopt},
      {E::Progress{}, std::nullopt},
      {E::RateLimited{123}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(chat::chunk_from_event(c.event), c.chunk);
}

}  // namespace
}  // namespace kavo::desktop
