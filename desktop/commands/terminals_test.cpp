#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <thread>

#include "application/terminal/registry.hpp"
#include "base/unique_fd.hpp"
#include "backend/core/modules/shared.hpp"
#include "desktop/commands/terminal_io.hpp"
#include "desktop/commands/window_door.hpp"
#include "desktop/testing/command_fixture.hpp"
#include "diag/capture.hpp"
#include "domain/ports/memory_store.hpp"
#include "domain/ports/pty_port.hpp"
#include "domain/ports/secret_store.hpp"
#include "domain/ports/skill_store.hpp"
#include "domain/ports/template_store.hpp"
#include "infrastructure/testing/eventually.hpp"

// A namespace per file: CI compiles several test files as one unit.
namespace kavo::desktop::commands::testing::terminals_test {
namespace {

using infrastructure::testing::eventually;
using infrastructure::testing::thread_count;

std::string bytes_json(std::string_view text) {
  return json::write_compact(std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::size_t occurrences(std::string_view hay, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

struct TerminalCommands : CommandTest {
  // Opens a terminal on channel `ch` and answers its session id.
  std::string open(std::uint64_t ch, std::string command_json) {
    const std::string answer = call(
        "open_terminal",
        fmt::format(
            R"({{"request":{{"cwd":"{}","rows":24,"cols":80{}}},"onOutput":"__CHANNEL__:{}"}})",
            dir.path(), command_json, ch));
    EXPECT_TRUE(answer.starts_with(R"(ok {"sessionId":")")) << answer;
    const std::string id = answer.size() > 53 ? answer.substr(17, 36) : std::string();
    EXPECT_EQ(
        answer,
        fmt::format(R"(ok {{"sessionId":"{}","cwd":"{}","rows":24,"cols":80,"cellKind":"pty"}})",
                    id, dir.path()));
    return id;
  }
  std::string write(std::string_view session, std::string_view text) {
    return call("write_terminal", fmt::format(R"({{"request":{{"sessionId":"{}","data":{}}}}})",
                                              session, bytes_json(text)));
  }
  // Routes without waiting for the answer.
  std::future<ipc::Answer> write_later(std::string_view session, std::string_view text) {
    auto answered = std::make_shared<std::promise<ipc::Answer>>();
    auto future = answered->get_future();
    auto args = json::parse(
        fmt::format(R"({{"request":{{"sessionId":"{}","data":{}}}}})", session, bytes_json(text)));
    EXPECT_TRUE(router->route({"write_terminal", std::move(*args), "main", nullptr,
                               [answered](ipc::Answer a) { answered->set_value(std::move(a)); }}));
    return future;
  }
  WindowDoor& door() { return *state->window_door; }
};

TEST(TypedBytes, DescriptionShowsNoTypedCharacter) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  const std::vector<Case> cases{
      {{}, "<empty>"},
      {{'h', 'u', 'n', 't', 'e', 'r', '2', '\r'}, R"(<7 chars>\r)"},
      {{0x1B, 0x5B, 0x41}, R"(\x1b<2 chars>)"},
      {{0x03}, R"(\x03)"},
      {{'a', '\r', 'b'}, R"(<1 char>\r<1 char>)"},
      {{0x0A, 0x0D, 0x7F, 0x00, 0x09, 0x1F}, R"(\n\r\x7f\x00\x09\x1f)"},
      // é, a stray continuation byte, then a byte no UTF-8 has.
      {{0xC3, 0xA9, 0x80, 0xFF}, "<2 chars>"},
      {std::vector<std::uint8_t>(16, 'a'), "<16 chars>"},
      {std::vector<std::uint8_t>(17, '\n'), "<bulk>"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_typed_bytes(c.bytes), c.text);
  // Whatever is typed, the same text stands for it.
  for (unsigned b = 0x20; b <= 0xFF; ++b) {
    if (b == 0x7F) continue;
    const std::vector<std::uint8_t> typed{static_cast<std::uint8_t>(b), '\r'};
    EXPECT_EQ(describe_typed_bytes(typed), R"(<1 char>\r)") << b;
  }
}

TEST_F(TerminalCommands, RefusalsAnswerTheirTexts) {
  const std::string unknown = "99999999-9999-4999-8999-999999999999";
  struct Case {
    std::string command;
    std::string args;
    std::string answer;
  };
  const std::vector<Case> cases{
      {"open_terminal", R"({"request":{"cwd":"","rows":24,"cols":80},"onOutput":"__CHANNEL__:1"})",
       R"(err {"code":"INVALID","message":"invalid input: field `project.root` must not be empty"})"},
      {"open_terminal",
       R"({"request":{"cwd":"rel/dir","rows":24,"cols":80},"onOutput":"__CHANNEL__:1"})",
       R"(err {"code":"INVALID","message":"invalid input: path `rel/dir` must be absolute"})"},
      {"open_terminal", R"({"request":{"cwd":"/","rows":0,"cols":80},"onOutput":"__CHANNEL__:1"})",
       R"(err {"code":"INVALID","message":"invalid input: pty size must have rows>0 and cols>0, got rows=0 cols=80"})"},
      {"write_terminal", R"({"request":{"sessionId":"x","data":[1]}})",
       R"(err {"code":"INVALID","message":"invalid session id: x"})"},
      {"write_terminal", fmt::format(R"({{"request":{{"sessionId":"{}","data":[]}}}})", unknown),
       fmt::format(R"(err {{"code":"NOT_FOUND","message":"not found: terminal session {}"}})",
                   unknown)},
      {"resize_terminal",
       fmt::format(R"({{"request":{{"sessionId":"{}","rows":0,"cols":5}}}})", unknown),
       R"(err {"code":"INVALID","message":"invalid input: pty size must have rows>0 and cols>0, got rows=0 cols=5"})"},
      {"resize_terminal",
       fmt::format(R"({{"request":{{"sessionId":"{}","rows":3,"cols":5}}}})", unknown),
       fmt::format(R"(err {{"code":"NOT_FOUND","message":"not found: terminal session {}"}})",
                   unknown)},
      {"close_terminal", R"({"sessionId":" x"})",
       R"(err {"code":"INVALID","message":"invalid session id:  x"})"},
      {"close_terminal", fmt::format(R"({{"sessionId":"{}"}})", unknown),
       fmt::format(R"(err {{"code":"NOT_FOUND","message":"not found: terminal session {}"}})",
                   unknown)},
      {"reattach_terminal", R"({"sessionId":"x","onOutput":"__CHANNEL__:1"})",
       R"(err {"code":"INVALID","message":"invalid session id: x"})"},
      {"reattach_terminal",
       fmt::format(R"({{"sessionId":"{}","onOutput":"__CHANNEL__:1"}})", unknown),
       R"(err {"code":"PROCESS","message":"process error: pty handle not found"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    EXPECT_EQ(call(c.command, c.args), c.answer);
  }
  EXPECT_EQ(door().pumps.running(), 0u);
  EXPECT_TRUE(state->core->ports->terminal_sessions->handles().empty());
  EXPECT_TRUE(channel(1)->messages().empty());
}

// The typed text reaches the shell and its echo the page; the log shows
// counts and control bytes, never the typed characters.
TEST_F(TerminalCommands, TypedLineRunsAndLogHidesText) {
  const std::string id = open(1, R"(,"command":"/bin/sh")");
  diag::Capture capture(diag::Capture::Echo::kOff);
  EXPECT_EQ(write(id, "echo kavo-$((6*7))\n"), "ok null");
  EXPECT_TRUE(channel(1)->wait_for_bytes("kavo-42"));
  EXPECT_EQ(write(id, "pw\r"), "ok null");
  EXPECT_EQ(
      capture.diag_lines(),
      (std::vector<std::string>{
          fmt::format("[pty-write] write_terminal start: session={} bytes=19 control=<bulk>", id),
          fmt::format("[pty-write] write_terminal ok: session={} bytes=19 control=<bulk>", id),
          fmt::format(R"([pty-write] write_terminal start: session={} bytes=3 control=<2 chars>\r)",
                      id),
          fmt::format(R"([pty-write] write_terminal ok: session={} bytes=3 control=<2 chars>\r)",
                      id),
      }));
  EXPECT_EQ(call("resize_terminal",
                 fmt::format(R"({{"request":{{"sessionId":"{}","rows":30,"cols":100}}}})", id)),
            "ok null");
  EXPECT_EQ(call("close_terminal", fmt::format(R"({{"sessionId":"{}"}})", id)), R"(ok {"code":1})");
  EXPECT_EQ(
      call("close_terminal", fmt::format(R"({{"sessionId":"{}"}})", id)),
      fmt::format(R"(err {{"code":"NOT_FOUND","message":"not found: terminal session {}"}})", id));
  EXPECT_TRUE(eventually([&] { return door().pumps.running() == 0; }));
}

// What a program prints before the page listens reaches the page once: in
// the scrollback sent first, or through the pump, never both.
TEST_F(TerminalCommands, EarlyOutputArrivesOnce) {
  const std::string id = open(1, R"(,"command":"/bin/sh","args":["-c","printf early-bird"])");
  EXPECT_TRUE(channel(1)->wait_for_bytes("early-bird"));
  // The output ended: the pump ends and drops its registration.
  EXPECT_TRUE(eventually([&] { return door().pumps.running() == 0; }));
  EXPECT_EQ(occurrences(channel(1)->bytes(), "early-bird"), 1u);
  EXPECT_FALSE(state->pty_bridge->try_send_output(id_of<domain::SessionId>(id), "x").delivered());
  // Shown again: the scrollback holds it; the new pump ends at once and
  // drops only its own registration.
  const std::string again = call(
      "reattach_terminal", fmt::format(R"({{"sessionId":"{}","onOutput":"__CHANNEL__:2"}})", id));
  EXPECT_EQ(again,
            fmt::format(R"(ok {{"sessionId":"{}","scrollback":{},"sizes":[{{"offset":0,"rows":24,"cols":80}}]}})",
                        id, bytes_json("early-bird")));
  EXPECT_TRUE(eventually([&] { return door().pumps.running() == 0; }));
  EXPECT_TRUE(channel(2)->messages().empty());
}

// A second client takes the terminal over: the first pump ends without
// removing the new registration, and only the new channel sees later output.
TEST_F(TerminalCommands, ReattachMovesOutputToNewChannel) {
  const std::string id = open(1, R"(,"command":"/bin/cat")");
  EXPECT_EQ(write(id, "first\n"), "ok null");
  ASSERT_TRUE(channel(1)->wait_for_bytes("first\r\nfirst\r\n"));
  // The answer gives the sizes its scrollback was written at: 24x80, and
  // from the resize on (nothing yet) 30x100.
  EXPECT_EQ(call("resize_terminal",
                 fmt::format(R"({{"request":{{"sessionId":"{}","rows":30,"cols":100}}}})", id)),
            "ok null");
  const std::string again = call(
      "reattach_terminal", fmt::format(R"({{"sessionId":"{}","onOutput":"__CHANNEL__:2"}})", id));
  EXPECT_EQ(
      again,
      fmt::format(
          R"(ok {{"sessionId":"{}","scrollback":{},"sizes":[{{"offset":0,"rows":24,"cols":80}},{{"offset":14,"rows":30,"cols":100}}]}})",
          id, bytes_json("first\r\nfirst\r\n")));
  const std::string seen_by_first = channel(1)->bytes();
  EXPECT_EQ(write(id, "second\n"), "ok null");
  ASSERT_TRUE(channel(2)->wait_for_bytes("second\r\nsecond\r\n"));
  EXPECT_EQ(occurrences(channel(2)->bytes(), "first"), 0u);
  EXPECT_TRUE(eventually([&] { return door().pumps.running() == 1; }));
  EXPECT_EQ(channel(1)->bytes(), seen_by_first);
  // A page gone: the pump ends at its next chunk.
  channel(2)->dead = true;
  EXPECT_EQ(write(id, "third\n"), "ok null");
  EXPECT_TRUE(eventually([&] { return door().pumps.running() == 0; }));
}

// A write into a terminal whose program reads nothing waits on that
// terminal's writer alone: the other terminal answers, in order, and the
// blocked write fails once its terminal is closed.
TEST_F(TerminalCommands, BlockedWriteHoldsUpOnlyItsTerminal) {
  const std::string stuck = open(
      1, R"(,"command":"/bin/sh","args":["-c","stty raw -echo; echo ready $(tty) .; exec sleep 60"])");
  ASSERT_TRUE(channel(1)->wait_for_bytes(" ."));
  const std::string said = channel(1)->bytes();
  const std::size_t at = said.find("/dev/pts/");
  ASSERT_NE(at, std::string::npos) << said;
  const std::string tty = said.substr(at, said.find(' ', at) - at);
  const std::string other = open(2, R"(,"command":"/bin/cat")");
  diag::Capture capture(diag::Capture::Echo::kOff);
  auto blocked = write_later(stuck, std::string(1 << 20, 'x'));
  // The blocked write is under way, its terminal found, once the first of
  // its bytes wait unread there: a close before that finds no write.
  {
    kavo::UniqueFd slave(::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(slave) << tty;
    EXPECT_TRUE(eventually([&] {
      int unread = 0;
      return ::ioctl(slave.get(), FIONREAD, &unread) == 0 && unread > 0;
    }));
  }
  auto queued = write_later(stuck, "y");
  auto one = write_later(other, "one\n");
  auto two = write_later(other, "two\n");
  ASSERT_EQ(one.wait_for(60s), std::future_status::ready);
  ASSERT_EQ(two.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(one.get().ok);
  EXPECT_TRUE(two.get().ok);
  ASSERT_TRUE(channel(2)->wait_for_bytes("two\r\n"));
  EXPECT_LT(channel(2)->bytes().find("one"), channel(2)->bytes().find("two"));
  EXPECT_EQ(blocked.wait_for(0s), std::future_status::timeout);

  EXPECT_EQ(call("close_terminal", fmt::format(R"({{"sessionId":"{}"}})", stuck)),
            R"(ok {"code":1})");
  ASSERT_EQ(blocked.wait_for(60s), std::future_status::ready);
  const ipc::Answer failed = blocked.get();
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(
      failed.json.starts_with(R"({"code":"PROCESS","message":"process error: pty io failed: )"))
      << failed.json;
  ASSERT_EQ(queued.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(
      queued.get().json,
      fmt::format(R"({{"code":"NOT_FOUND","message":"not found: terminal session {}"}})", stuck));
}

// The state going ends every terminal, writer and pump it started.
TEST_F(TerminalCommands, WorkspaceJoinsItsThreads) {
  const std::size_t before = thread_count();
  open(1, R"(,"command":"/bin/sh","args":["-c","exec sleep 60"])");
  open(2, R"(,"command":"/bin/cat")");
  EXPECT_GT(thread_count(), before);
  const auto pty = core->ports->pty;
  const auto handles = state->core->ports->terminal_sessions->handles();
  state->window_door.reset();
  for (const auto& h : handles) EXPECT_FALSE(pty->process_id(h));
  EXPECT_TRUE(eventually([&] { return thread_count() <= before; }));
}

}  // namespace
}  // namespace kavo::desktop::commands::testing::terminals_test
