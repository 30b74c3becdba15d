#include "backend/core/tool_invoker.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "application/agent/catalogue.hpp"
#include "application/agent/lifecycle.hpp"
#include "application/orchestrator/service.hpp"
#include "application/testing/fake_mcp_tool_permission_store.hpp"
#include "backend/core/late_bound.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/ports/pty_port.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/orchestrator/mcp/policy.hpp"
#include "infrastructure/orchestrator/mcp/tools.hpp"
#include "infrastructure/store/context.hpp"
#include "infrastructure/store/project.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "json/json.hpp"

namespace kavo::backend::core {
namespace {

using domain::ToolInvocationError;
using infrastructure::TemplateToolError;
using infrastructure::TicketToolError;
using infrastructure::testing::TempDir;

// Answers every ticket call with its tool and arguments, or with `fail`.
class EchoTickets final : public infrastructure::TicketToolProvider {
 public:
  std::optional<TicketToolError> fail;
  std::expected<json::Value, TicketToolError> handle_ticket_tool(const domain::Project&,
                                                                 std::string_view requester,
                                                                 std::string_view tool,
                                                                 json::Value) override {
    if (fail) return std::unexpected(*fail);
    return json::Value(json::Object{{"requester", json::Value(std::string(requester))},
                                    {"tool", json::Value(std::string(tool))}});
  }
};

class EchoTemplates final : public infrastructure::TemplateToolProvider {
 public:
  std::expected<json::Value, TemplateToolError> handle_template_tool(const domain::Project&,
                                                                     std::string_view,
                                                                     std::string_view tool,
                                                                     json::Value) override {
    return json::Value(json::Object{{"template", json::Value(std::string(tool))}});
  }
};

struct World {
  TempDir dir;
  std::string root = dir.path() + "/proj";
  std::shared_ptr<domain::FileSystem> fs = std::make_shared<infrastructure::LocalFileSystem>();
  std::shared_ptr<domain::ProjectStore> projects =
      std::make_shared<infrastructure::store::project::FsProjectStore>(dir.path() + "/data", fs);
  std::shared_ptr<domain::AgentContextStore> contexts =
      std::make_shared<infrastructure::store::context::KavoiContextStore>(fs);
  std::shared_ptr<infrastructure::ToolPolicyRegistry> policies =
      std::make_shared<infrastructure::ToolPolicyRegistry>();
  std::shared_ptr<application::testing::FakeMcpToolPermissionStore> permissions =
      std::make_shared<application::testing::FakeMcpToolPermissionStore>();
  std::shared_ptr<EchoTickets> tickets = std::make_shared<EchoTickets>();
  std::shared_ptr<LateBoundTicketToolProvider> late_tickets =
      std::make_shared<LateBoundTicketToolProvider>();
  std::shared_ptr<LateBoundTemplateToolProvider> late_templates =
      std::make_shared<LateBoundTemplateToolProvider>();
  domain::AgentId agent = domain::AgentId::new_random();
  domain::Project project;
  std::shared_ptr<AppOpenAiToolInvoker> invoker;

  World() {
    std::filesystem::create_directories(root);
    project =
        *domain::Project::create(domain::ProjectId::new_random(), "p",
                                 *domain::ProjectPath::create(root), domain::RemoteLocal{}, 1);
    EXPECT_TRUE(projects->save_project(project));
    domain::AgentManifest manifest;
    domain::ManifestEntry e;
    e.agent_id = agent;
    e.name = "worker";
    e.md_path = "agents/worker.md";
    e.profile_id = application::reference_profile_id("claude");
    manifest.agents.push_back(e);
    EXPECT_TRUE(contexts->save_manifest(project, manifest));
    // No context guard: context and memory tools fail in the orchestrator.
    auto orchestrator =
        std::make_shared<application::OrchestratorService>(application::OrchestratorServicePorts{
            nullptr, nullptr,
            std::make_shared<application::ListAgents>(application::ListAgentsPorts{contexts}),
            nullptr, nullptr, nullptr, nullptr, nullptr});
    invoker = std::make_shared<AppOpenAiToolInvoker>(orchestrator, projects, policies, permissions,
                                                     late_tickets, late_templates);
    policies->set_policy("assistant-4", domain::ticket_assistant_policy(domain::IssueRef(4)));
  }

  std::string args(std::string_view requester, std::string extra = "") const {
    return fmt::format(R"({{"__kavoProjectRoot":"{}","__kavoRequester":"{}"{}}})", root, requester,
                       extra);
  }
};

struct ToolCase {
  std::string name;
  std::string tool;
  // "{root}" and "{agent}" are filled in.
  std::string arguments;
  // The error's whole text, or the result for "ok".
  std::string expected;
  std::string kind;
};

std::string kind_of(const ToolInvocationError& e) {
  return std::visit(
      [](const auto& a) -> std::string {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, ToolInvocationError::NotFound>) return "not found";
        if constexpr (std::is_same_v<A, ToolInvocationError::InvalidArguments>) return "invalid";
        if constexpr (std::is_same_v<A, ToolInvocationError::Rejected>) return "rejected";
        return "failed";
      },
      e.value);
}

std::string fill(std::string text, const World& w) {
  for (auto [key, value] :
       {std::pair<std::string, std::string>{"{root}", w.root}, {"{agent}", w.agent.to_string()}})
    for (std::size_t at; (at = text.find(key)) != std::string::npos;)
      text.replace(at, key.size(), value);
  return text;
}

TEST(AppOpenAiToolInvoker, EachCallAnswersAsTheTableSays) {
  const std::string r = R"("__kavoRequester":"mcp")";
  const std::string p = R"("__kavoProjectRoot":"{root}")";
  const auto not_json = json::parse("{nope").error().text();
  const std::vector<ToolCase> cases = {
      {"not JSON", "kavo_list_agents", "{nope",
       "tool invalid arguments: JSON invalide: " + not_json, "invalid"},
      {"not an object", "kavo_list_agents", "[1]",
       "tool invalid arguments: les arguments d'outil doivent être un objet JSON", "invalid"},
      {"neither hidden key: the root is read first", "kavo_list_agents", "{}",
       "tool invalid arguments: contexte projet interne absent pour l'outil", "invalid"},
      {"no requester", "kavo_list_agents", "{" + p + "}",
       "tool invalid arguments: identité requester interne absente pour l'outil", "invalid"},
      {"root not a string", "kavo_list_agents", R"({"__kavoProjectRoot":1,)" + r + "}",
       "tool invalid arguments: contexte projet interne absent pour l'outil", "invalid"},
      {"a trailing slash finds no project", "kavo_list_agents",
       R"({"__kavoProjectRoot":"{root}/",)" + r + "}",
       "tool execution failed: projet introuvable pour root `{root}/`", "failed"},
      {"a stranger is limited to the read-only tools", "kavo_memory_write",
       R"({"__kavoProjectRoot":"{root}","__kavoRequester":"helper"})",
       "tool rejected: MCP tool `kavo_memory_write` is not permitted for requester helper",
       "rejected"},
      {"an empty requester is shown as mcp", "kavo_memory_write",
       R"({"__kavoProjectRoot":"{root}","__kavoRequester":""})",
       "tool rejected: MCP tool `kavo_memory_write` is not permitted for requester mcp",
       "rejected"},
      {"ephemeral policy refuses the tool", "kavo_memory_write",
       R"({"__kavoProjectRoot":"{root}","__kavoRequester":"assistant-4"})",
       "tool rejected: tool `kavo_memory_write` is not permitted for requester assistant-4",
       "rejected"},
      {"bound ticket passes to the provider", "kavo_ticket_update_status",
       R"({"__kavoProjectRoot":"{root}","__kavoRequester":"assistant-4","ref":"#4"})",
       R"({"requester":"assistant-4","tool":"kavo_ticket_update_status"})", "ok"},
      {"another ticket is refused", "kavo_ticket_update_status",
       R"({"__kavoProjectRoot":"{root}","__kavoRequester":"assistant-4","ref":"#5"})",
       "tool rejected: tool `kavo_ticket_update_status` is not permitted for ticket #5",
       "rejected"},
      {"a mutation needs a ref", "kavo_ticket_update_status",
       R"({"__kavoProjectRoot":"{root}","__kavoRequester":"assistant-4"})",
       "tool invalid arguments: tool `kavo_ticket_update_status` requires a ticket ref under the "
       "active policy",
       "invalid"},
      {"a ref that is no ticket", "kavo_ticket_update_status",
       R"({"__kavoProjectRoot":"{root}","__kavoRequester":"assistant-4","ref":"x"})",
       "tool invalid arguments: invalid ticket ref: " +
           domain::IssueRef::from_str("x").error().message(),
       "invalid"},
      {"template tools go to their provider", "kavo_template_list", "{" + p + "," + r + "}",
       R"({"template":"kavo_template_list"})", "ok"},
      {"an agent tool runs through the orchestrator", "kavo_list_agents",
       "{" + p + "," + R"("__kavoRequester":"{agent}"})", "", "ok"},
      {"the orchestrator's error", "kavo_context_read", "{" + p + "," + r + "}", "", "failed"},
      {"the command fails validation", "kavo_skill_read", "{" + p + "," + r + "}", "", "invalid"},
  };
  World w;
  w.late_templates->bind(std::make_shared<EchoTemplates>());
  w.late_tickets->bind(w.tickets);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = w.invoker->call(c.tool, fill(c.arguments, w));
    if (c.kind == "ok") {
      ASSERT_TRUE(result.has_value()) << result.error().message();
      if (!c.expected.empty()) {
        EXPECT_EQ(*result, c.expected);
      }
      continue;
    }
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(kind_of(result.error()), c.kind) << result.error().message();
    if (!c.expected.empty()) {
      EXPECT_EQ(result.error().message(), fill(c.expected, w));
    }
  }
  // The listing names the project's agent.
  const auto listed = w.invoker->call("kavo_list_agents", w.args(w.agent.to_string()));
  ASSERT_TRUE(listed.has_value());
  EXPECT_NE(listed->find("worker"), std::string::npos) << *listed;
}

TEST(AppOpenAiToolInvoker, ProviderAndStoreFailuresAreExecutionFailures) {
  World w;
  // Unbound, as in the headless mode: the error object, compact.
  auto unbound = w.invoker->call("kavo_ticket_list", w.args("mcp"));
  ASSERT_FALSE(unbound.has_value());
  EXPECT_EQ(
      unbound.error().message(),
      R"(tool execution failed: {"code":"UNAVAILABLE","message":"ticket tool provider not bound"})");
  auto templates = w.invoker->call("kavo_template_list", w.args("mcp"));
  ASSERT_FALSE(templates.has_value());
  EXPECT_EQ(
      templates.error().message(),
      R"(tool execution failed: {"code":"UNAVAILABLE","message":"template tool provider not bound"})");

  w.late_tickets->bind(w.tickets);
  w.tickets->fail = TicketToolError::create("NOT_FOUND", "ticket #9");
  auto failed = w.invoker->call("kavo_ticket_read", w.args("mcp"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(),
            R"(tool execution failed: {"code":"NOT_FOUND","message":"ticket #9"})");

  w.permissions->fail_load = domain::StoreError::Io{"disk"};
  auto load = w.invoker->call("kavo_list_agents", w.args(w.agent.to_string()));
  ASSERT_FALSE(load.has_value());
  EXPECT_EQ(load.error().message(),
            "tool execution failed: failed to load MCP tool permissions: store io failed: disk");
}

TEST(AppOpenAiToolInvoker, OffersTheFourteenAgentToolsInCatalogueOrder) {
  World w;
  std::vector<std::string> expected;
  for (const auto& def : infrastructure::catalogue())
    if (!infrastructure::is_ticket_tool(def.name) && !infrastructure::is_template_tool(def.name))
      expected.emplace_back(def.name);
  ASSERT_EQ(expected.size(), 14u);
  std::vector<std::string> names;
  for (const auto& spec : w.invoker->tools()) names.push_back(spec.name);
  EXPECT_EQ(names, expected);

  LateBoundOpenAiToolInvoker late;
  EXPECT_TRUE(late.tools().empty());
  const auto unbound = late.call("kavo_list_agents", w.args("mcp"));
  ASSERT_FALSE(unbound.has_value());
  EXPECT_EQ(unbound.error().message(), "tool execution failed: ToolInvoker OpenAI non initialisé");
  late.bind(w.invoker);
  EXPECT_EQ(late.tools().size(), 14u);
  EXPECT_TRUE(late.call("kavo_list_agents", w.args("mcp")).has_value());
}

// A provider that blocks until released, to see a bind while it runs.
class GatedTickets final : public infrastructure::TicketToolProvider {
 public:
  std::string name;
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false, open = false;
  explicit GatedTickets(std::string n, bool gate) : name(std::move(n)), open(!gate) {}
  std::expected<json::Value, TicketToolError> handle_ticket_tool(const domain::Project&,
                                                                 std::string_view, std::string_view,
                                                                 json::Value) override {
    std::unique_lock lock(mutex);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    return json::Value(name);
  }
};

TEST(LateBoundTicketToolProvider, ABindServesLaterCallsWhileACallUnderWayFinishesWithTheOld) {
  World w;
  LateBoundTicketToolProvider late;
  auto first = std::make_shared<GatedTickets>("first", true);
  late.bind(first);
  std::expected<json::Value, TicketToolError> slow;
  std::thread caller(
      [&] { slow = late.handle_ticket_tool(w.project, "", "kavo_ticket_list", {}); });
  {
    std::unique_lock lock(first->mutex);
    first->cv.wait(lock, [&] { return first->entered; });
  }
  late.bind(std::make_shared<GatedTickets>("second", false));
  const auto later = late.handle_ticket_tool(w.project, "", "kavo_ticket_list", {});
  {
    std::lock_guard lock(first->mutex);
    first->open = true;
  }
  first->cv.notify_all();
  caller.join();
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->as_string(), "second");
  ASSERT_TRUE(slow.has_value());
  EXPECT_EQ(slow->as_string(), "first");
}

}  // namespace
}  // namespace kavo::backend::core
