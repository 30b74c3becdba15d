// LaunchAgent over port fakes: the live-session matrix, the resolution
// failures, the session plan, the choice of kind, the local model server
// and the launch guard.
#include "application/agent/lifecycle/launch_agent.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "application/agent/lifecycle/local_model_server.hpp"
#include "application/embedder/suggestion.hpp"
#include "application/terminal/registry.hpp"
#include "application/testing/fake_agent_context_store.hpp"
#include "application/testing/fake_agent_runtime.hpp"
#include "application/testing/fake_agent_session.hpp"
#include "application/testing/fake_embedder_profile_store.hpp"
#include "application/testing/fake_ensurer.hpp"
#include "application/testing/fake_env_inspector.hpp"
#include "application/testing/fake_handoff_provider.hpp"
#include "application/testing/fake_handoff_store.hpp"
#include "application/testing/fake_live_state_lean_provider.hpp"
#include "application/testing/fake_live_state_store.hpp"
#include "application/testing/fake_memory_recall.hpp"
#include "application/testing/fake_memory_store.hpp"
#include "application/testing/fake_permission_store.hpp"
#include "application/testing/fake_process_registry.hpp"
#include "application/testing/fake_profile_store.hpp"
#include "application/testing/fake_prompt_store.hpp"
#include "application/testing/fake_provider_session_provider.hpp"
#include "application/testing/fake_provider_session_store.hpp"
#include "application/testing/fake_pty.hpp"
#include "application/testing/fake_session_factory.hpp"
#include "application/testing/fake_skill_store.hpp"
#include "application/testing/fake_system_permission_store.hpp"
#include "application/testing/project_at.hpp"
#include "application/workstate/live.hpp"
#include "diag/capture.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/events.hpp"
#include "domain/ports/secret_store.hpp"
#include "domain/testing/event_bus.hpp"
#include "domain/testing/fake_clock.hpp"
#include "domain/testing/memory_file_system.hpp"
#include "domain/testing/sequential_id_generator.hpp"
#include "infrastructure/conversation_log/providers.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::application {
namespace {

using namespace testing;

domain::AgentProfile terminal_profile() {
  domain::AgentProfile p;
  p.id = domain::ProfileId::new_random();
  p.name = "cli";
  p.command = "fake-cli";
  p.args = {"--interactive"};
  p.context_injection.value = domain::ContextInjection::Env{"AGENT_CONTEXT"};
  p.cwd_template = "{agentRunDir}";
  return p;
}

domain::AgentProfile structured_profile(domain::StructuredAdapter adapter) {
  domain::AgentProfile p = terminal_profile();
  p.structured_adapter = adapter;
  return p;
}

std::string message_of(const auto& r) { return r ? std::string("ok") : r.error().message(); }

struct Launcher {
  std::shared_ptr<FakeAgentContextStore> contexts = std::make_shared<FakeAgentContextStore>();
  std::shared_ptr<FakeProfileStore> profiles = std::make_shared<FakeProfileStore>();
  std::shared_ptr<FakeAgentRuntime> runtime = std::make_shared<FakeAgentRuntime>();
  std::shared_ptr<domain::testing::MemoryFileSystem> fs =
      std::make_shared<domain::testing::MemoryFileSystem>();
  std::shared_ptr<FakePty> pty = std::make_shared<FakePty>();
  std::shared_ptr<FakeSkillStore> skills = std::make_shared<FakeSkillStore>();
  std::shared_ptr<TerminalSessions> terminals = std::make_shared<TerminalSessions>();
  std::shared_ptr<StructuredSessions> structured = std::make_shared<StructuredSessions>();
  std::shared_ptr<domain::testing::FakeEventBus> events =
      std::make_shared<domain::testing::FakeEventBus>();
  std::shared_ptr<domain::testing::SequentialIdGenerator> ids =
      std::make_shared<domain::testing::SequentialIdGenerator>();
  std::shared_ptr<FakeMemoryRecall> recall = std::make_shared<FakeMemoryRecall>();
  std::shared_ptr<FakeSessionFactory> factory = std::make_shared<FakeSessionFactory>();
  std::unique_ptr<domain::EventStream> stream = events->subscribe();

  domain::Project project = project_at("/w/p");
  domain::AgentId agent = domain::AgentId::new_random();
  domain::AgentProfile profile = terminal_profile();

  Launcher() {
    domain::ManifestEntry e = agent_entry(agent, "dev");
    e.profile_id = profile.id;
    domain::AgentManifest manifest;
    manifest.agents = {e};
    contexts->put(project, manifest);
    contexts->put_file(project, e.md_path, "# Dev\n");
    profiles->put({profile});
  }

  void set_profile(domain::AgentProfile p) {
    p.id = profile.id;
    profile = p;
    profiles->put({p});
  }

  LaunchAgentPorts ports() {
    return LaunchAgentPorts{contexts,  profiles, runtime, fs,     pty,     skills,
                            terminals, events,   ids,     recall, nullptr, nullptr};
  }
  // The desktop's instance: no structured sessions.
  LaunchAgent first() { return LaunchAgent(ports(), false); }
  // The orchestrator's instance.
  LaunchAgent second() { return LaunchAgent(ports(), true).with_structured(factory, structured); }

  LaunchAgentInput input(std::optional<domain::NodeId> node = std::nullopt,
                         std::optional<std::string> conversation = std::nullopt,
                         bool headless = false) {
    return LaunchAgentInput{project,      agent,   node, 24, 80, std::move(conversation),
                            std::nullopt, headless};
  }

  std::vector<domain::DomainEvent> drain() {
    events->close();
    std::vector<domain::DomainEvent> out;
    while (auto e = stream->next()) out.push_back(std::move(*e));
    return out;
  }
};

// What a launch came to, in a form a table can name.
struct Outcome {
  std::string kind;  // "pty", "chat" or the error text
  std::optional<domain::NodeId> cell;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome outcome_of(const AppResult<LaunchAgentOutput>& r) {
  if (!r) return {r.error().message(), std::nullopt};
  return {r->structured_session ? "chat" : "pty", r->session.node_id};
}

TEST(LaunchAgent, LiveSessionMatrix) {
  const domain::NodeId a = domain::NodeId::new_random();
  const domain::NodeId b = domain::NodeId::new_random();
  enum class Live { None, Pty, Structured, Both };
  struct Case {
    const char* name;
    Live live;
    std::optional<domain::NodeId> node;
    bool conversation;
    bool headless;
    // The expected kind; a started session is reported with `started`.
    std::string kind;
    std::optional<domain::NodeId> cell;
    bool started = false;
  };
  const Case cases[] = {
      {"pty, same cell", Live::Pty, a, false, false, "pty", a},
      {"pty, other cell", Live::Pty, b, false, false, "refused", a},
      {"pty, no cell", Live::Pty, {}, false, false, "pty", a},
      {"pty, other cell, conversation", Live::Pty, b, true, false, "pty", b},
      {"pty, no cell, conversation", Live::Pty, {}, true, false, "pty", a},
      {"pty, headless without cell", Live::Pty, {}, false, true, "chat", {}, true},
      {"pty, headless into other cell", Live::Pty, b, false, true, "refused", a},
      {"structured, same cell", Live::Structured, a, false, false, "chat", a},
      {"structured, other cell", Live::Structured, b, false, false, "refused", a},
      {"structured, no cell", Live::Structured, {}, false, false, "chat", a},
      {"structured, other cell, conversation", Live::Structured, b, true, false, "chat", b},
      {"structured, headless", Live::Structured, {}, false, true, "chat", a},
      {"both, headless without cell", Live::Both, {}, false, true, "chat", a},
      {"none, cell", Live::None, b, false, false, "chat", b, true},
  };
  for (const Case& c : cases) {
    Launcher l;
    l.set_profile(structured_profile(domain::StructuredAdapter::Claude));
    domain::SessionId pty_id = domain::SessionId::new_random();
    if (c.live == Live::Pty || c.live == Live::Both)
      l.terminals->insert_in_project(l.project.id, pty_id,
                                     domain::TerminalSession{pty_id, "/w", 24, 80, a, l.agent});
    std::shared_ptr<domain::AgentSession> live;
    if (c.live == Live::Structured || c.live == Live::Both) {
      live = std::make_shared<FakeAgentSession>(domain::SessionId::new_random(), "engine-1");
      l.structured->insert_in_project(l.project.id, live, l.agent, a);
    }
    diag::Capture capture(diag::Capture::Echo::kOff);
    const auto r = l.second().execute(l.input(
        c.node, c.conversation ? std::optional<std::string>("conv-1") : std::nullopt, c.headless));
    const std::string kind =
        c.kind == "refused"
            ? fmt::format("agent {} is already running in cell {}", l.agent, *c.cell)
            : c.kind;
    const Outcome got = outcome_of(r);
    EXPECT_EQ(got.kind, kind) << c.name;
    if (c.kind != "refused" && c.cell) {
      EXPECT_EQ(got.cell, c.cell) << c.name;
    }
    EXPECT_EQ(l.factory->started().size() + l.pty->spawned().size(), c.started ? 1u : 0u) << c.name;
    const auto events = l.drain();
    EXPECT_EQ(events.size(), c.started ? 1u : 0u) << c.name;
    if (!r) continue;
    if (c.started) {
      EXPECT_TRUE(r->profile) << c.name;
    } else {
      EXPECT_FALSE(r->profile) << c.name;
      EXPECT_FALSE(r->assigned_conversation_id) << c.name;
      if (got.kind == "pty") {
        EXPECT_EQ(r->session.id, pty_id) << c.name;
      }
      if (got.kind == "chat") {
        EXPECT_EQ(r->session.id, live->id()) << c.name;
        EXPECT_EQ(r->session.cwd, "/") << c.name;
        EXPECT_EQ(r->structured_session->conversation_id, "engine-1") << c.name;
      }
    }
    // A rebind moves the registered session, so the next lookup agrees.
    if (got.kind == "pty" && !c.started) {
      EXPECT_EQ(l.terminals->node_for_agent_in_project(l.project.id, l.agent), got.cell) << c.name;
    }
    if (got.kind == "chat" && !c.started) {
      EXPECT_EQ(l.structured->node_for_agent_in_project(l.project.id, l.agent), got.cell) << c.name;
    }
    const bool kept = (c.live == Live::Pty || c.live == Live::Both) && c.headless && !c.node;
    EXPECT_EQ(capture.diag_lines().size(), kept ? 1u : 0u) << c.name;
    if (kept) {
      EXPECT_EQ(capture.diag_lines()[0],
                fmt::format("[launch] existing PTY kept while structured launch proceeds: "
                            "agent={} pty_session={}",
                            l.agent, pty_id));
    }
  }
}

// Only the instance with structured sessions looks at them.
TEST(LaunchAgent, FirstInstanceIgnoresStructuredSessions) {
  Launcher l;
  auto live = std::make_shared<FakeAgentSession>(domain::SessionId::new_random());
  const domain::NodeId a = domain::NodeId::new_random();
  l.structured->insert_in_project(l.project.id, live, l.agent, a);
  // The first instance does not look at structured sessions at all.
  const auto first = l.first().execute(l.input());
  ASSERT_TRUE(first) << message_of(first);
  EXPECT_FALSE(first->structured_session);
  EXPECT_EQ(l.pty->spawned().size(), 1u);
}

TEST(LaunchAgent, RefusalsBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::function<void(Launcher&, LaunchAgentInput&)> setup;
    std::string error;
  };
  const domain::AgentId stranger = domain::AgentId::new_random();
  const Case cases[] = {
      {"rows 0", [](Launcher&, LaunchAgentInput& in) { in.rows = 0; },
       "invalid input: pty size must have rows>0 and cols>0, got rows=0 cols=80"},
      {"cols 0", [](Launcher&, LaunchAgentInput& in) { in.cols = 0; },
       "invalid input: pty size must have rows>0 and cols>0, got rows=24 cols=0"},
      {"option-like conversation",
       [](Launcher&, LaunchAgentInput& in) { in.conversation_id = "--dangerously-skip"; },
       "invalid input: invalid conversation id: --dangerously-skip"},
      {"control character",
       [](Launcher&, LaunchAgentInput& in) { in.conversation_id = "abc\ndef"; },
       "invalid input: invalid conversation id: abc\ndef"},
      {"C1 control character",
       [](Launcher&, LaunchAgentInput& in) {
         in.conversation_id =
             "abc\xc2\x9b"
             "def";
       },
       "invalid input: invalid conversation id: abc\xc2\x9b"
       "def"},
      {"manifest unreadable",
       [](Launcher& l, LaunchAgentInput&) {
         l.contexts->broken.insert_or_assign(l.project.id, domain::StoreError::Io{"disk"});
       },
       "store error: store io failed: disk"},
      {"unknown agent", [&](Launcher&, LaunchAgentInput& in) { in.agent_id = stranger; },
       fmt::format("not found: agent {}", stranger)},
      {"context document missing",
       [](Launcher& l, LaunchAgentInput&) { l.contexts->clear_files(l.project); },
       "not found: store item"},
      {"profiles unreadable",
       [](Launcher& l, LaunchAgentInput&) {
         l.profiles->fail_list = domain::StoreError::Serialization{"bad"};
         l.profiles->repeat_failures = true;
       },
       "store error: serialization failed: bad"},
      {"profile missing", [](Launcher& l, LaunchAgentInput&) { l.profiles->put({}); }, "profile"},
      {"headless without adapter", [](Launcher&, LaunchAgentInput& in) { in.headless = true; },
       "headless"},
  };
  for (const Case& c : cases) {
    Launcher l;
    LaunchAgentInput in = l.input();
    c.setup(l, in);
    const auto r = l.first().execute(in);
    ASSERT_FALSE(r) << c.name;
    if (std::string(c.error) == "profile")
      EXPECT_EQ(r.error().message(), fmt::format("not found: profile {} for agent", l.profile.id));
    else if (std::string(c.error) == "headless")
      EXPECT_EQ(r.error().message(),
                fmt::format("invalid input: agent {}: le lancement headless structuré a été "
                            "demandé, mais le profil {} ne déclare pas d'adaptateur "
                            "structured/headless",
                            l.agent, l.profile.id));
    else
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    EXPECT_FALSE(*l.fs->exists("/w/p/.kavoi")) << c.name;
    EXPECT_TRUE(l.pty->spawned().empty()) << c.name;
    EXPECT_TRUE(l.drain().empty()) << c.name;
  }
}

TEST(LaunchAgent, LaterFailuresPublishNoEvent) {
  struct Case {
    const char* name;
    std::function<void(Launcher&)> setup;
    std::string error;
    bool failing_permissions = false;
  };
  const Case cases[] = {
      {"runtime refuses",
       [](Launcher& l) { l.runtime->fail = domain::RuntimeError::InvalidInvocation{"cwd"}; },
       "process error: agent runtime: invalid invocation: cwd"},
      {"spawn fails", [](Launcher& l) { l.pty->fail_spawn = domain::PtyError::Spawn{"enoent"}; },
       "process error: pty spawn failed: enoent"},
      {"structured required without factory",
       [](Launcher& l) { l.set_profile(structured_profile(domain::StructuredAdapter::Codex)); },
       "process error: structured profile requires structured session factory"},
      {"skill store fails",
       [](Launcher& l) {
         domain::AgentManifest manifest = l.contexts->manifest(l.project);
         auto entry = manifest.agents[0];
         entry.skills = {
             domain::SkillRef{domain::SkillId::new_random(), domain::SkillScope::Project}};
         manifest.agents = {entry};
         l.contexts->put(l.project, manifest);
         l.skills->fail_get = domain::StoreError::Io{"skills"};
         l.skills->repeat_failures = true;
       },
       "store error: store io failed: skills"},
      {"project context not UTF-8",
       [](Launcher& l) {
         (void)l.fs->create_dir_all("/w/p/.kavoi");
         (void)l.fs->write("/w/p/.kavoi/CONTEXT.md", "ok\xff");
       },
       "store error: project context is not UTF-8: stream did not contain valid UTF-8"},
      {"project context unreadable", [](Launcher& l) { l.fs->deny("/w/p/.kavoi/CONTEXT.md"); },
       "filesystem error: permission denied: /w/p/.kavoi/CONTEXT.md"},
      {"permissions unreadable", [](Launcher&) {}, "store error: store io failed: perms", true},
  };
  for (const Case& c : cases) {
    Launcher l;
    c.setup(l);
    auto perms = std::make_shared<FakePermissionStore>();
    if (c.failing_permissions) {
      perms->fail_load = domain::StoreError::Io{"perms"};
      perms->repeat_failures = true;
    }
    LaunchAgent launch = LaunchAgent(l.ports(), true).with_permission_store(perms);
    const auto r = launch.execute(l.input());
    EXPECT_EQ(message_of(r), c.error) << c.name;
    EXPECT_TRUE(l.terminals->agent_entries().empty()) << c.name;
    EXPECT_TRUE(l.drain().empty()) << c.name;
  }
}

// A terminal whose context could not be typed in is ended, not left running
// unregistered.
TEST(LaunchAgent, FailedStandardInputWriteEndsTheChild) {
  Launcher l;
  domain::AgentProfile p = terminal_profile();
  p.context_injection.value = domain::ContextInjection::Stdin{};
  l.set_profile(p);
  l.pty->fail_write = domain::PtyError::Io{"EIO"};
  const auto r = l.first().execute(l.input());
  EXPECT_EQ(message_of(r), "process error: pty io failed: EIO");
  ASSERT_EQ(l.pty->spawned().size(), 1u);
  ASSERT_EQ(l.pty->kills().size(), 1u);
  EXPECT_TRUE(l.terminals->agent_entries().empty());
  EXPECT_TRUE(l.drain().empty());

  Launcher ok;
  ok.set_profile(p);
  const auto started = ok.first().execute(ok.input());
  ASSERT_TRUE(started) << message_of(started);
  const auto writes = ok.pty->writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].first, started->session.id);
  EXPECT_EQ(std::string(writes[0].second.begin(), writes[0].second.end()), "# Dev\n");
}

TEST(LaunchAgent, PtyStartRegistersAndAnnounces) {
  Launcher l;
  const domain::NodeId cell = domain::NodeId::new_random();
  const auto r = l.first().execute(l.input(cell));
  ASSERT_TRUE(r) << message_of(r);
  const auto spawned = l.pty->spawned();
  ASSERT_EQ(spawned.size(), 1u);
  const std::string run_dir = fmt::format("/w/p/.kavoi/run/{}", l.agent);
  EXPECT_EQ(r->session, (domain::TerminalSession{r->session.id, run_dir, 24, 80, cell, l.agent}));
  EXPECT_EQ(r->profile, l.profile);
  EXPECT_TRUE(*l.fs->exists(run_dir));
  EXPECT_EQ(l.terminals->session(r->session.id), r->session);
  EXPECT_EQ(
      spawned[0].spec.env,
      (domain::EnvPairs{{"AGENT_CONTEXT", fmt::format("/w/p/.kavoi/agents/{}.md", l.agent)}}));
  EXPECT_EQ(l.drain(), (std::vector<domain::DomainEvent>{
                           domain::DomainEvent::AgentLaunched{l.agent, r->session.id}}));

  // Without a cell the session gets a fresh one.
  Launcher fresh;
  const auto without = fresh.first().execute(fresh.input());
  ASSERT_TRUE(without);
  EXPECT_NE(without->session.node_id, domain::NodeId{});
}

TEST(LaunchAgent, ChoiceOfKindPerInstance) {
  for (auto adapter : {domain::StructuredAdapter::Claude, domain::StructuredAdapter::Codex}) {
    Launcher l;
    l.set_profile(structured_profile(adapter));
    const auto first = l.first().execute(l.input());
    ASSERT_TRUE(first) << message_of(first);
    EXPECT_FALSE(first->structured_session);
    l.terminals->remove(first->session.id);
    const auto second = l.second().execute(l.input());
    ASSERT_TRUE(second) << message_of(second);
    ASSERT_TRUE(second->structured_session);
    EXPECT_EQ(l.structured->session_id_for_agent_in_project(l.project.id, l.agent),
              second->session.id);
    // A terminal profile starts in a terminal through either instance.
    Launcher t;
    const auto plain = t.second().execute(t.input());
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->structured_session);
  }
}

TEST(LaunchAgent, StructuredStartRecordsTheProviderSession) {
  struct Case {
    const char* name;
    std::optional<std::string> conversation;
    std::optional<std::string> engine;
    bool recorded;
  };
  const std::string uuid = "0b7c7e3e-8b4f-4a43-9f3a-6f6d1c1c2a10";
  const Case cases[] = {
      {"derived conversation", std::nullopt, "engine-7", true},
      {"given conversation", uuid, "engine-7", true},
      {"conversation not a UUID", "not-a-uuid", "engine-7", false},
      {"no engine conversation", uuid, std::nullopt, false},
  };
  for (const Case& c : cases) {
    Launcher l;
    l.set_profile(structured_profile(domain::StructuredAdapter::Codex));
    auto store = std::make_shared<FakeProviderSessionStore>();
    l.factory->conversation = c.engine;
    LaunchAgent launch = l.second().with_provider_session_provider(
        std::make_shared<FakeProviderSessionProvider>(store));
    const auto r = launch.execute(l.input(std::nullopt, c.conversation));
    ASSERT_TRUE(r) << c.name << ": " << message_of(r);
    const std::string derived =
        domain::ConversationId::for_pair(domain::AgentId::from_uuid(l.project.id.uuid()), l.agent)
            .to_string();
    const std::string conversation = c.conversation.value_or(derived);
    EXPECT_EQ(r->assigned_conversation_id, conversation) << c.name;
    EXPECT_EQ(r->engine_session_id, c.engine) << c.name;
    EXPECT_EQ(r->session.cwd, "/") << c.name;
    const auto sessions = store->sessions();
    EXPECT_EQ(sessions.size(), c.recorded ? 1u : 0u) << c.name;
    if (c.recorded) {
      EXPECT_EQ(sessions.begin()->first,
                std::make_pair(domain::ConversationId::from_uuid(*Uuid::parse(conversation)),
                               std::string("codex")))
          << c.name;
    }
    const auto started = l.factory->started();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].agent_name, l.agent.to_string());
    EXPECT_EQ(started[0].working_dir, fmt::format("/w/p/.kavoi/run/{}", l.agent));
  }
}

// Each turn of a structured session starts its program under the agent's
// permissions and network as the stores hold them when it starts: after a
// change the session is started anew, its conversation resumed, its
// children still registered and what their confinement finds still told,
// under the same id; without one, none is; a
// turn whose terms cannot be read fails rather than run under old ones.
TEST(LaunchAgent, AStructuredSessionsTurnsStartUnderTheCurrentTerms) {
  Launcher l;
  l.set_profile(structured_profile(domain::StructuredAdapter::Codex));
  auto log = std::make_shared<CallLog>();
  auto factory = std::make_shared<FakeSessionFactory>(log);
  factory->conversation = "thread-1";
  auto permissions = std::make_shared<FakePermissionStore>();
  auto system = std::make_shared<FakeSystemPermissionStore>();
  const auto network = [&](domain::NetworkPolicy policy) {
    domain::ProjectSystemPermissions doc;
    doc.set_agent_permissions(l.agent, domain::SystemPermissionSet{policy});
    system->put(l.project, doc);
  };
  network(domain::NetworkPolicy::Allow);
  LaunchAgentPorts ports = l.ports();
  ports.processes = std::make_shared<FakeProcessRegistry>();
  const LaunchAgent launch = LaunchAgent(ports, true)
                                 .with_structured(factory, l.structured)
                                 .with_permission_store(permissions)
                                 .with_system_permission_store(system);
  const auto r = launch.execute(l.input(std::nullopt, std::nullopt, true));
  ASSERT_TRUE(r) << message_of(r);
  ASSERT_TRUE(r->structured_session);
  const domain::SessionId id = r->structured_session->session_id;
  const auto session = l.structured->session_for_agent_in_project(l.project.id, l.agent);
  ASSERT_NE(session, nullptr);

  domain::PermissionRule src{domain::Capability::Write, domain::Effect::Allow, {}, {}};
  src.paths.push_back(domain::Glob{"src/**"});
  struct Step {
    const char* name;
    std::function<void()> change;
    std::size_t starts;
    // The network the last start was given.
    bool network_disabled;
  };
  const std::vector<Step> steps = {
      {"unchanged: the launch's session", [] {}, 1, false},
      {"network denied", [&] { network(domain::NetworkPolicy::Deny); }, 2, true},
      {"unchanged again", [] {}, 2, true},
      {"a permission rule",
       [&] {
         domain::ProjectPermissions doc;
         doc.set_agent_permissions(l.agent, domain::PermissionSet{{src}, domain::Posture::Ask});
         permissions->put(l.project, doc);
       },
       3, true},
      {"network allowed again", [&] { network(domain::NetworkPolicy::Allow); }, 4, false},
  };
  for (const Step& step : steps) {
    step.change();
    const auto turn = session->send("hello");
    ASSERT_FALSE(turn) << step.name;
    EXPECT_EQ(turn.error().message(), "agent session io failed: fake session takes no turn")
        << step.name;
    EXPECT_EQ(session->id(), id) << step.name;
    const auto started = factory->started();
    ASSERT_EQ(started.size(), step.starts) << step.name;
    ASSERT_TRUE(started.back().policy) << step.name;
    EXPECT_EQ(started.back().policy->network_disabled, step.network_disabled) << step.name;
    if (started.size() > 1) {
      EXPECT_EQ(started.back().plan, domain::SessionPlan{domain::SessionPlan::Resume{"thread-1"}})
          << step.name;
    }
  }
  const auto calls = log->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(),
                       fmt::format("session 4.register_children {} {}", l.project.id, l.agent)),
            1);

  // What the confinement of the session started last finds reaches the
  // window under the agent and the launch's session.
  ASSERT_TRUE(factory->tell_confinement(4, "sub: sub/.git/config sets core.fsmonitor"));
  std::vector<domain::DomainEvent> told;
  for (domain::DomainEvent& e : l.drain())
    if (e.get_if<domain::DomainEvent::AgentSandboxNotice>()) told.push_back(std::move(e));
  const std::vector<domain::DomainEvent> expected = {domain::DomainEvent::AgentSandboxNotice{
      l.agent, id, "sub: sub/.git/config sets core.fsmonitor"}};
  EXPECT_EQ(told, expected);

  system->fail_load = domain::StoreError::Io{"disk gone"};
  network(domain::NetworkPolicy::Deny);
  const auto refused = session->send("hello");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(std::holds_alternative<domain::AgentSessionError::Start>(refused.error().value))
      << refused.error().message();
  EXPECT_EQ(factory->started().size(), 4u);
}

TEST(LaunchAgent, SessionPlan) {
  using domain::SessionPlan;
  const std::string uuid = "0b7c7e3e-8b4f-4a43-9f3a-6f6d1c1c2a10";
  const domain::ConversationId conversation = domain::ConversationId::from_uuid(*Uuid::parse(uuid));
  enum class Store { None, Fake, Real };
  struct Case {
    const char* name;
    std::optional<domain::StructuredAdapter> adapter;
    std::optional<domain::SessionStrategy> session;
    Store store;
    std::optional<std::string> conversation;
    SessionPlan plan;
    bool assigned = false;
  };
  const domain::SessionStrategy resume_only{std::nullopt, "--resume"};
  const domain::SessionStrategy assign{"--session-id", "--resume"};
  const std::string first_id = domain::testing::SequentialIdGenerator::nth(1).to_string();
  const Case cases[] = {
      {"terminal, no strategy", {}, {}, Store::None, uuid, SessionPlan::Fresh{}},
      {"terminal, resume verbatim",
       {},
       resume_only,
       Store::None,
       "plain-text",
       SessionPlan::Resume{"plain-text"}},
      {"terminal, assign", {}, assign, Store::None, {}, SessionPlan::Assign{first_id}, true},
      {"terminal, no assign flag", {}, resume_only, Store::None, {}, SessionPlan::Fresh{}},
      {"structured, no provider",
       domain::StructuredAdapter::Codex,
       {},
       Store::None,
       "x",
       SessionPlan::Resume{"x"}},
      {"structured, no provider, no conversation",
       domain::StructuredAdapter::Codex,
       {},
       Store::None,
       {},
       SessionPlan::Fresh{}},
      {"structured, not a UUID",
       domain::StructuredAdapter::Codex,
       {},
       Store::Fake,
       "x",
       SessionPlan::Fresh{}},
      {"structured, stored under codex",
       domain::StructuredAdapter::Codex,
       {},
       Store::Fake,
       uuid,
       SessionPlan::Resume{"thread-9"}},
      {"structured, stored under another key",
       domain::StructuredAdapter::Claude,
       {},
       Store::Fake,
       uuid,
       SessionPlan::Fresh{}},
      {"structured, real providers.json",
       domain::StructuredAdapter::Codex,
       {},
       Store::Real,
       uuid,
       SessionPlan::Resume{"thread-9"}},
  };
  for (const Case& c : cases) {
    Launcher l;
    infrastructure::testing::TempDir dir;
    domain::AgentProfile p = terminal_profile();
    p.structured_adapter = c.adapter;
    p.session = c.session;
    l.set_profile(p);
    LaunchAgent launch = l.second();
    if (c.store == Store::Fake) {
      auto store = std::make_shared<FakeProviderSessionStore>();
      store->put(conversation, "codex", "thread-9");
      launch = std::move(launch).with_provider_session_provider(
          std::make_shared<FakeProviderSessionProvider>(store));
    } else if (c.store == Store::Real) {
      auto store = std::make_shared<infrastructure::FsProviderSessionStore>(dir.path());
      ASSERT_TRUE(store->set(conversation, "codex", "thread-9"));
      ASSERT_TRUE(store->set(conversation, "claude", "other"));
      launch = std::move(launch).with_provider_session_provider(
          std::make_shared<FakeProviderSessionProvider>(store));
    }
    const auto r = launch.execute(l.input(std::nullopt, c.conversation));
    ASSERT_TRUE(r) << c.name << ": " << message_of(r);
    ASSERT_EQ(l.runtime->plans().size(), 1u) << c.name;
    EXPECT_EQ(l.runtime->plans()[0], c.plan) << c.name;
    if (!c.adapter) {
      EXPECT_EQ(r->assigned_conversation_id,
                c.assigned ? std::optional<std::string>(first_id) : std::nullopt)
          << c.name;
    }
  }
}

// 16 launches of one agent into one cell: one child, one registration, one
// event; every caller gets that session.
TEST(LaunchAgent, ConcurrentLaunchesOfOneAgentStartOneChild) {
  Launcher l;
  const domain::NodeId cell = domain::NodeId::new_random();
  std::vector<AppResult<LaunchAgentOutput>> results(16, std::unexpected(AppError::Internal{""}));
  std::vector<std::thread> threads;
  // Both instances share the guard through the terminal registry.
  LaunchAgent first = l.first();
  LaunchAgent second = l.second();
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] { results[i] = (i % 2 ? first : second).execute(l.input(cell)); });
  for (auto& t : threads) t.join();
  ASSERT_EQ(l.pty->spawned().size(), 1u);
  EXPECT_EQ(l.terminals->agent_entries().size(), 1u);
  for (const auto& r : results) {
    ASSERT_TRUE(r) << message_of(r);
    EXPECT_EQ(r->session.id,
              l.pty->spawned().empty() ? domain::SessionId{} : results[0]->session.id);
  }
  EXPECT_EQ(l.drain().size(), 1u);
}

domain::AgentProfile opencode_profile(domain::LocalModelServerId server) {
  domain::AgentProfile p = structured_profile(domain::StructuredAdapter::OpenCode);
  domain::OpenCodeConfig oc;
  oc.base_url = "http://stored";
  oc.model = "stored-model";
  oc.local_model_server_id = server;
  p.opencode = oc;
  return p;
}

TEST(LaunchAgent, LocalModelServerNotWired) {
  Launcher l;
  l.set_profile(opencode_profile(domain::LocalModelServerId::new_random()));
  const auto r = l.first().execute(l.input());
  const std::string text =
      "model server error (not_wired): OpenCode profile references localModelServerId but no "
      "model server service is wired";
  EXPECT_EQ(message_of(r), text);
  EXPECT_EQ(l.drain(), (std::vector<domain::DomainEvent>{domain::DomainEvent::AgentLaunchFailed{
                           l.agent, "model_server", "not_wired", text}}));
  EXPECT_TRUE(l.pty->spawned().empty());
}

// Eight agents that need one server: one ensure; the profile copy points at
// the server while the stored profile keeps its values; on failure each
// agent's launch announces its own failure.
TEST(LaunchAgent, AgentsSharingOneServerRunOneEnsure) {
  const domain::LocalModelServerId server = domain::LocalModelServerId::new_random();
  for (bool fails : {false, true}) {
    Launcher l;
    l.set_profile(opencode_profile(server));
    std::vector<domain::AgentId> agents;
    for (int i = 0; i < 8; ++i) {
      domain::ManifestEntry e = agent_entry(domain::AgentId::new_random(), fmt::format("a{}", i));
      e.profile_id = l.profile.id;
      domain::AgentManifest manifest = l.contexts->manifest(l.project);
      manifest.agents.push_back(e);
      l.contexts->put(l.project, manifest);
      l.contexts->put_file(l.project, e.md_path, "ctx");
      agents.push_back(e.agent_id);
    }
    auto ensurer = std::make_shared<FakeEnsurer>(
        fails ? EnsureResult(std::unexpected(AppError::ModelServer{"port_occupied", "8080"}))
              : EnsureResult(EnsureLocalModelServerOutput{"http://127.0.0.1:9000/v1", "qwen", false}));
    auto ensure = std::make_shared<EnsureLocalModelServer>(ensurer);
    ensurer->before = [&](domain::LocalModelServerId id) {
      while (ensure->sharing(id) < agents.size()) std::this_thread::yield();
    };
    LaunchAgent launch = l.first().with_local_model_server(ensure);
    std::vector<AppResult<LaunchAgentOutput>> results(agents.size(),
                                                      std::unexpected(AppError::Internal{""}));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < agents.size(); ++i)
      threads.emplace_back([&, i] {
        LaunchAgentInput in = l.input();
        in.agent_id = agents[i];
        results[i] = launch.execute(in);
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ensurer->runs, 1);
    const auto events = l.drain();
    std::vector<domain::AgentId> failed;
    for (const auto& e : events)
      if (const auto* f = std::get_if<domain::DomainEvent::AgentLaunchFailed>(&e.value)) {
        EXPECT_EQ(f->cause, "model_server");
        EXPECT_EQ(f->code, "port_occupied");
        EXPECT_EQ(f->message, "model server error (port_occupied): 8080");
        failed.push_back(f->agent_id);
      }
    std::sort(failed.begin(), failed.end());
    std::sort(agents.begin(), agents.end());
    EXPECT_EQ(failed, fails ? agents : std::vector<domain::AgentId>{});
    for (const auto& r : results) {
      if (fails) {
        EXPECT_EQ(message_of(r), "model server error (port_occupied): 8080");
        continue;
      }
      ASSERT_TRUE(r) << message_of(r);
      EXPECT_EQ(r->profile->opencode->base_url, "http://127.0.0.1:9000/v1");
      EXPECT_EQ(r->profile->opencode->model, "qwen");
    }
    EXPECT_EQ(l.profiles->profiles()[0].opencode->base_url, "http://stored");
  }
}

// The launch runs the suggestion check; its failures never stop a launch,
// and two agents launched at once in a large project give one event.
TEST(LaunchAgent, EmbedderSuggestionRunsInsideTheLaunch) {
  for (bool failing : {false, true}) {
    Launcher l;
    auto profiles = std::make_shared<FakeEmbedderProfileStore>();
    auto memory = std::make_shared<FakeMemoryStore>();
    for (int i = 0; i < 3; ++i)
      memory->index.push_back(domain::MemoryIndexEntry{
          *domain::MemorySlug::create("s"), "", std::string(4000, 'h'), domain::MemoryType::User});
    if (failing) memory->fail = domain::MemoryError::Io{"disk"};
    auto check = std::make_shared<CheckEmbedderSuggestion>(
        CheckEmbedderSuggestionPorts{profiles, memory, std::make_shared<FakePromptStore>(),
                                     std::make_shared<FakeEnvInspector>(), l.events});
    domain::ManifestEntry e = agent_entry(domain::AgentId::new_random(), "second");
    e.profile_id = l.profile.id;
    domain::AgentManifest manifest = l.contexts->manifest(l.project);
    manifest.agents.push_back(e);
    l.contexts->put(l.project, manifest);
    l.contexts->put_file(l.project, e.md_path, "ctx");
    LaunchAgentPorts ports = l.ports();
    ports.embedder_suggestion = check;
    LaunchAgent launch(ports, false);
    std::vector<AppResult<LaunchAgentOutput>> results(2, std::unexpected(AppError::Internal{""}));
    std::thread other([&] {
      LaunchAgentInput in = l.input();
      in.agent_id = e.agent_id;
      results[1] = launch.execute(in);
    });
    results[0] = launch.execute(l.input());
    other.join();
    for (const auto& r : results) EXPECT_TRUE(r) << message_of(r);
    int suggested = 0;
    for (const auto& event : l.drain())
      suggested += std::holds_alternative<domain::DomainEvent::EmbedderSuggested>(event.value);
    EXPECT_EQ(suggested, failing ? 0 : 1);
  }
}

domain::Skill skill_of(std::string name, domain::SkillScope scope) {
  return *domain::Skill::create(domain::SkillId::new_random(), std::move(name), "body", scope);
}

TEST(LaunchAgentGather, SkillsProjectContextAndMemory) {
  Launcher l;
  const domain::Skill first = skill_of("first", domain::SkillScope::Project);
  const domain::Skill last = skill_of("last", domain::SkillScope::Global);
  ASSERT_TRUE(l.skills->save(last, l.project.root));
  ASSERT_TRUE(l.skills->save(first, l.project.root));
  domain::Agent agent = *l.contexts->manifest(l.project).agents[0].to_agent();
  agent.skills = {{first.id, domain::SkillScope::Project},
                  {domain::SkillId::new_random(), domain::SkillScope::Project},
                  {last.id, domain::SkillScope::Global},
                  // Found in the other scope only: not this reference's skill.
                  {first.id, domain::SkillScope::Global}};
  const domain::MemoryIndexEntry note{*domain::MemorySlug::create("n"), "t", "h",
                                      domain::MemoryType::Reference};
  l.recall->entries = {note};
  const LaunchAgent launch = l.first();
  const domain::AgentManifest manifest = l.contexts->manifest(l.project);

  auto got = launch.gather(l.input(), manifest, agent, "# Dev\n");
  ASSERT_TRUE(got) << message_of(got);
  EXPECT_EQ(got->skills, (std::vector<domain::Skill>{first, last}));
  EXPECT_EQ(got->project_context, "");
  EXPECT_EQ(got->memory, std::vector{note});
  EXPECT_EQ(l.recall->queries(), (std::vector<domain::RecallQuery>{{"# Dev\n", 2048}}));

  ASSERT_TRUE(l.fs->create_dir_all("/w/p/.kavoi"));
  ASSERT_TRUE(l.fs->write("/w/p/.kavoi/CONTEXT.md", "Shared \xc3\xa9tat\n"));
  l.recall->fail = domain::MemoryError::Io{"index"};
  got = launch.gather(l.input(), manifest, agent, "# Dev\n");
  ASSERT_TRUE(got) << message_of(got);
  EXPECT_EQ(got->project_context, "Shared \xc3\xa9tat\n");
  EXPECT_TRUE(got->memory.empty());
}

TEST(LaunchAgentGather, HandoffOnlyForAStoredConversation) {
  const std::string uuid = "0b7c7e3e-8b4f-4a43-9f3a-6f6d1c1c2a10";
  const domain::ConversationId conversation = domain::ConversationId::from_uuid(*Uuid::parse(uuid));
  const domain::Handoff stored{std::string(5000, 's'), "ship it", domain::TurnId::new_random()};
  struct Case {
    const char* name;
    std::optional<std::string> conversation;
    bool provider;
    bool fails;
    bool found;
  };
  const Case cases[] = {
      {"stored", uuid, true, false, true},
      {"no conversation", std::nullopt, true, false, false},
      {"not a UUID", "conv-1", true, false, false},
      {"no provider", uuid, false, false, false},
      {"load fails", uuid, true, true, false},
  };
  for (const Case& c : cases) {
    Launcher l;
    auto store = std::make_shared<FakeHandoffStore>();
    store->handoffs.insert_or_assign(conversation, stored);
    if (c.fails) store->fail_load = domain::StoreError::Io{"x"};
    LaunchAgent launch = l.first();
    if (c.provider)
      launch =
          std::move(launch).with_handoff_provider(std::make_shared<FakeHandoffProvider>(store));
    const domain::AgentManifest manifest = l.contexts->manifest(l.project);
    const auto got = launch.gather(l.input(std::nullopt, c.conversation), manifest,
                                   *manifest.agents[0].to_agent(), "");
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->handoff.has_value(), c.found) << c.name;
    if (got->handoff) {
      EXPECT_EQ(*got->handoff, domain::bound_handoff_summary(stored, 4096));
      EXPECT_EQ(got->handoff->summary.size(), 4096u);
    }
  }
}

// Thirty other agents with live entries: the first sixteen in manifest
// order, never the agent being launched, never one without an entry.
TEST(LaunchAgentGather, LiveRowsOfOtherAgents) {
  Launcher l;
  domain::AgentManifest manifest = l.contexts->manifest(l.project);
  auto store = std::make_shared<FakeLiveStateStore>();
  auto clock = std::make_shared<domain::testing::FakeClock>(1000);
  domain::LiveState state;
  state.entries.push_back(*domain::LiveEntry::create(
      l.agent, std::nullopt, "self", domain::WorkStatus::Working, std::nullopt, std::nullopt, 900));
  std::vector<InjectedLiveRow> want;
  for (int i = 0; i < 31; ++i) {
    domain::ManifestEntry e = agent_entry(domain::AgentId::new_random(), fmt::format("a{}", i));
    manifest.agents.push_back(e);
    if (i == 2) continue;  // no live entry
    // Stored newest last, so that store order and manifest order differ.
    state.entries.insert(
        state.entries.begin() + 1,
        *domain::LiveEntry::create(e.agent_id, std::nullopt, fmt::format("task {}", i),
                                   domain::WorkStatus::Blocked, std::nullopt, std::nullopt, 900));
    if (want.size() < 16)
      want.push_back(
          InjectedLiveRow{e.name, fmt::format("task {}", i), domain::WorkStatus::Blocked});
  }
  l.contexts->put(l.project, manifest);
  store->set_state(state);
  LaunchAgent launch = l.first().with_live_state_lean(std::make_shared<FakeLiveStateLeanProvider>(
      std::make_shared<GetLiveStateLean>(GetLiveStateLeanPorts{store, clock})));
  auto got = launch.gather(l.input(), manifest, *manifest.agents[0].to_agent(), "");
  ASSERT_TRUE(got) << message_of(got);
  EXPECT_EQ(got->live_rows, want);

  store->fail_load = domain::StoreError::Io{"gone"};
  got = launch.gather(l.input(), manifest, *manifest.agents[0].to_agent(), "");
  ASSERT_TRUE(got) << message_of(got);
  EXPECT_TRUE(got->live_rows.empty());
}

}  // namespace
}  // namespace kavo::application
