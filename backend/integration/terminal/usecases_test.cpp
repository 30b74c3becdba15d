#include "application/terminal/usecases.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "application/testing/fake_pty.hpp"
#include "domain/events.hpp"
#include "domain/testing/event_bus.hpp"
#include "infrastructure/pty.hpp"

namespace kavo::application {
namespace {

using domain::SessionId;
using testing::FakePty;

struct Terminals : ::testing::Test {
  std::shared_ptr<FakePty> pty = std::make_shared<FakePty>();
  std::shared_ptr<TerminalSessions> terminals = std::make_shared<TerminalSessions>();
  std::shared_ptr<domain::testing::FakeEventBus> events =
      std::make_shared<domain::testing::FakeEventBus>();
  OpenTerminal open{{pty, terminals, events}};
  CloseTerminal close{{pty, terminals}};
  ResizeTerminal resize{{pty, terminals}};
  WriteToTerminal write{{pty, terminals}};
};

TEST_F(Terminals, OpenChecksItsInputInOrder) {
  struct Case {
    std::string cwd;
    std::uint16_t rows, cols;
    std::string error;
  };
  const Case cases[] = {
      {"", 24, 80, "invalid input: field `project.root` must not be empty"},
      {"   ", 24, 80, "invalid input: field `project.root` must not be empty"},
      {"src", 0, 80, "invalid input: path `src` must be absolute"},
      {"/w", 0, 80, "invalid input: pty size must have rows>0 and cols>0, got rows=0 cols=80"},
      {"C:\\work", 24, 0,
       "invalid input: pty size must have rows>0 and cols>0, got rows=24 cols=0"},
  };
  auto stream = events->subscribe();
  for (const auto& c : cases) {
    auto r = open.execute({c.cwd, {}, std::nullopt, c.rows, c.cols});
    ASSERT_FALSE(r) << c.cwd;
    EXPECT_EQ(r.error().message(), c.error);
  }
  EXPECT_TRUE(pty->spawned().empty());
  EXPECT_TRUE(terminals->handles().empty());
  events->close();
  EXPECT_FALSE(stream->next());
}

TEST_F(Terminals, ProgramIsTheCommandOrTheShell) {
  struct Case {
    std::optional<std::string> shell;
    std::optional<std::string> command;
    std::string program;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "/bin/sh"},
      {"/usr/bin/zsh", std::nullopt, "/usr/bin/zsh"},
      {"", std::nullopt, ""},
      {"/usr/bin/zsh", "htop", "htop"},
  };
  const char* saved = getenv("SHELL");
  const std::optional<std::string> restore =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  for (const auto& c : cases) {
    if (c.shell)
      setenv("SHELL", c.shell->c_str(), 1);
    else
      unsetenv("SHELL");
    ASSERT_TRUE(open.execute({"/w", {"-l"}, c.command, 24, 80}));
    EXPECT_EQ(pty->spawned().back().spec.program, c.program);
    EXPECT_EQ(pty->spawned().back().spec.args, std::vector<std::string>{"-l"});
  }
  if (restore)
    setenv("SHELL", restore->c_str(), 1);
  else
    unsetenv("SHELL");
}

TEST_F(Terminals, OpenRegistersAShellAndAnnouncesIt) {
  auto stream = events->subscribe();
  auto a = open.execute({"/w ", {}, "sh", 30, 100});
  auto b = open.execute({"/w", {}, "sh", 30, 100});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->cwd, "/w ");
  EXPECT_NE(a->node_id, b->node_id);
  EXPECT_TRUE(terminals->is_node_live(a->node_id));
  EXPECT_EQ(terminals->handle(a->id), a->id);
  EXPECT_TRUE(LiveSessions(terminals, std::make_shared<StructuredSessions>())
                  .live_agent_snapshots()
                  .empty());
  auto event = stream->next();
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, domain::DomainEvent(domain::DomainEvent::PtyOutput{a->id, {}}));
}

TEST_F(Terminals, SpawnFailureRegistersNothing) {
  pty->fail_spawn = domain::PtyError::Spawn{"no pty"};
  auto r = open.execute({"/w", {}, std::nullopt, 24, 80});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "process error: pty spawn failed: no pty");
  EXPECT_TRUE(terminals->handles().empty());
}

TEST_F(Terminals, UnknownSessionsAndSizes) {
  const SessionId unknown = SessionId::new_random();
  const std::string missing = "not found: terminal session " + unknown.to_string();
  EXPECT_EQ(close.execute(unknown).error().message(), missing);
  EXPECT_EQ(write.execute({{}, unknown}).error().message(), missing);
  EXPECT_EQ(resize.execute({unknown, 10, 10}).error().message(), missing);
  EXPECT_EQ(resize.execute({unknown, 0, 10}).error().code(), "INVALID");
}

TEST_F(Terminals, WriteResizeCloseReachThePort) {
  auto t = open.execute({"/w", {}, "sh", 24, 80});
  ASSERT_TRUE(t);
  ASSERT_TRUE(write.execute({{}, t->id}));
  ASSERT_TRUE(write.execute({{'l', 's', '\n'}, t->id}));
  ASSERT_TRUE(resize.execute({t->id, 50, 132}));
  EXPECT_EQ(pty->writes().size(), 2u);
  EXPECT_EQ(pty->writes()[1].second, (std::vector<std::uint8_t>{'l', 's', '\n'}));
  EXPECT_EQ(std::get<1>(pty->resizes().at(0)), 50);
  ASSERT_TRUE(close.execute(t->id));
  EXPECT_FALSE(pty->alive(t->id));
  EXPECT_EQ(close.execute(t->id).error().code(), "NOT_FOUND");
}

// A kill that fails while the port still knows the terminal keeps it
// registered, so it can be closed again; an unknown handle does not.
TEST_F(Terminals, FailedKillKeepsTheTerminalReachable) {
  auto t = open.execute({"/w", {}, "sh", 24, 80});
  ASSERT_TRUE(t);
  const domain::ConversationId conversation = domain::ConversationId::new_random();
  terminals->bind_conversation(conversation, t->id);
  pty->fail_kill = domain::PtyError::Io{"EIO"};
  EXPECT_EQ(close.execute(t->id).error().message(), "process error: pty io failed: EIO");
  EXPECT_EQ(terminals->handle(t->id), t->id);
  auto taken = terminals->take(t->id);  // the binding came back too
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->conversations, std::vector<domain::ConversationId>{conversation});
  terminals->restore(std::move(*taken));
  ASSERT_TRUE(close.execute(t->id));

  auto u = open.execute({"/w", {}, "sh", 24, 80});
  ASSERT_TRUE(u);
  pty->fail_kill = domain::PtyError::HandleNotFound{};
  EXPECT_FALSE(close.execute(u->id));
  EXPECT_EQ(terminals->handle(u->id), std::nullopt);
}

TEST(TerminalsOverPty, ShellRunsTypesAndCloses) {
  std::shared_ptr<domain::PtyPort> pty = infrastructure::PtyAdapter::create();
  auto terminals = std::make_shared<TerminalSessions>();
  auto events = std::make_shared<domain::testing::FakeEventBus>();
  OpenTerminal open{{pty, terminals, events}};
  auto t = open.execute(
      {"/tmp", {"-c", "stty -echo; read x; echo got:$x; sleep 30"}, "/bin/sh", 24, 80});
  ASSERT_TRUE(t) << t.error().message();
  auto stream = pty->subscribe_output(t->id);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(WriteToTerminal({pty, terminals}).execute({{'h', 'i', '\n'}, t->id}));
  std::string seen;
  if (auto scroll = pty->scrollback(t->id)) seen.assign(scroll->begin(), scroll->end());
  while (seen.find("got:hi") == std::string::npos) {
    auto chunk = (*stream)->next();
    ASSERT_TRUE(chunk) << seen;
    seen.append(chunk->begin(), chunk->end());
  }
  ASSERT_TRUE(ResizeTerminal({pty, terminals}).execute({t->id, 40, 120}));
  ASSERT_TRUE(CloseTerminal({pty, terminals}).execute(t->id));
  EXPECT_FALSE(pty->try_wait(t->id));  // forgotten by the port once killed
}

}  // namespace
}  // namespace kavo::application
