// A confined Codex agent's headless session, launched as the orchestrator
// launches it, against a loopback stand-in for its provider whose model
// has Codex run a command that connects to a listener of the test's: each
// ask starts Codex under the network the agent is given when it is asked,
// not when its session started. Runs only where the pinned Codex is
// installed; nothing here needs an account or the network.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "application/agent/lifecycle/launch_agent.hpp"
#include "application/agent/lifecycle/projection.hpp"
#include "application/agent/lifecycle/run_dir.hpp"
#include "application/terminal/registry.hpp"
#include "application/testing/fake_agent_context_store.hpp"
#include "application/testing/fake_memory_recall.hpp"
#include "application/testing/fake_permission_store.hpp"
#include "application/testing/fake_system_permission_store.hpp"
#include "application/testing/project_at.hpp"
#include "backend/integration/testing/lifecycle_support.hpp"
#include "diag/capture.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/ports/agent_session.hpp"
#include "domain/testing/event_bus.hpp"
#include "infrastructure/agent_processes.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/id/uuid_generator.hpp"
#include "infrastructure/permission/codex.hpp"
#include "infrastructure/process.hpp"
#include "infrastructure/pty.hpp"
#include "infrastructure/runtime.hpp"
#include "infrastructure/sandbox/landlock.hpp"
#include "infrastructure/session/factory.hpp"
#include "infrastructure/store/context.hpp"
#include "infrastructure/store/profile.hpp"
#include "infrastructure/store/skill.hpp"
#include "infrastructure/testing/agent_clis.hpp"
#include "infrastructure/testing/http_server.hpp"
#include "infrastructure/testing/loopback_listener.hpp"
#include "infrastructure/testing/scoped_env.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "json/json.hpp"

namespace kavo::application {
namespace {

namespace cli = infrastructure::testing;
using domain::NetworkPolicy;

std::string event(const std::string& name, const std::string& data) {
  return "event: " + name + "\ndata: " + data + "\n\n";
}

// The provider's side of one request of Codex: a call of its command tool
// that connects to `port`, then, once Codex sends the call's output back,
// the final answer. A resumed thread sends the earlier turns too.
cli::HttpReply model_reply(const cli::RecordedRequest& request, int port) {
  const auto body = json::parse(request.body);
  const json::Value* input = body ? body->find("input") : nullptr;
  std::uint64_t outputs = 0;
  bool answered = false;
  if (input != nullptr && input->kind() == json::Value::Kind::Array)
    for (const json::Value& item : input->as_array()) {
      const json::Value* type = item.find("type");
      answered = type != nullptr && type->kind() == json::Value::Kind::String &&
                 type->as_string() == "function_call_output";
      if (answered) ++outputs;
    }
  json::Value item;
  if (!answered) {
    const std::string command =
        "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) + " && echo REACHED";
    const json::Value arguments =
        json::Object{{"cmd", json::Value(command)}, {"shell", json::Value("/bin/bash")}};
    item = json::Object{{"type", json::Value("function_call")},
                        {"id", json::Value("fc_1")},
                        {"call_id", json::Value("call_" + std::to_string(outputs + 1))},
                        {"name", json::Value("exec_command")},
                        {"arguments", json::Value(json::write_compact(arguments))},
                        {"status", json::Value("completed")}};
  } else {
    const json::Value text = json::Object{{"type", json::Value("output_text")},
                                          {"text", json::Value("DONE")},
                                          {"annotations", json::Array{}}};
    item = json::Object{{"type", json::Value("message")},
                        {"role", json::Value("assistant")},
                        {"id", json::Value("msg_1")},
                        {"status", json::Value("completed")},
                        {"content", json::Array{text}}};
  }
  const json::Value done = json::Object{{"type", json::Value("response.output_item.done")},
                                        {"output_index", json::Value(std::uint64_t{0})},
                                        {"item", item}};
  return cli::sse_reply(
      {event("response.created", R"({"type":"response.created","response":{"id":"resp_1"}})"),
       event("response.output_item.done", json::write_compact(done)),
       event("response.completed",
             R"({"type":"response.completed","response":{"id":"resp_1","usage":{)"
             R"("input_tokens":1,"input_tokens_details":{"cached_tokens":0},"output_tokens":1,)"
             R"("output_tokens_details":{"reasoning_tokens":0},"total_tokens":2}}})")});
}

// What Codex sent back of the last command it ran.
std::string command_output(const cli::LoopbackHttpServer& provider) {
  const auto requests = provider.requests();
  for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
    const auto body = json::parse(it->body);
    const json::Value* input = body ? body->find("input") : nullptr;
    if (input == nullptr || input->kind() != json::Value::Kind::Array) continue;
    std::optional<std::string> last;
    for (const json::Value& item : input->as_array())
      if (const json::Value* output = item.find("output");
          output != nullptr && output->kind() == json::Value::Kind::String)
        last = std::string(output->as_string());
    if (last) return *last;
  }
  return "(none)";
}

// A project with one Codex agent whose permissions restrict its writes
// (Kavo confines it), the orchestrator's launch over the real stores,
// projectors, sandbox and session factory, and the stand-in provider its
// run folder's configuration names, as a user's own keys there.
struct CodexAgent {
  explicit CodexAgent(int port)
      : provider(cli::kByRequest,
                 [port](const cli::RecordedRequest& r) { return model_reply(r, port); }) {
    project = testing::project_at(dir / "proj");
    domain::AgentProfile codex = testing::codex();
    codex.command = *cli::real_agent_cli("codex");
    EXPECT_TRUE(profiles->save(codex));
    domain::ManifestEntry entry = testing::agent_entry(agent, "boxed");
    entry.profile_id = codex.id;
    domain::AgentManifest manifest;
    manifest.agents = {entry};
    EXPECT_TRUE(contexts->save_manifest(project, manifest));
    EXPECT_TRUE(contexts->write_context(project, agent, "# Boxed\n"));
    domain::PermissionRule src{domain::Capability::Write, domain::Effect::Allow, {}, {}};
    src.paths.push_back(domain::Glob{"src/**"});
    domain::ProjectPermissions doc;
    doc.set_agent_permissions(agent, domain::PermissionSet{{src}, domain::Posture::Ask});
    permissions->put(project, doc);
    const std::string run = agent_run_dir(project.root.text(), agent)->text();
    EXPECT_TRUE(files->create_dir_all(run + "/.codex"));
    EXPECT_TRUE(files->write(
        run + "/.codex/config.toml",
        "model = \"gpt-5\"\nmodel_provider = \"stand-in\"\n\n"
        "[model_providers.stand-in]\nname = \"stand-in\"\nbase_url = \"" +
            provider.url() + "/v1\"\nenv_key = \"OPENAI_API_KEY\"\nwire_api = \"responses\"\n"));
  }

  void set_network(NetworkPolicy policy) {
    domain::ProjectSystemPermissions doc;
    doc.set_agent_permissions(agent, domain::SystemPermissionSet{policy});
    network->put(project, doc);
  }

  // What the orchestrator's asks go to: the agent's live session, launched
  // headless when there is none.
  std::shared_ptr<domain::AgentSession> session() {
    if (auto live = structured->session_for_agent_in_project(project.id, agent)) return live;
    LaunchAgentInput in;
    in.project = project;
    in.agent_id = agent;
    in.rows = 24;
    in.cols = 80;
    in.headless = true;
    auto launched = launch().execute(std::move(in));
    EXPECT_TRUE(launched) << launched.error().message();
    return structured->session_for_agent_in_project(project.id, agent);
  }

  LaunchAgent launch() {
    LaunchAgentPorts ports{
        contexts,
        profiles,
        std::make_shared<infrastructure::CliAgentRuntime>(
            std::make_shared<infrastructure::LocalProcessSpawner>()),
        files,
        infrastructure::PtyAdapter::create(),
        std::make_shared<infrastructure::store::skill::FsSkillStore>(dir / "data", files),
        std::make_shared<TerminalSessions>(),
        std::make_shared<domain::testing::FakeEventBus>(),
        std::make_shared<infrastructure::UuidGenerator>(),
        std::make_shared<testing::FakeMemoryRecall>(),
        nullptr,
        std::make_shared<infrastructure::ProcAgentProcessRegistry>()};
    const auto projectors =
        std::make_shared<PermissionProjectorRegistry>(PermissionProjectorRegistry::create().with(
            std::make_shared<infrastructure::CodexPermissionProjector>()));
    const auto enforcer = infrastructure::default_enforcer();
    return LaunchAgent(ports, true)
        .with_structured(
            std::make_shared<infrastructure::StructuredSessionFactory>(
                infrastructure::StructuredSessionFactory().with_sandbox_enforcer(enforcer)),
            structured)
        .with_permission_store(permissions)
        .with_system_permission_store(network)
        .with_permission_projectors(projectors)
        .with_sandbox_enforcer(enforcer);
  }

  cli::TempDir dir;
  cli::LoopbackHttpServer provider;
  std::shared_ptr<infrastructure::LocalFileSystem> files =
      std::make_shared<infrastructure::LocalFileSystem>();
  std::shared_ptr<infrastructure::store::context::KavoiContextStore> contexts =
      std::make_shared<infrastructure::store::context::KavoiContextStore>(files);
  std::shared_ptr<infrastructure::store::profile::FsProfileStore> profiles =
      std::make_shared<infrastructure::store::profile::FsProfileStore>(dir / "data", files);
  std::shared_ptr<testing::FakePermissionStore> permissions =
      std::make_shared<testing::FakePermissionStore>();
  std::shared_ptr<testing::FakeSystemPermissionStore> network =
      std::make_shared<testing::FakeSystemPermissionStore>();
  std::shared_ptr<StructuredSessions> structured = std::make_shared<StructuredSessions>();
  domain::Project project;
  domain::AgentId agent = domain::AgentId::new_random();
};

// The session started under one network, the network switched, then asked
// again: the command of each ask reaches the listener exactly when the
// network the agent is given at that ask allows it.
TEST(CodexSessionTerms, EachAskRunsUnderTheNetworkOfItsOwnTime) {
  if (!cli::real_agent_cli("codex")) GTEST_SKIP() << cli::agent_clis_missing_reason();
  if (!infrastructure::default_enforcer()->available())
    GTEST_SKIP() << "the kernel does not confine here";
  // A home of the test's own; the key only the stand-in sees.
  cli::TempDir home;
  const cli::ScopedEnv home_env("HOME", home.path().c_str());
  const cli::ScopedEnv key("OPENAI_API_KEY", "sk-kavo-made-up-key");
  for (const bool allowed_first : {true, false}) {
    const std::string order = allowed_first ? "allowed, then denied" : "denied, then allowed";
    cli::LoopbackListener listener;
    CodexAgent agent(listener.port());
    std::shared_ptr<domain::AgentSession> started;
    for (const bool allowed : {allowed_first, !allowed_first}) {
      const std::string what = order + ", asked while " + (allowed ? "allowed" : "denied");
      agent.set_network(allowed ? NetworkPolicy::Allow : NetworkPolicy::Deny);
      const std::shared_ptr<domain::AgentSession> session = agent.session();
      ASSERT_NE(session, nullptr) << what;
      // One session throughout, as the window shows it.
      if (!started) started = session;
      EXPECT_EQ(session, started) << what;
      diag::Capture capture(diag::Capture::Echo::kOff);
      auto turn = session->send("connect to the listener");
      ASSERT_TRUE(turn) << what << ": " << turn.error().message();
      std::string final_text;
      while (auto e = (*turn)->next())
        if (const auto* final = e->get_if<domain::ReplyEvent::Final>()) final_text = final->text;
      EXPECT_EQ(final_text, "DONE") << what;
      // The command ran, and connected exactly when allowed.
      const std::string output = command_output(agent.provider);
      EXPECT_NE(output.find("Process exited with code"), std::string::npos) << what << ":\n"
                                                                            << output;
      EXPECT_EQ(output.find("REACHED") != std::string::npos, allowed) << what << ":\n" << output;
      EXPECT_EQ(listener.reached(), allowed) << what;
    }
  }
}

}  // namespace
}  // namespace kavo::application
