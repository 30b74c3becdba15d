// The thirteen agent commands through `dispatch`, over the real stores in a
// temporary project, the real launch with /bin/sh pseudo-terminals, the
// real background runner, and fakes only for the memory store and the
// session factory. Each table gives command → detail and reply, or the
// error text, then what the files and events are after.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "application/agent/lifecycle.hpp"
#include "application/agent/lifecycle/launch_agent.hpp"
#include "application/background.hpp"
#include "application/orchestrator/context_guard.hpp"
#include "application/orchestrator/service.hpp"
#include "application/skill/usecases.hpp"
#include "application/terminal/registry.hpp"
#include "application/terminal/usecases.hpp"
#include "application/testing/fake_memory_recall.hpp"
#include "application/testing/fake_permission_store.hpp"
#include "application/testing/fake_session_factory.hpp"
#include "application/testing/recording_event_bus.hpp"
#include "application/workstate/live.hpp"
#include "backend/integration/testing/orchestrator_support.hpp"
#include "domain/events.hpp"
#include "domain/ports/conversation_registry.hpp"
#include "domain/testing/fake_clock.hpp"
#include "domain/work/background_task.hpp"
#include "infrastructure/background_task/runner.hpp"
#include "infrastructure/id/uuid_generator.hpp"
#include "infrastructure/process.hpp"
#include "infrastructure/pty.hpp"
#include "infrastructure/runtime.hpp"
#include "infrastructure/sandbox/landlock.hpp"
#include "infrastructure/store/background_task/store.hpp"
#include "infrastructure/store/live_state.hpp"
#include "infrastructure/store/profile.hpp"
#include "infrastructure/store/skill.hpp"

namespace kavo::application {
namespace {

using domain::OrchestratorCommand;
using orchestrator_testing::MemoryNotes;
using orchestrator_testing::ProjectOnDisk;
using orchestrator_testing::RecordingGuard;
namespace fs = std::filesystem;
using C = OrchestratorCommand;
using Command = decltype(OrchestratorCommand::value);

class FileLiveState final : public LiveStateProvider, public LiveStateReadProvider {
 public:
  explicit FileLiveState(std::shared_ptr<domain::Clock> clock) : clock_(std::move(clock)) {}
  std::shared_ptr<UpdateLiveState> live_state_for(std::string_view root) override {
    return std::make_shared<UpdateLiveState>(UpdateLiveStatePorts{
        std::make_shared<infrastructure::store::live_state::FsLiveStateStore>(root), clock_});
  }
  std::shared_ptr<GetLiveStateLean> live_state_lean_for(std::string_view root) override {
    return std::make_shared<GetLiveStateLean>(GetLiveStateLeanPorts{
        std::make_shared<infrastructure::store::live_state::FsLiveStateStore>(root), clock_});
  }

 private:
  std::shared_ptr<domain::Clock> clock_;
};

domain::AgentProfile shell_profile() {
  domain::AgentProfile p;
  p.id = domain::ProfileId::from_uuid(*Uuid::parse("5e11aaaa-0000-4000-8000-000000000001"));
  p.name = "Shell Agent";
  p.command = "/bin/sh";
  p.context_injection.value = domain::ContextInjection::ConventionFile{"AGENTS.md"};
  p.cwd_template = "{agentRunDir}";
  return p;
}

// Everything a service needs, built over one temporary project.
struct Orchestra {
  ProjectOnDisk p{{"Alice", "bob"}, /*designate_first=*/true};
  std::shared_ptr<domain::testing::FakeClock> clock =
      std::make_shared<domain::testing::FakeClock>(1'700'000'000'000);
  std::shared_ptr<infrastructure::UuidGenerator> ids =
      std::make_shared<infrastructure::UuidGenerator>();
  std::shared_ptr<testing::RecordingEventBus> events =
      std::make_shared<testing::RecordingEventBus>();
  std::shared_ptr<infrastructure::store::profile::FsProfileStore> profiles =
      std::make_shared<infrastructure::store::profile::FsProfileStore>(p.dir / "data", p.files);
  std::shared_ptr<infrastructure::store::skill::FsSkillStore> skills =
      std::make_shared<infrastructure::store::skill::FsSkillStore>(p.dir / "data", p.files);
  std::shared_ptr<domain::PtyPort> pty = infrastructure::PtyAdapter::with_sandbox_enforcer(
      infrastructure::PtyAdapter::create(), std::make_shared<infrastructure::LandlockSandbox>());
  std::shared_ptr<TerminalSessions> terminals = std::make_shared<TerminalSessions>();
  std::shared_ptr<StructuredSessions> structured = std::make_shared<StructuredSessions>();
  std::shared_ptr<testing::FakePermissionStore> permissions =
      std::make_shared<testing::FakePermissionStore>();
  std::shared_ptr<RecordingGuard> guard = std::make_shared<RecordingGuard>();
  std::shared_ptr<MemoryNotes> notes = std::make_shared<MemoryNotes>();
  std::shared_ptr<FileLiveState> live = std::make_shared<FileLiveState>(clock);
  std::shared_ptr<infrastructure::store::FsBackgroundTaskStore> tasks =
      std::make_shared<infrastructure::store::FsBackgroundTaskStore>(p.dir / "data");
  std::shared_ptr<infrastructure::CommandBackgroundRunner> runner =
      std::make_shared<infrastructure::CommandBackgroundRunner>(pty, clock);
  std::unique_ptr<domain::CompletionStream> completions = runner->subscribe_completions();
  std::shared_ptr<LaunchAgent> launch;
  std::unique_ptr<OrchestratorService> service;

  Orchestra() {
    EXPECT_TRUE(profiles->save(shell_profile()));
    auto manifest = *p.contexts->load_manifest(p.project);
    for (auto& entry : manifest.agents) entry.profile_id = shell_profile().id;
    EXPECT_TRUE(p.contexts->save_manifest(p.project, manifest));
    LaunchAgentPorts ports{p.contexts,
                           profiles,
                           std::make_shared<infrastructure::CliAgentRuntime>(
                               std::make_shared<infrastructure::LocalProcessSpawner>()),
                           p.files,
                           pty,
                           skills,
                           terminals,
                           events,
                           ids,
                           std::make_shared<testing::FakeMemoryRecall>(),
                           nullptr,
                           nullptr};
    launch = std::make_shared<LaunchAgent>(
        LaunchAgent(ports, true)
            .with_structured(std::make_shared<testing::FakeSessionFactory>(), structured)
            .with_permission_store(permissions));
    service =
        std::make_unique<OrchestratorService>(OrchestratorServicePorts{
            .create_agent_from_scratch = std::make_shared<CreateAgentFromScratch>(
                CreateAgentFromScratchPorts{p.contexts, p.files, ids, events}),
            .launch_agent = launch,
            .list_agents = std::make_shared<ListAgents>(ListAgentsPorts{p.contexts}),
            .close_terminal = std::make_shared<CloseTerminal>(CloseTerminalPorts{pty, terminals}),
            .update_agent_context =
                std::make_shared<UpdateAgentContext>(UpdateAgentContextPorts{p.contexts}),
            .create_skill = std::make_shared<CreateSkill>(CreateSkillPorts{skills, ids}),
            .profiles = profiles,
            .terminal_sessions = terminals,
            .events = events,
            .context_guard =
                ContextGuardUseCases{
                    std::make_shared<ReadContext>(ReadContextPorts{guard, p.contexts, p.files}),
                    std::make_shared<ProposeContext>(
                        ProposeContextPorts{guard, p.contexts, p.files, clock}),
                    std::make_shared<ReadMemory>(ReadMemoryPorts{guard, notes}),
                    std::make_shared<WriteMemory>(WriteMemoryPorts{guard, notes})},
            .read_skill = std::make_shared<ReadSkill>(ReadSkillPorts{skills}),
            .live_state = live,
            .live_state_read = live,
            .spawn_background_command = std::make_shared<SpawnBackgroundCommand>(
                SpawnBackgroundCommandPorts{tasks, runner, clock, ids}),
        });
  }
  ~Orchestra() {
    service.reset();
    for (const TerminalEntry& e : terminals->agent_entries()) (void)pty->kill(e.handle);
  }

  // A service with nothing optional attached.
  OrchestratorService bare() {
    return OrchestratorService({nullptr, nullptr,
                                std::make_shared<ListAgents>(ListAgentsPorts{p.contexts}), nullptr,
                                nullptr, nullptr, profiles, terminals});
  }

  AppResult<OrchestratorOutcome> run(Command command) {
    auto outcome = service->dispatch(p.project, OrchestratorCommand{std::move(command)});
    EXPECT_EQ(guard->held(), 0);
    return outcome;
  }
  domain::AgentId id(const std::string& name) { return p.ids.at(name); }
  std::vector<std::string> agent_names() {
    std::vector<std::string> out;
    const auto manifest = p.contexts->load_manifest(p.project);
    for (const auto& e : manifest->agents) out.push_back(e.name);
    return out;
  }
};

// One row: the command and what it answers (the outcome, or the error's
// whole text), then a check of what it left behind.
struct Row {
  std::string name;
  std::function<Command(Orchestra&)> command;
  std::function<std::string(Orchestra&)> expected;  // "detail" or "detail | reply" or error
  std::function<void(Orchestra&)> after = [](Orchestra&) {};
};

std::string shown(const AppResult<OrchestratorOutcome>& r) {
  if (!r) return r.error().message();
  return r->reply ? r->detail + " | " + *r->reply : r->detail;
}

void run_rows(Orchestra& o, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto outcome = o.run(row.command(o));
    EXPECT_EQ(shown(outcome), row.expected(o));
    row.after(o);
  }
}

auto text(std::string s) {
  return [s = std::move(s)](Orchestra&) { return s; };
}

TEST(AgentRunCommand, CreatesLaunchesReportsAndReattachesThroughTheRealLaunch) {
  Orchestra o;
  const auto cell = domain::NodeId::new_random();
  const auto other = domain::NodeId::new_random();
  auto carol = [&](Orchestra& x) {
    return x.p.contexts->load_manifest(x.p.project)->agents.back();
  };
  run_rows(
      o,
      {
          {"new name without profile",
           [](Orchestra&) {
             return C::AgentRun{"Carol", std::nullopt, "work", {}};
           },
           text("invalid input: profile is required to create an agent"),
           [](Orchestra& x) {
             EXPECT_EQ(x.agent_names(), (std::vector<std::string>{"Alice", "bob"}));
           }},
          {"unknown profile",
           [](Orchestra&) {
             return C::AgentRun{"Carol", "gemini", std::nullopt, {}};
           },
           text("not found: profile matching 'gemini'"),
           [](Orchestra& x) { EXPECT_EQ(x.agent_names().size(), 2u); }},
          {"created from a profile written loosely and launched",
           [](Orchestra&) {
             return C::AgentRun{"Carol", "shell-AGENT", "do it", {}};
           },
           text("launched agent Carol in background"),
           [&](Orchestra& x) {
             EXPECT_EQ(x.agent_names(), (std::vector<std::string>{"Alice", "bob", "Carol"}));
             EXPECT_EQ(*x.p.contexts->read_context(x.p.project, carol(x).agent_id), "do it");
             EXPECT_TRUE(
                 x.terminals->session_for_agent_in_project(x.p.project.id, carol(x).agent_id));
           }},
          {"already running, task ignored",
           [](Orchestra&) {
             return C::AgentRun{"CAROL", std::nullopt, "other", {}};
           },
           text("agent CAROL already running in background"),
           [&](Orchestra& x) {
             EXPECT_EQ(*x.p.contexts->read_context(x.p.project, carol(x).agent_id), "do it");
           }},
          {"running in no cell, asked into one",
           [&](Orchestra&) {
             return C::AgentRun{"Carol", std::nullopt, std::nullopt, domain::VisibleLaunch{cell}};
           },
           // A launch without a cell shows the agent in a cell of its own.
           [&](Orchestra& x) {
             return fmt::format(
                 "agent {} is already running in cell {}", carol(x).agent_id,
                 *x.terminals->node_for_agent_in_project(x.p.project.id, carol(x).agent_id));
           }},
          {"existing agent launched into a cell, unknown profile ignored",
           [&](Orchestra&) {
             return C::AgentRun{"bob", "nope", std::nullopt, domain::VisibleLaunch{cell}};
           },
           [&](Orchestra&) { return fmt::format("launched agent bob in cell {}", cell); }},
          {"re-attached in its own cell",
           [&](Orchestra&) {
             return C::AgentRun{"BOB", std::nullopt, std::nullopt, domain::VisibleLaunch{cell}};
           },
           [&](Orchestra&) { return fmt::format("attached agent BOB to cell {}", cell); }},
          {"refused in another cell",
           [&](Orchestra&) {
             return C::AgentRun{"bob", std::nullopt, std::nullopt, domain::VisibleLaunch{other}};
           },
           [&](Orchestra& x) {
             return fmt::format("agent {} is already running in cell {}", x.id("bob"), cell);
           },
           [&](Orchestra& x) {
             EXPECT_EQ(x.terminals->node_for_agent_in_project(x.p.project.id, x.id("bob")), cell);
           }},
      });
  std::vector<std::string> launched;
  for (const auto& e : o.events->take())
    if (std::holds_alternative<domain::DomainEvent::AgentLaunched>(e.value))
      launched.push_back("launched");
  EXPECT_EQ(launched.size(), 2u);
}

TEST(AgentRunCommand, TwoRunsOfOneNewNameCreateOneAgent) {
  Orchestra o;
  constexpr int kRuns = 4;
  std::vector<AppResult<OrchestratorOutcome>> outcomes(kRuns,
                                                       std::unexpected(AppError::Internal{""}));
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kRuns; ++i)
      threads.emplace_back([&, i] {
        outcomes[i] = o.service->dispatch(
            o.p.project, OrchestratorCommand{C::AgentRun{"Dave", "/bin/sh", std::nullopt, {}}});
      });
  }
  for (const auto& r : outcomes) EXPECT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(o.agent_names(), (std::vector<std::string>{"Alice", "bob", "Dave"}));
}

TEST(AgentStopUpdateListCommands, AnswerAsTheTableSays) {
  Orchestra o;
  ASSERT_TRUE(o.run(C::AgentRun{"bob", std::nullopt, std::nullopt, {}}));
  const auto bob_session = *o.terminals->session_for_agent_in_project(o.p.project.id, o.id("bob"));
  run_rows(
      o,
      {
          {"stop nobody", [](Orchestra&) { return C::AgentStop{"nobody"}; },
           text("not found: agent nobody")},
          {"stop an agent without terminal", [](Orchestra&) { return C::AgentStop{"Alice"}; },
           text("not found: running session for agent Alice")},
          {"stop by another case", [](Orchestra&) { return C::AgentStop{"BOB"}; },
           text("stopped agent BOB"),
           [&](Orchestra& x) {
             EXPECT_FALSE(x.terminals->session_for_agent_in_project(x.p.project.id, x.id("bob")));
             EXPECT_FALSE(x.pty->try_wait(bob_session).has_value());
           }},
          {"update nobody",
           [](Orchestra&) {
             return C::AgentUpdateContext{"nobody", "x"};
           },
           text("not found: agent nobody")},
          {"update by another case",
           [](Orchestra&) {
             return C::AgentUpdateContext{"alice", "# new\n"};
           },
           text("updated context for agent alice"),
           [](Orchestra& x) {
             EXPECT_EQ(*x.p.contexts->read_context(x.p.project, x.id("Alice")), "# new\n");
           }},
          {"list", [](Orchestra&) { return C::AgentList{}; },
           [](Orchestra& x) {
             std::string agents;
             const auto manifest = x.p.contexts->load_manifest(x.p.project);
             for (const auto& e : manifest->agents)
               agents += fmt::format(
                   "{}{{\"id\":\"{}\",\"name\":\"{}\",\"contextPath\":\"{}\",\"profileId\":"
                   "\"{}\",\"origin\":{{\"type\":\"scratch\"}},\"synchronized\":false,"
                   "\"skills\":[]}}",
                   agents.empty() ? "" : ",", e.agent_id, e.name, e.md_path, e.profile_id);
             return "listed 2 agent(s) | [" + agents + "]";
           }},
      });
  ProjectOnDisk empty(std::vector<std::string>{});
  OrchestratorService bare = o.bare();
  EXPECT_EQ(shown(bare.dispatch(empty.project, OrchestratorCommand{C::AgentList{}})),
            "listed 0 agent(s) | []");
}

TEST(SkillCommands, ProjectScopeFirstThenGlobal) {
  Orchestra o;
  run_rows(
      o,
      {
          {"create in the project",
           [](Orchestra&) {
             return C::SkillCreate{"Deploy", "# project deploy", domain::SkillScope::Project};
           },
           text("created skill Deploy (Project)")},
          {"create globally",
           [](Orchestra&) {
             return C::SkillCreate{"deploy", "# global deploy", domain::SkillScope::Global};
           },
           text("created skill deploy (Global)")},
          {"global only",
           [](Orchestra&) {
             return C::SkillCreate{"Lint", "lint it", domain::SkillScope::Global};
           },
           text("created skill Lint (Global)")},
          {"blank name",
           [](Orchestra&) {
             return C::SkillCreate{"  ", "x", domain::SkillScope::Project};
           },
           text("invalid input: field `skill.name` must not be empty")},
          {"empty content",
           [](Orchestra&) {
             return C::SkillCreate{"Empty", "", domain::SkillScope::Project};
           },
           text("invalid input: field `skill.content_md` must not be empty")},
          {"project shadows global",
           [](Orchestra&) {
             return C::SkillRead{"DEPLOY", std::nullopt};
           },
           text("read skill DEPLOY | # project deploy")},
          {"global found",
           [](Orchestra&) {
             return C::SkillRead{"lint", std::nullopt};
           },
           text("read skill lint | lint it")},
          {"nowhere",
           [](Orchestra&) {
             return C::SkillRead{"Ship", std::nullopt};
           },
           text("not found: skill `Ship`")},
          {"a name taken in its scope",
           [](Orchestra&) {
             return C::SkillCreate{"DEPLOY", "# again", domain::SkillScope::Project};
           },
           text("invalid input: skill `DEPLOY` already exists in Project scope")},
          {"two project skills of one name, one made beside Kavo",
           [](Orchestra& x) {
             EXPECT_TRUE(
                 x.run(C::SkillCreate{"lint", "project lint", domain::SkillScope::Project}));
             auto twin = domain::Skill::create(domain::SkillId::new_random(), "LINT", "other lint",
                                               domain::SkillScope::Project);
             EXPECT_TRUE(twin && x.skills->save(*twin, x.p.project.root));
             return C::SkillRead{"Lint", std::nullopt};
           },
           text("invalid input: skill name `Lint` is ambiguous in Project scope (several "
                "skills share it)")},
      });
  OrchestratorService bare = o.bare();
  EXPECT_EQ(shown(bare.dispatch(o.p.project, OrchestratorCommand{C::SkillRead{"x", std::nullopt}})),
            "invalid input: the kavo_skill_read tool is not configured");
}

TEST(ContextCommands, ReadWriteAndProposeUnderLeases) {
  Orchestra o;
  const auto alice = o.id("Alice");  // the designated orchestrator
  const auto bob = o.id("bob");
  const std::string claude = o.p.path("CLAUDE.md");
  const std::string proposal = o.p.path(fmt::format(".kavoi/proposals/{}-1700000000000.md", bob));
  run_rows(o,
           {
               {"no project context yet",
                [](Orchestra&) {
                  return C::ContextRead{std::nullopt, std::nullopt};
                },
                text("not found: " + claude +
                     ": the project has no CLAUDE.md yet, the context file your agent program "
                     "reads; pass `target` with an agent's name to read that agent's context")},
               {"the user writes it",
                [](Orchestra&) {
                  return C::ContextPropose{"# v1", std::nullopt, std::nullopt};
                },
                text("wrote project context"),
                [&](Orchestra&) { EXPECT_EQ(infrastructure::testing::slurp(claude), "# v1"); }},
               {"the orchestrator writes it",
                [&](Orchestra&) {
                  return C::ContextPropose{"# v2", std::nullopt, alice};
                },
                text("wrote project context"),
                [&](Orchestra&) { EXPECT_EQ(infrastructure::testing::slurp(claude), "# v2"); }},
               {"another agent files a proposal",
                [&](Orchestra&) {
                  return C::ContextPropose{"# idea", std::nullopt, bob};
                },
                text("filed proposal for project context at " + proposal),
                [&](Orchestra&) {
                  EXPECT_EQ(infrastructure::testing::slurp(claude), "# v2");
                  EXPECT_EQ(infrastructure::testing::slurp(proposal), "# idea");
                }},
               {"a second proposal in the same millisecond",
                [&](Orchestra&) {
                  return C::ContextPropose{"# idea 2", std::nullopt, bob};
                },
                text("filed proposal for project context at " +
                     o.p.path(fmt::format(".kavoi/proposals/{}-1700000000000-2.md", bob))),
                [&](Orchestra&) { EXPECT_EQ(infrastructure::testing::slurp(proposal), "# idea"); }},
               {"read the project context",
                [&](Orchestra&) {
                  return C::ContextRead{std::nullopt, bob};
                },
                text("read project context | # v2")},
               {"write an agent's context",
                [&](Orchestra&) {
                  return C::ContextPropose{"# Bob 2", "BOB", alice};
                },
                text("wrote BOB context")},
               {"read it back",
                [&](Orchestra&) {
                  return C::ContextRead{"Bob", std::nullopt};
                },
                text("read Bob context | # Bob 2")},
               {"unknown agent",
                [&](Orchestra&) {
                  return C::ContextRead{"bob ", std::nullopt};
                },
                text("not found: agent `bob `")},
               {"project context not UTF-8",
                [&](Orchestra& x) {
                  (void)x.p.files->write(claude, "ok\xff");
                  return C::ContextRead{std::nullopt, std::nullopt};
                },
                text("invalid input: invalid utf-8 sequence from index 2")},
           });
  ProjectOnDisk nobody(std::vector<std::string>{});
  (void)o.run(C::ContextRead{});  // leaves the lease count at zero
  EXPECT_EQ(shown(o.service->dispatch(
                nobody.project, OrchestratorCommand{C::ContextPropose{"# x", std::nullopt, bob}})),
            "filed proposal for project context at " +
                nobody.path(fmt::format(".kavoi/proposals/{}-1700000000000.md", bob)));
  OrchestratorService bare = o.bare();
  for (Command command : {Command{C::ContextRead{}}, Command{C::ContextPropose{"x", {}, {}}},
                          Command{C::MemoryRead{}}, Command{C::MemoryWrite{"a", "b", {}}}})
    EXPECT_EQ(shown(bare.dispatch(o.p.project, OrchestratorCommand{std::move(command)})),
              "invalid input: FileGuard context/memory tools are not configured");
}

TEST(MemoryCommands, NotesAndTheIndex) {
  Orchestra o;
  const auto bob = o.id("bob");
  run_rows(o, {
                  {"empty index",
                   [](Orchestra&) {
                     return C::MemoryRead{std::nullopt, std::nullopt};
                   },
                   text("read memory index | ")},
                  {"write a note",
                   [&](Orchestra&) {
                     return C::MemoryWrite{"build-steps", "run make", bob};
                   },
                   text("wrote memory build-steps"),
                   [](Orchestra& x) {
                     const auto note = x.notes->note("build-steps");
                     ASSERT_TRUE(note);
                     EXPECT_EQ(note->frontmatter.description, "memory note build-steps");
                     EXPECT_EQ(note->frontmatter.type, domain::MemoryType::Project);
                   }},
                  {"write another",
                   [&](Orchestra&) {
                     return C::MemoryWrite{"api-keys", "in vault", bob};
                   },
                   text("wrote memory api-keys")},
                  {"read the body only",
                   [&](Orchestra&) {
                     return C::MemoryRead{"build-steps", bob};
                   },
                   text("read memory build-steps | run make")},
                  {"index lines",
                   [](Orchestra&) {
                     return C::MemoryRead{std::nullopt, std::nullopt};
                   },
                   text("read memory index | - [build-steps](build-steps.md) \u2014 memory note "
                        "build-steps\n- [api-keys](api-keys.md) \u2014 memory note api-keys")},
                  {"missing note",
                   [](Orchestra&) {
                     return C::MemoryRead{"gone", std::nullopt};
                   },
                   text("not found: memory note")},
                  {"slug refused",
                   [](Orchestra&) {
                     return C::MemoryRead{"Bad Slug", std::nullopt};
                   },
                   text("invalid input: `Bad Slug` is not a valid kebab-case slug")},
                  {"empty body refused",
                   [](Orchestra&) {
                     return C::MemoryWrite{"empty", "", std::nullopt};
                   },
                   text("invalid input: field `memory.body` must not be empty"),
                   [](Orchestra& x) { EXPECT_FALSE(x.notes->note("empty")); }},
              });
}

C::WorkstateSet workstate(domain::AgentId agent, domain::WorkStatus status,
                          std::optional<std::string> intent = std::nullopt,
                          std::optional<std::string> progress = std::nullopt,
                          std::optional<domain::TicketId> ticket = std::nullopt,
                          std::optional<domain::TicketId> last = std::nullopt) {
  return C::WorkstateSet{agent, status, std::move(intent), std::move(progress), ticket, last};
}

TEST(WorkstateCommands, RowsNameTheAgentsStillInTheProject) {
  Orchestra o;
  const auto alice = o.id("Alice");
  const auto bob = o.id("bob");
  const auto ghost = domain::AgentId::new_random();
  const auto ticket =
      domain::TicketId::from_uuid(*Uuid::parse("7777aaaa-0000-4000-8000-000000000001"));
  const std::string long_intent(200, 'i');
  run_rows(o,
           {
               {"nothing yet", [](Orchestra&) { return C::WorkstateRead{}; },
                text("read work-state (0 agent rows) | []")},
               {"bob works",
                [&](Orchestra&) {
                  return C::WorkstateSet{
                      bob, domain::WorkStatus::Working, "fix the build", "half", ticket, ticket};
                },
                text(fmt::format("set work-state for agent {}", bob))},
               {"a deleted agent's row",
                [&](Orchestra&) { return workstate(ghost, domain::WorkStatus::Done, "gone"); },
                text(fmt::format("set work-state for agent {}", ghost))},
               {"alice without intent",
                [&](Orchestra&) { return workstate(alice, domain::WorkStatus::Idle); },
                text(fmt::format("set work-state for agent {}", alice))},
               {"an intent over 2048 bytes",
                [&](Orchestra&) {
                  return workstate(bob, domain::WorkStatus::Blocked, std::string(2049, 'x'));
                },
                text("invalid input: invariant violated: live-state field `intent` exceeds the max "
                     "size of 2048 bytes (2049 bytes)")},
               {"rows in entry order", [](Orchestra&) { return C::WorkstateRead{}; },
                text(fmt::format(
                    "read work-state (2 agent rows) | "
                    "[{{\"agent\":\"bob\",\"intent\":\"fix the build\",\"lastDelegation\":\"{0}\","
                    "\"status\":\"working\",\"ticket\":\"{0}\"}},"
                    "{{\"agent\":\"Alice\",\"intent\":\"\",\"status\":\"idle\"}}]",
                    ticket))},
               {"a long intent is cut, the ids dropped",
                [&](Orchestra& x) {
                  EXPECT_TRUE(x.run(workstate(bob, domain::WorkStatus::Waiting, long_intent)));
                  return C::WorkstateRead{};
                },
                text(fmt::format("read work-state (2 agent rows) | "
                                 "[{{\"agent\":\"bob\",\"intent\":\"{}\",\"status\":\"waiting\"}},"
                                 "{{\"agent\":\"Alice\",\"intent\":\"\",\"status\":\"idle\"}}]",
                                 std::string(160, 'i')))},
           });
  OrchestratorService bare = o.bare();
  EXPECT_EQ(shown(bare.dispatch(o.p.project, OrchestratorCommand{C::WorkstateRead{}})),
            "invalid input: kavo_workstate_read not configured");
  EXPECT_EQ(shown(bare.dispatch(o.p.project,
                                OrchestratorCommand{workstate(alice, domain::WorkStatus::Idle)})),
            "invalid input: kavo_workstate_set not configured");
}

// The stored task after the runner reported its completion.
domain::BackgroundTask finished(Orchestra& o, domain::TaskId id) {
  auto completion = o.completions->next();
  EXPECT_TRUE(completion.has_value());
  if (completion) {
    EXPECT_EQ(completion->task_id, id);
    auto task = **o.tasks->get(id);
    auto done = task.complete(completion->result);
    EXPECT_TRUE(done.has_value());
    EXPECT_TRUE(o.tasks->save(*done));
  }
  return **o.tasks->get(id);
}

domain::TaskId task_of(const std::string& detail) {
  // {"state":"Running","taskId":"<36>"}
  return domain::TaskId::from_uuid(*Uuid::parse(detail.substr(detail.size() - 38, 36)));
}

TEST(BackgroundRunCommand, RunsRealCommandsUnderTheRoot) {
  Orchestra o;
  const auto bob = o.id("bob");
  fs::create_directories(o.p.path("sub"));
  auto run = [&](std::string command, std::optional<std::string> cwd) -> Command {
    return C::BackgroundRun{bob,         "job", "sh", {"-c", std::move(command)}, std::move(cwd),
                            std::nullopt};
  };
  auto count_tasks = [&] { return o.tasks->list_open_for_agent(bob)->size(); };

  for (const auto& [cwd, error] : std::vector<std::pair<std::string, std::string>>{
           {"sub/../sub", "invalid input: background task cwd must not contain `..`"},
           {"/tmp", "invalid input: background task cwd must stay under the project root"}}) {
    EXPECT_EQ(shown(o.run(run("true", cwd))), error);
  }
  EXPECT_EQ(count_tasks(), 0u);

  const auto started = o.run(run("pwd > where.txt", "./sub/"));
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_FALSE(started->reply);
  const domain::TaskId id = task_of(started->detail);
  EXPECT_EQ(started->detail, fmt::format(R"({{"state":"Running","taskId":"{}"}})", id));
  EXPECT_EQ((**o.tasks->get(id)).state, domain::BackgroundTaskState::Running);
  const domain::BackgroundTask done = finished(o, id);
  EXPECT_EQ(done.state, domain::BackgroundTaskState::Completed);
  EXPECT_EQ(infrastructure::testing::slurp(o.p.path("sub/where.txt")), o.p.path("sub") + "\n");

  const auto refused =
      o.run(C::BackgroundRun{bob, "job", "/no/such/program", {}, std::nullopt, std::nullopt});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "PROCESS");
  EXPECT_TRUE(o.tasks->list_open_for_agent(bob)->empty());
  EXPECT_NE(infrastructure::testing::slurp(o.tasks->path_for_project(o.p.project.id))
                .find("failed to spawn background command: "),
            std::string::npos);

  OrchestratorService bare = o.bare();
  EXPECT_EQ(shown(bare.dispatch(o.p.project, OrchestratorCommand{run("true", "..")})),
            "invalid input: background command runner is not configured");
}

TEST(BackgroundRunCommand, ACommandRunsUnderItsOwnersPermissions) {
  Orchestra o;
  const auto bob = o.id("bob");
  domain::PermissionSet set;
  set.rules.push_back(domain::PermissionRule{
      domain::Capability::Write, domain::Effect::Allow, {domain::Glob{"out/**"}}, {}});
  domain::ProjectPermissions stored;
  stored.set_agent_permissions(bob, set);
  o.permissions->put(o.p.project, stored);
  fs::create_directories(o.p.path("out"));

  o.permissions->fail_load = domain::StoreError::Io{"permissions unreadable"};
  o.permissions->repeat_failures = true;
  EXPECT_EQ(
      shown(o.run(C::BackgroundRun{bob, "job", "sh", {"-c", "true"}, std::nullopt, std::nullopt})),
      "store error: store io failed: permissions unreadable");
  EXPECT_TRUE(o.tasks->list_open_for_agent(bob)->empty());
  o.permissions->fail_load.reset();

  if (infrastructure::landlock_abi_version() < 1) GTEST_SKIP() << "this kernel offers no Landlock";
  const auto started = o.run(C::BackgroundRun{bob,
                                              "job",
                                              "sh",
                                              {"-c",
                                               "echo in > out/ok.txt; echo out > escaped.txt; "
                                               "echo tmp > \"$TMPDIR/t\" && "
                                               "cat \"$TMPDIR/t\" > out/tmp.txt"},
                                              std::nullopt,
                                              std::nullopt});
  ASSERT_TRUE(started) << started.error().message();
  (void)finished(o, task_of(started->detail));
  EXPECT_EQ(infrastructure::testing::slurp(o.p.path("out/ok.txt")), "in\n");
  EXPECT_FALSE(fs::exists(o.p.path("escaped.txt")));
  // Its temporary files land in its owner's temporary folder, which is its
  // own where it has a view of its own: none of them on the disk.
  EXPECT_EQ(infrastructure::testing::slurp(o.p.path("out/tmp.txt")), "tmp\n");
  EXPECT_EQ(fs::exists(o.p.path(fmt::format(".kavoi/run/{}/tmp/t", bob.to_string()))),
            !infrastructure::PrivateView::available());
}

}  // namespace
}  // namespace kavo::application
