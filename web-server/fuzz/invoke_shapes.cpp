// Every input as an invoke body, and as the `args` of one of the 97
// commands (chosen by the input), over a real core in a temporary folder
// with one registered project. Whatever comes: one answer, a status of
// the remote door's codes, and a JSON body (an error's being exactly
// {code, message}).
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "backend/core/backend_core.hpp"
#include "domain/ports/project_store.hpp"
#include "domain/project.hpp"
#include "json/fuzz/engine.hpp"
#include "web-server/invoke/dispatch.hpp"
#include "web-server/invoke/table.hpp"
#include "web-server/state.hpp"

namespace kavo::web_server {
namespace {

constexpr std::string_view kProject = "11111111-1111-4111-8111-111111111111";

struct QuietLogger : SecurityLogger {
  void log(SecurityLogEvent) override {}
};

// Built on first use; the folder goes with the process's static objects.
struct World {
  World() {
    char tmpl[] = "/tmp/kavo-invoke-fuzz-XXXXXX";
    root = ::mkdtemp(tmpl);
    std::filesystem::create_directories(root + "/data");
    std::filesystem::create_directories(root + "/proj");
    backend::core::CoreSettings s;
    s.env.home = root + "/home";
    s.env.xdg_runtime_dir = root + "/run";
    s.env.tmpdir = root + "/tmp";
    s.mcp_endpoint = [](domain::ProjectId) -> std::optional<std::string> { return std::nullopt; };
    core = std::shared_ptr<backend::core::BackendCore>(backend::core::BackendCore::build(root + "/data", s));
    auto project = domain::Project::create(
        domain::ProjectId::from_uuid(*Uuid::parse(kProject)), "proj",
        *domain::ProjectPath::create(root + "/proj"), domain::RemoteLocal{}, 1);
    (void)core->ports->project_store->save_project(*project);
    ServerConfig config;
    config.app_data_dir = root + "/data";
    state = std::make_unique<ServerState>(config, ServerCore::from(core), std::make_shared<QuietLogger>());
  }
  ~World() {
    state.reset();
    core->shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::string root;
  std::shared_ptr<backend::core::BackendCore> core;
  std::unique_ptr<ServerState> state;
};

World& world() {
  static World w;
  return w;
}

void check_answer(std::string_view body) {
  const HttpResponse r = invoke(body, *world().state, std::nullopt);
  switch (r.status) {
    case 200: case 400: case 401: case 403: case 404: case 409: case 500: break;
    default: fuzz::broken("invoke", "a status outside the error codes'", std::to_string(r.status));
  }
  auto tree = json::parse(r.body);
  if (!tree) fuzz::broken("invoke", "a body that is not JSON", r.body);
  if (r.status == 200) return;
  const bool record = tree->kind() == json::Value::Kind::Object && tree->as_object().size() == 2 &&
                      tree->find("code") != nullptr && tree->find("message") != nullptr;
  if (!record) fuzz::broken("invoke", "an error body that is not {code, message}", r.body);
}

void shapes(const fuzz::Input& in) {
  const std::string_view text = in.text();
  check_answer(text);
  if (!json::parse(text)) return;
  const auto table = command_table();
  std::size_t pick = text.size();
  for (unsigned char c : text.substr(0, 8)) pick = pick * 31 + c;
  const std::string_view name = table[pick % table.size()].name;
  check_answer(fmt::format(R"({{"command":"{}","args":{}}})", name, text));
}

const char* const kSeeds[] = {
    R"({"command":"health","args":{"note":"n"}})",
    R"(["ticket_list",{"request":{"projectId":"11111111-1111-4111-8111-111111111111","limit":3}}])",
    R"({"projectId":"11111111-1111-4111-8111-111111111111","title":"t","ref":"#1","expectedVersion":1})",
    R"({"request":{"projectId":"11111111-1111-4111-8111-111111111111","name":"s","orderedIds":[]}})",
    R"({"projectId":"11111111-1111-4111-8111-111111111111","limit":2,"scope":"global","taskId":"x"})",
    // Memory notes and permission documents.
    R"({"projectId":"11111111-1111-4111-8111-111111111111","slug":"a-b","name":"n","description":"d","type":"user","content":"c","text":"t","tokenBudget":3})",
    R"({"request":{"projectId":"11111111-1111-4111-8111-111111111111","agentId":"44444444-4444-4444-8444-444444444444","permissions":{"rules":[],"fallback":"ask","network":"deny"},"policy":{"allowedTools":["kavo_list_agents"]}}})",
    // Agents, their profile and template, live agents and conversations.
    R"({"projectId":"11111111-1111-4111-8111-111111111111","agentId":"44444444-4444-4444-8444-444444444444","profileId":"x","rows":24,"cols":80,"nodeId":"n"})",
    R"({"request":{"projectId":"11111111-1111-4111-8111-111111111111","conversationId":"cccccccc-0000-4000-8000-000000000001","anchor":"a","direction":"Forward","limit":1000}})",
    R"({"request":{"projectId":"11111111-1111-4111-8111-111111111111","agentId":"x","conversationId":"../x","name":"n","templateId":"t","synchronized":true,"content":""}})",
    R"({"request":{"projectId":"11111111-1111-4111-8111-111111111111","name":"n","content":"c","scope":"project","skillId":"x","templateId":"y","profileId":"z"}})",
    R"({"profile":{"id":"33333333-3333-4333-8333-333333333333","name":"p","command":"kavo-absent","args":[],"contextInjection":{"strategy":"stdin"},"detect":null,"cwdTemplate":""},"providerId":"openai","model":"gpt-5","apiKey":"k"})",
};
const fuzz::Registration kShapes(shapes, kSeeds);

}  // namespace
}  // namespace kavo::web_server
