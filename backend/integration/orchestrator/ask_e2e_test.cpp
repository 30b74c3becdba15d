// Asks end to end: real stores in a temporary folder, the real mediator,
// mailbox, registries and launch, and in-process scripted sessions.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <thread>

#include "backend/integration/testing/ask_world.hpp"
#include "diag/capture.hpp"

namespace kavo::application {
namespace {

using ask_world::final_of;
using ask_world::hold;
using ask_world::World;
using domain::ReplyEvent;

std::vector<domain::AgentId> replied_agents(std::vector<domain::DomainEvent> events) {
  std::vector<domain::AgentId> out;
  for (const auto& e : events)
    if (const auto* r = std::get_if<domain::DomainEvent::AgentReplied>(&e.value))
      out.push_back(r->agent_id);
  return out;
}

TEST(AskEndToEnd, AChainAnswersBackAndTheAskThatClosesACycleIsRefused) {
  World w({"A", "B", "C"});
  w.script("A", [&](std::string_view prompt, std::stop_token stop) {
    auto b =
        w.service->dispatch(w.project, w.ask("b", "from A: " + std::string(prompt), "A"), stop);
    return final_of("A<" + (b ? *b->reply : b.error().message()) + ">");
  });
  w.script("B", [&](std::string_view, std::stop_token stop) {
    auto c = w.service->dispatch(w.project, w.ask("C", "from B", "B"), stop);
    return final_of("B<" + (c ? *c->reply : c.error().message()) + ">");
  });
  w.script("C", [&](std::string_view, std::stop_token stop) {
    auto a = w.service->dispatch(w.project, w.ask("A", "from C", "C"), stop);
    return final_of("C<" + (a ? *a->reply : a.error().message()) + ">");
  });

  auto outcome = w.service->dispatch(w.project, w.ask("a", "go"));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  EXPECT_EQ(*outcome->reply,
            "A<B<C<invalid input: délégation ré-entrante refusée : demander à l'agent 'A' "
            "créerait un cycle d'attente inter-agents (deadlock évité)>>>");
  EXPECT_EQ(outcome->detail, fmt::format("agent a replied ({} bytes)", outcome->reply->size()));
  EXPECT_EQ(replied_agents(w.bus->take()),
            (std::vector<domain::AgentId>{w.ids["C"], w.ids["B"], w.ids["A"]}));
  EXPECT_EQ(w.factory->starts, 3);
  w.expect_nothing_left("chain");

  // The sessions stay and are reused.
  auto again = w.service->dispatch(w.project, w.ask("A", "once more"));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->reply, outcome->reply);
  EXPECT_EQ(w.factory->starts, 3);
}

TEST(AskEndToEnd, RefusalsQueueNothingAndTakeNoLock) {
  World w({"A", "B"});
  w.script("B", [](std::string_view, std::stop_token) { return final_of("b"); });
  struct Case {
    const char* name;
    domain::OrchestratorCommand command;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"unknown", w.ask("nobody", "x", "A"), "not found: agent nobody"},
      {"trailing blank", w.ask("B ", "x", "A"), "not found: agent B "},
      {"self", w.ask("a", "x", "A"),
       "invalid input: délégation ré-entrante refusée : demander à l'agent 'a' créerait un "
       "cycle d'attente inter-agents (deadlock évité)"},
  };
  for (const Case& c : cases) {
    diag::Capture capture(diag::Capture::Echo::kOff);
    auto r = w.service->dispatch(w.project, c.command);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
    for (const std::string& line : capture.diag_lines())
      EXPECT_EQ(line.find("turn-lock"), std::string::npos) << c.name << ": " << line;
    w.expect_nothing_left(c.name);
  }
  EXPECT_EQ(w.factory->starts, 0);

  auto bare = std::make_shared<OrchestratorService>(OrchestratorServicePorts{
      nullptr, nullptr, std::make_shared<ListAgents>(ListAgentsPorts{w.contexts}), nullptr, nullptr,
      nullptr, w.profiles, w.terminals});
  auto r = bare->dispatch(w.project, w.ask("B", "x", "A"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "invalid input: la conversation inter-agent headless n'est pas disponible : registre "
            "de sessions structurées non câblé");
  EXPECT_FALSE(bare->ask_lock_for(w.ids["B"])->is_held());
  EXPECT_TRUE(bare->active_wait_dependencies(w.ids["A"]).empty());
}

// How one turn of the target ends, and what the asker and the task see.
TEST(AskEndToEnd, TurnsCloseAsTheirEndSays) {
  struct Case {
    const char* name;
    ask_world::Script script;
    bool cancel_door;
    std::string error;  // empty: answered "ok"
    domain::BackgroundTaskState task_state;
    std::string task_text;
  };
  const std::vector<Case> cases = {
      {"final", [](auto, auto) { return final_of("ok"); }, false, "",
       domain::BackgroundTaskState::Completed, "ok"},
      {"no final",
       [](auto, auto) {
         return Result<std::vector<ReplyEvent>, domain::AgentSessionError>(
             std::vector<ReplyEvent>{ReplyEvent::TextDelta{"hm"}});
       },
       false,
       "agent B returned to its prompt without calling kavo_reply (no answer was rendered); "
       "retry the request and ensure the agent replies via kavo_reply",
       domain::BackgroundTaskState::Failed,
       "NoReply: agent B returned to its prompt without calling kavo_reply (no answer was "
       "rendered); retry the request and ensure the agent replies via kavo_reply"},
      {"session says cancelled",
       [](auto, auto) {
         return Result<std::vector<ReplyEvent>, domain::AgentSessionError>(
             std::unexpected(domain::AgentSessionError::Io{"tour Annulé"}));
       },
       false, "process error: agent session io failed: tour Annulé",
       domain::BackgroundTaskState::Cancelled,
       "NoReply: process error: agent session io failed: tour Annulé"},
      {"session limit",
       [](auto, auto) {
         return Result<std::vector<ReplyEvent>, domain::AgentSessionError>(
             std::vector<ReplyEvent>{ReplyEvent::RateLimited{std::nullopt}});
       },
       false, "process error: le tour s'est clos en limite de session, sans contenu Final",
       domain::BackgroundTaskState::Failed,
       "NoReply: process error: le tour s'est clos en limite de session, sans contenu Final"},
      {"window expires", [](auto, std::stop_token stop) { return hold(stop); }, false,
       "process error: agent session reply timed out", domain::BackgroundTaskState::Failed,
       "Timeout: rendezvous inactivity window expired for target B"},
      {"door cancels", [](auto, std::stop_token stop) { return hold(stop); }, true,
       "internal error: ask cancelled: the requester stopped waiting",
       domain::BackgroundTaskState::Cancelled,
       "internal error: ask cancelled: the requester stopped waiting"},
  };
  for (const Case& c : cases) {
    // A window long enough for a scripted answer, short enough for a test.
    World w({"A", "B"}, c.cancel_door ? 3'600'000 : 200);
    std::atomic<bool> started = false;
    w.script("B", [&](std::string_view p, std::stop_token stop) {
      started = true;
      started.notify_all();
      return c.script(p, stop);
    });
    std::stop_source door;
    std::jthread canceller;
    if (c.cancel_door)
      canceller = std::jthread([&] {
        started.wait(false);
        door.request_stop();
      });
    auto r = w.service->dispatch(w.project, w.ask("B", "do it", "A"), door.get_token());
    canceller = {};
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
      EXPECT_EQ(*r->reply, "ok") << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
    w.expect_nothing_left(c.name);
    // The task of the rendezvous is the project's only task.
    auto doc = infrastructure::testing::slurp(w.root + "/.kavoi/background-tasks/" +
                                              w.project.id.to_string() + ".json");
    EXPECT_NE(doc.find(c.task_text), std::string::npos) << c.name << "\n" << doc;
    const char* state = c.task_state == domain::BackgroundTaskState::Completed ? "\"completed\""
                        : c.task_state == domain::BackgroundTaskState::Failed  ? "\"failed\""
                                                                               : "\"cancelled\"";
    EXPECT_NE(doc.find(state), std::string::npos) << c.name << "\n" << doc;
  }
}

// The task store fails: at the start the ask ends and frees the target;
// at the end the answer is kept and the failure only logged.
TEST(AskEndToEnd, TaskStoreFailuresNeverStrandTheTargetNorLoseTheAnswer) {
  {
    World w({"A", "B"});
    w.script("B", [](auto, auto) { return final_of("never"); });
    // A folder where the task document goes makes every write fail.
    std::filesystem::create_directories(w.tasks->path_for_project(w.project.id));
    auto r = w.service->dispatch(w.project, w.ask("B", "x", "A"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), "STORE") << r.error().message();
    std::filesystem::remove(w.tasks->path_for_project(w.project.id));
    w.expect_nothing_left("start fails");
  }
  {
    World w({"A", "B"});
    w.script("B", [&](auto, auto) {
      const std::string doc = w.tasks->path_for_project(w.project.id);
      std::filesystem::remove(doc);
      std::filesystem::create_directories(doc);
      return final_of("kept");
    });
    diag::Capture capture(diag::Capture::Echo::kOff);
    auto r = w.service->dispatch(w.project, w.ask("B", "x", "A"));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(*r->reply, "kept");
    bool logged = false;
    for (const std::string& line : capture.diag_lines())
      logged = logged || line.rfind("[rendezvous] task bookkeeping failed: task=", 0) == 0;
    EXPECT_TRUE(logged);
    const domain::RuntimeAgentKey key{w.project.id, w.ids["B"]};
    EXPECT_EQ(w.mailbox->pending(key), 0u);
    EXPECT_TRUE(std::holds_alternative<domain::AgentIdle>(w.inbox->busy_state(key)));
  }
}

// Two agents that each, while answering an ask, ask the other: the second
// to record its wait is refused at once instead of both waiting for each
// other's turn until the lock wait gives up.
TEST(AskEndToEnd, CrossedAsksDoNotWaitOnEachOther) {
  World w({"A", "B"});
  std::latch both_in_turn(2);
  std::atomic<int> refused = 0;
  const auto crossing = [&](std::string other, std::string self) {
    return [&, other, self](
               std::string_view prompt,
               std::stop_token stop) -> Result<std::vector<ReplyEvent>, domain::AgentSessionError> {
      if (prompt != "start") return final_of(self + " answers");
      both_in_turn.arrive_and_wait();
      auto r = w.service->dispatch(w.project, w.ask(other, "nested", self), stop);
      if (!r) ++refused;
      return final_of(r ? *r->reply : r.error().message());
    };
  };
  w.script("A", crossing("B", "A"));
  w.script("B", crossing("A", "B"));
  std::optional<AppResult<OrchestratorOutcome>> from_user_to_a;
  std::jthread user_a(
      [&] { from_user_to_a = w.service->dispatch(w.project, w.ask("A", "start")); });
  auto to_b = w.service->dispatch(w.project, w.ask("B", "start"));
  user_a.join();
  ASSERT_TRUE(to_b.has_value()) << to_b.error().message();
  ASSERT_TRUE(from_user_to_a->has_value()) << from_user_to_a->error().message();
  EXPECT_EQ(refused.load(), 1);
  w.expect_nothing_left("crossed");
}

}  // namespace
}  // namespace kavo::application
