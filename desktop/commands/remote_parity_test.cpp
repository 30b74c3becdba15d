// The same command through both doors over one core: the desktop router
// and the remote dispatcher answer the same record (the remote one with
// its keys sorted), the same error code (the remote door's CONFLICT aside)
// and publish the same events.
#include <gtest/gtest.h>

#include <fstream>

#include <algorithm>

#include "application/agent/catalogue.hpp"
#include "application/issues/usecases.hpp"
#include "backend/commands/registry.hpp"
#include "backend/core/modules/tickets.hpp"
#include "desktop/testing/command_fixture.hpp"
#include "domain/ports/agent_context_store.hpp"
#include "infrastructure/testing/scoped_env.hpp"
#include "web-server/invoke/dispatch.hpp"
#include "web-server/invoke/errors.hpp"
#include "web-server/state.hpp"

// A namespace per file: CI compiles several test files as one unit.
namespace kavo::desktop::commands::testing::remote_parity_test {
namespace {

constexpr std::string_view kP = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kAgent = "44444444-4444-4444-8444-444444444444";
constexpr std::string_view kUnknown = "99999999-9999-4999-8999-999999999999";

struct QuietLogger : web_server::SecurityLogger {
  void log(web_server::SecurityLogEvent) override {}
};

// One answer of either door: the record with its keys sorted, or the code
// and message of its error.
struct Seen {
  bool ok = false;
  std::string record;  // sorted JSON, or the code
  std::string message;
  std::vector<std::string> events;
};

struct Parity : CommandTest {
  Parity() : project(add_project("proj", std::string(kP))) {
    web_server::ServerConfig config;
    config.app_data_dir = data();
    remote = std::make_unique<web_server::ServerState>(config, web_server::ServerCore::from(core),
                                                       std::make_shared<QuietLogger>());
    EXPECT_TRUE(core->ports->agent_contexts->save_manifest(
        project, *domain::AgentManifest::create(1, {manifest_entry(kAgent, "scout", kAgent)})));
  }

  static Seen parse(bool ok, std::string_view json) {
    auto tree = json::parse(json);
    EXPECT_TRUE(tree) << json;
    Seen s;
    s.ok = ok;
    if (!tree) return s;
    if (ok) {
      tree->sort_keys();
      s.record = json::write_sorted(*tree);
    } else {
      s.record = tree->find("code")->as_string();
      s.message = tree->find("message")->as_string();
    }
    return s;
  }

  Seen desktop(std::string_view command, const std::string& args) {
    const std::string a = call(command, args);
    Seen s = parse(a.starts_with("ok "), std::string_view(a).substr(a.find(' ') + 1));
    s.events = take_events();
    return s;
  }

  Seen remote_door(std::string_view command, const std::string& args) {
    const auto r = web_server::invoke(
        fmt::format(R"({{"command":"{}","args":{}}})", command, args), *remote, std::nullopt);
    Seen s = parse(r.status == 200, r.body);
    if (!s.ok && s.record == "CONFLICT") s.record = "INVALID";
    s.events = take_events();
    return s;
  }

  void same(std::string_view command, const std::string& args) {
    const Seen d = desktop(command, args);
    const Seen r = remote_door(command, args);
    EXPECT_EQ(d.ok, r.ok) << command << " " << args << "\n" << d.record << d.message << "\n" << r.record << r.message;
    EXPECT_EQ(d.record, r.record) << command << " " << args;
    EXPECT_EQ(d.message, r.message) << command << " " << args;
    EXPECT_EQ(d.events, r.events) << command << " " << args;
  }

  domain::Project project;
  std::unique_ptr<web_server::ServerState> remote;
};

std::string request(std::string_view fields) { return fmt::format(R"({{"request":{{{}}}}})", fields); }

TEST_F(Parity, ReadsRefusalsAndRepeatableChanges) {
  const std::string p = fmt::format(R"("projectId":"{}")", kP);
  const std::string unknown = fmt::format(R"("projectId":"{}")", kUnknown);
  ASSERT_TRUE(call("ticket_create", request(p + R"(,"title":"One","priority":"high")")).starts_with("ok "));
  ASSERT_TRUE(call("ticket_create", request(p + R"(,"title":"Two")")).starts_with("ok "));
  ASSERT_TRUE(call("sprint_create", request(p + R"(,"name":"S")")).starts_with("ok "));
  ASSERT_TRUE(call("git_init", "{" + p + "}").starts_with("ok "));
  take_events();
  struct Case {
    std::string command, args;
  };
  const std::vector<Case> cases{
      {"list_projects", "{}"},
      {"first_run_state", "{}"},
      {"open_project", "{" + unknown + "}"},
      {"open_project", R"({"projectId":"nope"})"},
      {"read_project_context", "{" + p + "}"},
      {"update_project_context", request(p + R"(,"content":"ctx")")},
      {"read_project_context", "{" + p + "}"},
      {"update_project_context", request(unknown + R"(,"content":"ctx")")},
      {"get_project_work_state", "{" + p + "}"},
      {"get_project_work_state", "{" + unknown + "}"},
      {"ticket_read", request(p + R"(,"ref":"#1","includeCarnet":true)")},
      {"ticket_read", request(p + R"(,"ref":"#9")")},
      {"ticket_read", request(p + R"(,"ref":"1")")},
      {"ticket_read_carnet", request(p + R"(,"ref":"#2")")},
      {"ticket_list", request(p + R"(,"sort":{"field":"priority","direction":"desc"},"limit":1)")},
      {"ticket_list", request(p + R"(,"cursor":"v2.x")")},
      {"ticket_create", request(p + R"(,"title":"x","status":"qa")")},
      {"ticket_create", request(p + R"(,"title":"  ")")},
      {"ticket_update", request(p + R"(,"ref":"#1","expectedVersion":0)")},
      {"ticket_update", request(p + R"(,"ref":"#1","expectedVersion":5,"title":"t")")},
      {"ticket_update_carnet", request(p + R"(,"ref":"#1","carnet":"c","expectedVersion":5)")},
      {"ticket_delete", request(p + R"(,"ref":"#7")")},
      {"ticket_assign", request(p + fmt::format(R"(,"ref":"#1","agentId":"{}","assigned":true,"expectedVersion":5)", kUnknown))},
      {"ticket_link", request(p + R"(,"ref":"#1","targetRef":"#1","kind":"blocks","expectedVersion":1)")},
      {"ticket_unlink", request(p + R"(,"ref":"#1","targetRef":"#2","kind":"nope","expectedVersion":1)")},
      {"ticket_assign_sprint", request(p + fmt::format(R"(,"ref":"#1","sprintId":"{}","expectedVersion":1)", kUnknown))},
      {"ticket_unassign_sprint", request(p + R"(,"ref":"#1","expectedVersion":4)")},
      {"sprint_list", request(p)},
      {"sprint_create", request(p + R"(,"name":"x","status":"Active")")},
      {"sprint_rename", request(p + fmt::format(R"(,"sprintId":"{}","name":"x","expectedVersion":1)", kUnknown))},
      {"sprint_delete", request(p + fmt::format(R"(,"sprintId":"{}")", kUnknown))},
      {"sprint_reorder", request(p + R"(,"orderedIds":[])")},
      {"list_background_tasks", "{" + p + "}"},
      {"list_background_tasks", R"({"projectId":"x"})"},
      {"cancel_background_task", fmt::format(R"({{"taskId":"{}"}})", kUnknown)},
      {"retry_background_task", fmt::format(R"({{"taskId":"{}"}})", kUnknown)},
      {"git_status", "{" + p + "}"},
      {"git_stage", request(p + R"(,"path":"missing.txt")")},
      {"git_unstage", request(p + R"(,"path":"missing.txt")")},
      {"git_commit", request(p + R"(,"message":"  ")")},
      {"git_log", "{" + p + R"(,"limit":5})"},
      {"git_graph", "{" + p + R"(,"limit":5})"},
      {"git_branches", "{" + p + "}"},
      {"git_checkout", request(p + R"(,"branch":"nope")")},
      {"git_init", "{" + p + "}"},
      {"list_embedder_profiles", "{}"},
      {"describe_embedder_engines", "{}"},
      {"save_embedder_profile", request(R"("profile":{"id":"e1","name":"n","strategy":"localServer","model":"m","dimension":384})")},
      {"save_embedder_profile", request(R"("profile":{"id":"e2","name":" ","strategy":"api","dimension":3})")},
      {"list_embedder_profiles", "{}"},
      {"delete_embedder_profile", R"({"embedderId":"gone"})"},
  };
  for (const auto& c : cases) same(c.command, c.args);
}

// Memory notes and the three permission documents, through both doors.
TEST_F(Parity, MemoryAndPermissions) {
  const std::string p = fmt::format(R"("projectId":"{}")", kP);
  const std::string unknown = fmt::format(R"("projectId":"{}")", kUnknown);
  const std::string agent = fmt::format(R"(,"agentId":"{}")", kAgent);
  struct Case {
    std::string command, args;
  };
  // A record that does not decode is refused by the desktop router in its
  // own words, so those rows live in the remote door's tests alone.
  const std::vector<Case> cases{
      {"list_memories", "{" + p + "}"},
      {"create_memory", request(p + R"(,"name":"kept","description":"Kept","type":"project","content":"See [[other]]")")},
      {"create_memory", request(p + R"(,"name":"other","description":"Other","type":"user","content":"x")")},
      {"create_memory", request(p + R"(,"name":"Bad","description":"d","type":"user","content":"x")")},
      {"create_memory", request(p + R"(,"name":"n","description":" ","type":"user","content":"x")")},
      {"get_memory", "{" + p + R"(,"slug":"kept"})"},
      {"get_memory", "{" + p + R"(,"slug":"a_b"})"},
      {"get_memory", "{" + unknown + R"(,"slug":"a_b"})"},
      {"get_memory", "{" + p + R"(,"slug":"absent"})"},
      {"update_memory", request(p + R"(,"slug":"third","description":"T","type":"feedback","content":"y")")},
      {"update_memory", request(p + R"(,"slug":"Third","description":"T","type":"feedback","content":"y")")},
      {"list_memories", "{" + p + "}"},
      {"read_memory_index", "{" + p + "}"},
      {"resolve_memory_links", "{" + p + R"(,"slug":"kept"})"},
      {"resolve_memory_links", "{" + p + R"(,"slug":"absent"})"},
      {"recall_memory", request(p + R"(,"text":"t","tokenBudget":5)")},
      {"recall_memory", request(p + R"(,"text":"t","tokenBudget":0)")},
      // Deleting is not repeatable: only its refusals are compared.
      {"delete_memory", "{" + p + R"(,"slug":"absent"})"},
      {"delete_memory", "{" + p + R"(,"slug":"Third"})"},
      {"get_project_permissions", "{" + p + "}"},
      {"update_project_permissions", request(p + R"(,"permissions":{"rules":[{"capability":"read","effect":"allow","paths":["src/**"]}],"fallback":"deny"})")},
      {"update_agent_permissions", request(p + agent + R"(,"permissions":{"rules":[],"fallback":"ask"})")},
      {"update_agent_permissions", request(p + R"(,"agentId":"x")")},
      {"resolve_agent_permissions", request(p + agent)},
      {"get_project_permissions", "{" + p + "}"},
      {"update_agent_permissions", request(p + agent + R"(,"permissions":null)")},
      {"get_project_system_permissions", "{" + p + "}"},
      {"update_project_system_permissions", request(p + R"(,"permissions":{"network":"deny"})")},
      {"update_agent_system_permissions", request(p + agent + R"(,"permissions":{"network":"allow"})")},
      {"resolve_agent_system_permissions", request(p + agent)},
      {"update_project_system_permissions", request(p + R"(,"permissions":{})")},
      {"get_mcp_tool_permissions", "{" + p + "}"},
      {"update_project_mcp_tool_permissions", request(p + R"(,"policy":{"allowedTools":["kavo_list_agents","kavo_ask_agent"]})")},
      {"update_project_mcp_tool_permissions", request(p + R"(,"policy":{"allowedTools":["kavo_list_agents","kavo_list_agents"]})")},
      {"update_agent_mcp_tool_permissions", request(p + agent + R"(,"policy":{"allowedTools":[]})")},
      {"update_agent_mcp_tool_permissions", request(unknown + agent)},
  };
  for (const auto& c : cases) same(c.command, c.args);
}

// Agents, their profile and template, live agents and conversations.
TEST_F(Parity, AgentsLiveAgentsAndConversations) {
  const std::string p = fmt::format(R"("projectId":"{}")", kP);
  const std::string unknown = fmt::format(R"("projectId":"{}")", kUnknown);
  const std::string agent = fmt::format(R"("agentId":"{}")", kAgent);
  const std::string node = R"("nodeId":"bbbbbbbb-0000-4000-8000-000000000001")";
  struct Case {
    std::string command, args;
  };
  const std::vector<Case> cases{
      {"list_agents", "{" + p + "}"},
      {"list_agents", "{" + unknown + "}"},
      {"list_agents", R"({"projectId":"x"})"},
      {"create_agent", request(p + R"(,"name":"a","profileId":"x")")},
      {"create_agent_from_template", request(p + fmt::format(R"(,"templateId":"{}","synchronized":true)", kUnknown))},
      {"delete_agent", "{" + p + fmt::format(R"(,"agentId":"{}"}})", kUnknown)},
      {"read_agent_context", "{" + p + "," + agent + "}"},
      {"update_agent_context", request(p + "," + agent + R"(,"content":"ctx")")},
      {"read_agent_context", "{" + p + "," + agent + "}"},
      {"change_agent_profile", request(p + "," + agent + fmt::format(R"(,"profileId":"{}","rows":24,"cols":80)", kAgent))},
      {"change_agent_profile", request(p + "," + agent + fmt::format(R"(,"profileId":"{}","rows":24,"cols":80)", kUnknown))},
      {"detect_agent_drift", "{" + p + "}"},
      {"sync_agent_with_template", request(p + "," + agent)},
      {"sync_agent_with_template", request(p + R"(,"agentId":"x")")},
      {"list_live_agents", "{" + p + "}"},
      {"list_live_agents", R"({"projectId":"abc"})"},
      {"stop_live_agent", request(p + "," + agent)},
      {"attach_live_agent", request(p + "," + agent + "," + node)},
      {"attach_live_agent", request(unknown + R"(,"agentId":"a","nodeId":"n")")},
      {"list_resumable_agents", "{" + p + "}"},
      {"inspect_conversation", request(p + "," + agent + R"(,"conversationId":"../x")")},
      {"read_conversation_page", request(p + fmt::format(R"(,"conversationId":"{}","limit":1000)", kUnknown))},
      {"read_conversation_page", request(p + R"(,"conversationId":"abc")")},
  };
  for (const auto& c : cases) same(c.command, c.args);
}

// Skills, templates, profiles and provider profiles: refusals and the
// changes that give the same record when made twice.
TEST_F(Parity, SkillsTemplatesProfilesAndProviders) {
  const infrastructure::testing::ScopedEnv no_cache("XDG_CACHE_HOME", (dir.path() + "/cache").c_str());
  const std::string p = fmt::format(R"("projectId":"{}")", kP);
  const std::string made = call("create_skill", request(p + R"(,"name":"Review","content":"c","scope":"project")"));
  ASSERT_TRUE(made.starts_with("ok ")) << made;
  const std::string skill(json::parse(made.substr(3))->find("id")->as_string());
  const std::string target = p + fmt::format(R"(,"agentId":"{}","skillId":"{}")", kAgent, skill);
  ASSERT_EQ(call("assign_skill_to_agent", request(target + R"(,"scope":"project")")), "ok null");
  const auto references = application::selectable_reference_profiles();
  domain::AgentProfile claude = references[0];
  claude.claude_provider = *json::read<domain::ClaudeProviderConfig>(
      R"({"providerId":"anthropic","model":"claude-sonnet-4-5","apiKeyRef":"parity-key"})");
  domain::AgentProfile dotfile = references[1];
  dotfile.context_injection.value = domain::ContextInjection::ConventionFile{"../../.bashrc"};
  const auto profile = [](const domain::AgentProfile& pr) { return R"("profile":)" + json::write_compact(pr); };
  take_events();
  struct Case {
    std::string command, args;
  };
  const std::vector<Case> cases{
      {"list_skills", "{" + p + R"(,"scope":"project"})"},
      {"list_skills", fmt::format(R"({{"projectId":"{}","scope":"global"}})", kUnknown)},
      {"create_skill", request(p + R"(,"name":" ","content":"c","scope":"global")")},
      {"update_skill", request(target + R"(,"scope":"project","content":"c2")")},
      {"update_skill", request(p + R"(,"skillId":"../x","scope":"project","content":"c")")},
      {"update_skill", request(p + fmt::format(R"(,"skillId":"{}","scope":"global","content":"c")", kUnknown))},
      {"delete_skill", "{" + p + R"(,"scope":"project","skillId":"x"})"},
      {"assign_skill_to_agent", request(target + R"(,"scope":"global")")},
      {"assign_skill_to_agent", request(p + fmt::format(R"(,"agentId":"{}","skillId":"{}","scope":"global")", kUnknown, skill))},
      {"unassign_skill_from_agent", request(p + fmt::format(R"(,"agentId":"{}","skillId":"{}")", kAgent, kUnknown))},
      {"list_templates", "{}"},
      {"create_template", request(R"("name":"t","content":"","defaultProfileId":"p1")")},
      {"create_template", request(fmt::format(R"("name":" ","content":"","defaultProfileId":"{}")", kAgent))},
      {"update_template", request(fmt::format(R"("templateId":"{}","content":"c")", kUnknown))},
      {"delete_template", R"({"templateId":"x"})"},
      {"list_profiles", "{}"},
      {"reference_profiles", "{}"},
      {"save_profile", request(profile(claude))},
      {"save_profile", request(profile(dotfile))},
      {"list_profiles", "{}"},
      {"delete_profile", R"({"profileId":"abc"})"},
      {"delete_profile", fmt::format(R"({{"profileId":"{}"}})", kUnknown)},
      {"detect_profiles", request(R"("candidates":[])")},
      {"configure_profiles", request(R"("profiles":[])")},
      {"list_codex_providers", "{}"},
      {"list_claude_providers", "{}"},
      {"list_opencode_providers", "{}"},
      {"save_claude_provider_profile", request(profile(claude) + R"(,"providerId":"anthropic","model":"claude-opus-4-1","apiKey":"k")")},
      {"save_codex_provider_profile", request(profile(references[1]) + R"(,"providerId":" ","model":"gpt-5","apiKey":"k")")},
      {"save_opencode_provider_profile", request(profile(references[2]) + R"(,"providerId":"acme","model":"m","apiKey":"k")")},
      {"clone_opencode_profile_from_seed", request(R"("name":"  ")")},
  };
  for (const auto& c : cases) same(c.command, c.args);
}

// Each command defined once for both doors answers the same bytes through
// both: the window's record written with sorted keys is the remote body, and
// the window's error record as the remote door words it (a version conflict
// as CONFLICT) is the remote error body. Every such definition has its rows
// here, a success where one repeats and its refusals.
TEST_F(Parity, EveryCommandDefinedForBothDoorsAnswersTheSameBytes) {
  const infrastructure::testing::ScopedEnv no_cache("XDG_CACHE_HOME", (dir.path() + "/cache").c_str());
  const std::string p = fmt::format(R"("projectId":"{}")", kP);
  const std::string unknown = fmt::format(R"("projectId":"{}")", kUnknown);
  ASSERT_TRUE(call("ticket_create", request(p + R"(,"title":"One","priority":"high")")).starts_with("ok "));
  ASSERT_TRUE(call("ticket_create", request(p + R"(,"title":"Two")")).starts_with("ok "));
  const std::string made = call("sprint_create", request(p + R"(,"name":"S")"));
  ASSERT_TRUE(made.starts_with("ok ")) << made;
  const std::string sprint(json::parse(made.substr(3))->find("id")->as_string());
  ASSERT_TRUE(call("ticket_assign_sprint", request(p + fmt::format(R"(,"ref":"#2","sprintId":"{}","expectedVersion":1)", sprint))).starts_with("ok "));
  const auto references = application::selectable_reference_profiles();
  // A key reference already held is kept, so a save repeats.
  domain::AgentProfile claude = references[0];
  claude.claude_provider = *json::read<domain::ClaudeProviderConfig>(
      R"({"providerId":"anthropic","model":"claude-sonnet-4-5","apiKeyRef":"parity-key"})");
  const auto profile = [](const domain::AgentProfile& pr) { return R"("profile":)" + json::write_compact(pr); };
  take_events();
  struct Case {
    std::string_view command;
    std::string args;
  };
  const std::string pid = "{" + p + "}";
  const std::string agent = fmt::format(R"(,"agentId":"{}")", kAgent);
  const std::string made_skill = call("create_skill", request(p + R"(,"name":"Review","content":"c","scope":"project")"));
  ASSERT_TRUE(made_skill.starts_with("ok ")) << made_skill;
  const std::string skill(json::parse(made_skill.substr(3))->find("id")->as_string());
  const std::string skill_target = p + fmt::format(R"(,"agentId":"{}","skillId":"{}")", kAgent, skill);
  // Assigned once already, so the row's assignment repeats without a change.
  ASSERT_EQ(call("assign_skill_to_agent", request(skill_target + R"(,"scope":"global")")), "ok null");
  domain::AgentProfile dotfile = references[1];
  dotfile.context_injection.value = domain::ContextInjection::ConventionFile{"../../.bashrc"};
  // A repository with one commit and one file staged; the git rows repeat
  // without changing what the next row sees.
  const domain::Project plain = add_project("plain", "22222222-2222-4222-8222-222222222222");
  ASSERT_TRUE(call("git_init", pid).starts_with("ok ")) << pid;
  std::ofstream(project.root.text() + "/a.txt") << "one\n";
  ASSERT_TRUE(call("git_stage", request(p + R"(,"path":"a.txt")")).starts_with("ok "));
  ASSERT_TRUE(call("git_commit", request(p + R"(,"message":"first")")).starts_with("ok "));
  std::ofstream(project.root.text() + "/b.txt") << "two\n";
  ASSERT_TRUE(call("git_stage", request(p + R"(,"path":"b.txt")")).starts_with("ok "));
  take_events();
  const std::vector<Case> cases{
      // projects, work state, background tasks, embedders
      {"list_projects", "{}"},
      {"first_run_state", "{}"},
      {"read_project_context", pid},
      {"read_project_context", "{" + unknown + "}"},
      {"read_project_context", R"({"projectId":"nope"})"},
      {"update_project_context", request(p + R"(,"content":"ctx")")},
      {"update_project_context", request(unknown + R"(,"content":"ctx")")},
      {"get_project_work_state", pid},
      {"get_project_work_state", "{" + unknown + "}"},
      {"list_background_tasks", pid},
      {"list_background_tasks", "{" + p + fmt::format(R"(,"agentId":"{}"}})", kAgent)},
      {"list_background_tasks", "{" + p + R"(,"agentId":"x"})"},
      {"list_background_tasks", R"({"projectId":"x"})"},
      {"cancel_background_task", fmt::format(R"({{"taskId":"{}"}})", kUnknown)},
      {"cancel_background_task", R"({"taskId":"x"})"},
      {"retry_background_task", fmt::format(R"({{"taskId":"{}"}})", kUnknown)},
      {"list_embedder_profiles", "{}"},
      {"describe_embedder_engines", "{}"},
      {"save_embedder_profile", request(R"("profile":{"id":"e1","name":"n","strategy":"localServer","model":"m","dimension":384})")},
      {"save_embedder_profile", request(R"("profile":{"id":"e2","name":" ","strategy":"api","dimension":3})")},
      {"delete_embedder_profile", R"({"embedderId":"gone"})"},
      // agents, live agents, conversations
      {"list_agents", pid},
      {"list_agents", "{" + unknown + "}"},
      {"list_agents", R"({"projectId":"x"})"},
      {"create_agent", request(p + R"(,"name":"a","profileId":"x")")},
      {"create_agent", request(unknown + fmt::format(R"(,"name":"a","profileId":"{}")", kAgent))},
      {"create_agent_from_template", request(p + fmt::format(R"(,"templateId":"{}","synchronized":true)", kUnknown))},
      {"create_agent_from_template", request(p + R"(,"templateId":"x","synchronized":false)")},
      {"delete_agent", "{" + p + fmt::format(R"(,"agentId":"{}"}})", kUnknown)},
      {"delete_agent", "{" + p + R"(,"agentId":"x"})"},
      {"update_agent_context", request(p + agent + R"(,"content":"ctx")")},
      {"update_agent_context", request(p + R"(,"agentId":"x","content":"ctx")")},
      {"read_agent_context", "{" + p + agent + "}"},
      {"read_agent_context", "{" + unknown + agent + "}"},
      {"change_agent_profile", request(p + agent + fmt::format(R"(,"profileId":"{}","rows":24,"cols":80)", kUnknown))},
      {"change_agent_profile", request(p + agent + R"(,"profileId":"x","rows":24,"cols":80)")},
      {"detect_agent_drift", pid},
      {"detect_agent_drift", R"({"projectId":"x"})"},
      {"sync_agent_with_template", request(p + agent)},
      {"sync_agent_with_template", request(unknown + agent)},
      {"list_live_agents", pid},
      {"list_live_agents", "{" + unknown + "}"},
      {"list_live_agents", R"({"projectId":"abc"})"},
      {"attach_live_agent", request(p + agent + R"(,"nodeId":"bbbbbbbb-0000-4000-8000-000000000001")")},
      {"attach_live_agent", request(p + agent + R"(,"nodeId":"n")")},
      {"list_resumable_agents", pid},
      {"list_resumable_agents", "{" + unknown + "}"},
      {"inspect_conversation", request(p + agent + R"(,"conversationId":"../x")")},
      {"inspect_conversation", request(p + R"(,"agentId":"x","conversationId":"c")")},
      {"read_conversation_page", request(p + fmt::format(R"(,"conversationId":"{}","limit":1000)", kUnknown))},
      {"read_conversation_page", request(p + R"(,"conversationId":"abc")")},
      {"git_status", pid},
      {"git_status", "{" + unknown + "}"},
      {"git_status", fmt::format(R"({{"projectId":"{}"}})", plain.id.to_string())},
      {"git_status", R"({"projectId":"nope"})"},
      {"git_init", pid},
      {"git_stage", request(p + R"(,"path":"b.txt")")},
      {"git_unstage", request(p + R"(,"path":"c.txt")")},
      {"git_commit", request(p + R"(,"message":" \n ")")},
      {"git_commit", request(unknown + R"(,"message":"m")")},
      {"git_log", "{" + p + R"(,"limit":5})"},
      {"git_log", "{" + p + R"(,"limit":0})"},
      {"git_graph", "{" + p + R"(,"limit":10})"},
      {"git_branches", pid},
      {"git_checkout", request(p + R"(,"branch":"fix/parity","create":true)")},
      {"git_checkout", request(p + R"(,"branch":"nope")")},
      {"git_checkout", request(p + R"(,"branch":"two words","create":true)")},
      // skills, templates, profiles, memory, permissions
      {"list_skills", "{" + p + R"(,"scope":"project"})"},
      {"list_skills", fmt::format(R"({{"projectId":"{}","scope":"global"}})", kUnknown)},
      {"create_skill", request(p + R"(,"name":" ","content":"c","scope":"global")")},
      {"create_skill", request(unknown + R"(,"name":"n","content":"c","scope":"global")")},
      {"update_skill", request(skill_target + R"(,"scope":"project","content":"c2")")},
      {"update_skill", request(p + R"(,"skillId":"../x","scope":"project","content":"c")")},
      {"update_skill", request(p + fmt::format(R"(,"skillId":"{}","scope":"global","content":"c")", kUnknown))},
      {"delete_skill", "{" + p + R"(,"scope":"project","skillId":"x"})"},
      {"delete_skill", "{" + unknown + R"(,"scope":"global","skillId":"x"})"},
      {"assign_skill_to_agent", request(skill_target + R"(,"scope":"global")")},
      {"assign_skill_to_agent", request(p + fmt::format(R"(,"agentId":"x","skillId":"{}","scope":"project")", skill))},
      {"unassign_skill_from_agent", request(p + fmt::format(R"(,"agentId":"{}","skillId":"{}")", kAgent, kUnknown))},
      {"unassign_skill_from_agent", request(p + R"(,"agentId":"x","skillId":"y")")},
      {"list_templates", "{}"},
      {"create_template", request(R"("name":"t","content":"","defaultProfileId":"p1")")},
      {"create_template", request(fmt::format(R"("name":" ","content":"","defaultProfileId":"{}")", kAgent))},
      {"update_template", request(fmt::format(R"("templateId":"{}","content":"c")", kUnknown))},
      {"update_template", request(R"("templateId":"x","content":"c")")},
      {"delete_template", R"({"templateId":"x"})"},
      {"delete_template", fmt::format(R"({{"templateId":"{}"}})", kUnknown)},
      {"list_profiles", "{}"},
      {"reference_profiles", "{}"},
      {"save_profile", request(profile(claude))},
      {"save_profile", request(profile(dotfile))},
      {"delete_profile", R"({"profileId":"abc"})"},
      {"delete_profile", fmt::format(R"({{"profileId":"{}"}})", kUnknown)},
      {"detect_profiles", request(R"("candidates":[])")},
      {"configure_profiles", request(R"("profiles":[])")},
      {"list_memories", pid},
      {"list_memories", "{" + unknown + "}"},
      {"create_memory", request(p + R"(,"name":"kept","description":"Kept","type":"project","content":"See [[other]]")")},
      {"create_memory", request(p + R"(,"name":"Bad","description":"d","type":"user","content":"x")")},
      {"create_memory", request(unknown + R"(,"name":"n","description":"d","type":"user","content":"x")")},
      {"update_memory", request(p + R"(,"slug":"other","description":"O","type":"feedback","content":"y")")},
      {"update_memory", request(p + R"(,"slug":"Other","description":"O","type":"feedback","content":"y")")},
      {"get_memory", "{" + p + R"(,"slug":"kept"})"},
      {"get_memory", "{" + p + R"(,"slug":"absent"})"},
      {"get_memory", R"({"projectId":"nope","slug":"Bad"})"},
      {"read_memory_index", pid},
      {"resolve_memory_links", "{" + p + R"(,"slug":"kept"})"},
      {"resolve_memory_links", "{" + unknown + R"(,"slug":"a b"})"},
      {"recall_memory", request(p + R"(,"text":"t","tokenBudget":5)")},
      {"recall_memory", request(p + R"(,"text":"t","tokenBudget":0)")},
      {"delete_memory", "{" + p + R"(,"slug":"absent"})"},
      {"delete_memory", "{" + p + R"(,"slug":"a_b"})"},
      {"get_project_permissions", pid},
      {"get_project_permissions", "{" + unknown + "}"},
      {"get_project_permissions", R"({"projectId":"nope"})"},
      {"update_project_permissions", request(p + R"(,"permissions":{"rules":[{"capability":"read","effect":"allow","paths":["src/**"]}],"fallback":"deny"})")},
      {"update_agent_permissions", request(p + agent + R"(,"permissions":{"rules":[],"fallback":"ask"})")},
      {"update_agent_permissions", request(p + R"(,"agentId":"x","permissions":null)")},
      {"update_agent_permissions", request(unknown + R"(,"agentId":"x")")},
      {"resolve_agent_permissions", request(p + agent)},
      {"resolve_agent_permissions", request(p + R"(,"agentId":"x")")},
      {"get_project_system_permissions", pid},
      {"get_project_system_permissions", "{" + unknown + "}"},
      {"update_project_system_permissions", request(p + R"(,"permissions":{"network":"deny"})")},
      {"update_agent_system_permissions", request(p + agent + R"(,"permissions":{"network":"allow"})")},
      {"update_agent_system_permissions", request(p + R"(,"agentId":"x")")},
      {"resolve_agent_system_permissions", request(p + agent)},
      {"resolve_agent_system_permissions", request(unknown + agent)},
      {"get_mcp_tool_permissions", pid},
      {"get_mcp_tool_permissions", R"({"projectId":"nope"})"},
      {"update_project_mcp_tool_permissions", request(p + R"(,"policy":{"allowedTools":["kavo_list_agents","kavo_ask_agent"]})")},
      {"update_project_mcp_tool_permissions", request(p + R"(,"policy":{"allowedTools":["kavo_list_agents","kavo_list_agents"]})")},
      {"update_agent_mcp_tool_permissions", request(p + agent + R"(,"policy":{"allowedTools":[]})")},
      {"update_agent_mcp_tool_permissions", request(p + R"(,"agentId":"x","policy":null)")},
      {"ticket_read", request(p + R"(,"ref":"#2","includeCarnet":true)")},
      {"ticket_read", request(p + R"(,"ref":"#9")")},
      {"ticket_read", request(unknown + R"(,"ref":"#1")")},
      {"ticket_read_carnet", request(p + R"(,"ref":"#1")")},
      {"ticket_read_carnet", request(R"("projectId":"nope","ref":"#1")")},
      {"ticket_list", request(p + fmt::format(R"(,"sprintId":"{}")", sprint))},
      {"ticket_list", request(p + R"(,"sort":{"field":"title","direction":"desc"},"limit":1)")},
      {"ticket_list", request(p + R"(,"cursor":"v2.x")")},
      {"ticket_create", request(p + R"(,"title":"x","status":"qa")")},
      {"ticket_update", request(p + R"(,"ref":"#1","expectedVersion":9,"title":"t")")},
      {"ticket_update_carnet", request(p + R"(,"ref":"#1","carnet":"c","expectedVersion":9)")},
      {"ticket_delete", request(p + R"(,"ref":"#7")")},
      {"ticket_assign", request(p + fmt::format(R"(,"ref":"#1","agentId":"{}","assigned":true,"expectedVersion":9)", kAgent))},
      {"ticket_assign", request(p + R"(,"ref":"#1","agentId":"x","assigned":true,"expectedVersion":1)")},
      {"ticket_link", request(p + R"(,"ref":"#1","targetRef":"#2","kind":"sideways","expectedVersion":1)")},
      {"ticket_unlink", request(p + R"(,"ref":"#1","targetRef":"#2","expectedVersion":9)")},
      {"ticket_assign_sprint", request(p + R"(,"ref":"#1","sprintId":"s","expectedVersion":1)")},
      {"ticket_unassign_sprint", request(p + R"(,"ref":"#2","expectedVersion":9)")},
      {"sprint_list", request(p)},
      {"sprint_list", request(unknown)},
      {"sprint_create", request(p + R"(,"name":"x","status":"someday")")},
      {"sprint_rename", request(p + fmt::format(R"(,"sprintId":"{}","name":"x","expectedVersion":0)", sprint))},
      {"sprint_delete", request(p + fmt::format(R"(,"sprintId":"{}")", kUnknown))},
      {"sprint_reorder", request(p + fmt::format(R"(,"orderedIds":["{}","{}"])", sprint, sprint))},
      {"sprint_reorder", request(p + R"(,"orderedIds":["x"])")},
      {"list_codex_providers", "{}"},
      {"list_claude_providers", "{}"},
      {"list_opencode_providers", "{}"},
      {"save_claude_provider_profile", request(profile(claude) + R"(,"providerId":"anthropic","model":"claude-opus-4-1","apiKey":"k")")},
      {"save_claude_provider_profile", request(profile(claude) + R"(,"providerId":"nobody","model":"m","apiKey":"k")")},
      {"save_codex_provider_profile", request(profile(references[1]) + R"(,"providerId":" ","model":"gpt-5","apiKey":"k")")},
      {"save_opencode_provider_profile", request(profile(references[2]) + R"(,"providerId":"acme","model":"m","apiKey":"k")")},
  };
  backend::commands::for_each_command([&](const auto& command) {
    if (command.doors != backend::commands::Doors::Both) return;
    EXPECT_TRUE(std::ranges::any_of(cases, [&](const Case& c) { return c.command == command.name; }))
        << command.name << " has no row";
  });
  for (const Case& c : cases) {
    const std::string d = call(c.command, c.args);
    const std::vector<std::string> window_events = take_events();
    const auto r = web_server::invoke(fmt::format(R"({{"command":"{}","args":{}}})", c.command, c.args),
                                      *remote, std::nullopt);
    std::string expected;
    if (d.starts_with("ok ")) {
      auto tree = json::parse(std::string_view(d).substr(3));
      ASSERT_TRUE(tree) << d;
      tree->sort_keys();
      expected = "200 " + json::write_sorted(*tree);
    } else {
      auto e = json::read<backend::dto::ErrorDto>(std::string_view(d).substr(4));
      ASSERT_TRUE(e) << d;
      const auto remote_error = web_server::normalize_invoke_error(std::move(*e));
      expected = fmt::format("{} {}", web_server::status_for_error(remote_error),
                             json::write_compact(remote_error));
    }
    EXPECT_EQ(fmt::format("{} {}", r.status, r.body), expected) << c.command << " " << c.args;
    EXPECT_EQ(take_events(), window_events) << c.command << " " << c.args;
  }
}

}  // namespace
}  // namespace kavo::desktop::commands::testing::remote_parity_test
