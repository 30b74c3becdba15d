// The agent, profile-change, template-sync, live-agent and conversation
// commands through `invoke` over a real core: agents in `/bin/sh`
// terminals, conversation logs and a Claude transcript as fixture files.
#include <gtest/gtest.h>

#include <filesystem>
#include <cctype>
#include <fstream>
#include <mutex>

#include "application/agent/lifecycle/launch_agent.hpp"
#include "application/orchestrator/service.hpp"
#include "application/layout/store.hpp"
#include "application/template/usecases.hpp"
#include "application/terminal/registry.hpp"
#include "backend/core/modules/agents.hpp"
#include "backend/core/modules/orchestrator.hpp"
#include "backend/core/modules/templates.hpp"
#include "backend/core/modules/terminals.hpp"
#include "application/terminal/usecases.hpp"
#include "domain/layout/tree.hpp"
#include "domain/ports/agent_session.hpp"
#include "domain/ports/exit_status.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/profile/agent_profile.hpp"
#include "domain/work/conversation_log.hpp"
#include "infrastructure/inspector/claude_paths.hpp"
#include "web-server/testing/core_fixture.hpp"

namespace kavo::web_server::testing {
namespace agents_test {
namespace {

constexpr std::string_view kP = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kQ = "11111111-1111-4111-8111-222222222222";
constexpr std::string_view kSh = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view kOther = "22222222-2222-4222-8222-333333333333";
constexpr std::string_view kClaude = "22222222-2222-4222-8222-444444444444";
constexpr std::string_view kUnknown = "99999999-9999-4999-8999-999999999999";
constexpr std::string_view kNode = "bbbbbbbb-0000-4000-8000-000000000001";
constexpr std::string_view kConversation = "cccccccc-0000-4000-8000-000000000001";

std::string err(std::string_view code, std::string_view message) {
  const int status = code == "NOT_FOUND" ? 404 : code == "INVALID" ? 400 : 500;
  return fmt::format(R"({} {{"code":"{}","message":"{}"}})", status, code, message);
}

std::string request(std::string_view fields) { return fmt::format(R"({{"request":{{{}}}}})", fields); }

// A terminal agent: a plain shell in the agent's run folder.
domain::AgentProfile shell_profile(std::string_view id, std::string name,
                                   std::string convention = "AGENTS.md") {
  domain::AgentProfile p;
  p.id = id_of<domain::ProfileId>(id);
  p.name = std::move(name);
  p.command = "/bin/sh";
  p.context_injection.value = domain::ContextInjection::ConventionFile{std::move(convention)};
  p.cwd_template = "{agentRunDir}";
  return p;
}

// A structured session that only knows its id and how to end.
class HeldSession final : public domain::AgentSession {
 public:
  explicit HeldSession(domain::SessionId id) : id_(id) {}
  domain::SessionId id() const override { return id_; }
  std::optional<std::string> conversation_id() const override { return std::nullopt; }
  Result<std::unique_ptr<domain::ReplyStream>, domain::AgentSessionError> send(std::string_view) override {
    return std::unexpected(domain::AgentSessionError::Io{"no turn"});
  }
  Result<void, domain::AgentSessionError> shutdown() override {
    std::lock_guard lock(mutex_);
    ++shutdowns;
    if (fail) return std::unexpected(domain::AgentSessionError::Io{"stuck"});
    return {};
  }
  std::mutex mutex_;
  int shutdowns = 0;
  bool fail = false;

 private:
  domain::SessionId id_;
};

struct Agents : InvokeTest {
  Agents() : project(add_project("proj", kP)) {
    EXPECT_TRUE(core->ports->profile_store->save(shell_profile(kSh, "sh")));
    EXPECT_TRUE(core->ports->profile_store->save(shell_profile(kOther, "other")));
    EXPECT_TRUE(core->ports->profile_store->save(shell_profile(kClaude, "claude", "CLAUDE.md")));
  }

  // The shells end with their terminals.
  ~Agents() override {
    for (const auto& id : core->ports->terminal_sessions->handles())
      (void)core->terminals->close_terminal->execute(id);
  }

  // A new agent through the door; its id.
  std::string create(std::string_view name, std::string_view profile = kSh,
                     std::string_view project_id = kP) {
    const std::string made = run(
        "create_agent",
        request(fmt::format(R"("projectId":"{}","name":"{}","profileId":"{}")", project_id, name, profile)));
    EXPECT_TRUE(made.starts_with(R"(200 {"contextPath":)")) << made;
    const auto at = made.find(R"("id":")");
    return made.substr(at + 6, 36);
  }

  // The agent in a terminal of `rows` x `cols`, in the cell `node`; its session id.
  std::string launch(const domain::Project& p, std::string_view agent, std::string_view node = kNode) {
    auto out = core->agents->launch_agent->execute({p, id_of<domain::AgentId>(agent),
                                                    id_of<domain::NodeId>(node), 24, 80,
                                                    std::nullopt, std::nullopt});
    EXPECT_TRUE(out);
    return out ? out->session.id.to_string() : "";
  }

  std::size_t terminals() { return core->ports->terminal_sessions->handles().size(); }

  std::string read_file(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string agent_json(std::string_view id, std::string_view name, std::string_view profile,
                         std::string_view origin = R"({"type":"scratch"})", bool synced = false) {
    std::string slug(name);
    for (char& c : slug) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return fmt::format(
        R"({{"contextPath":"agents/{}.md","id":"{}","name":"{}","origin":{},"profileId":"{}","skills":[],"synchronized":{}}})",
        slug, id, name, origin, profile, synced);
  }

  domain::Project project;
};

// --- Agents, their manifest and context files -----------------------------

TEST_F(Agents, CreatedListedReadRewrittenAndDeleted) {
  const std::string p = fmt::format(R"("projectId":"{}")", kP);
  const std::string unknown = fmt::format(R"("projectId":"{}")", kUnknown);
  struct Row {
    std::string command, args, answer;
  };
  const std::vector<Row> refusals = {
      {"list_agents", "", err("INVALID", "args must be an object")},
      {"list_agents", "{}", err("INVALID", "list_agents requires args.projectId")},
      {"list_agents", R"({"projectId":5})", err("INVALID", "list_agents requires args.projectId")},
      {"list_agents", R"({"projectId":"nope"})", err("INVALID", "invalid project id: nope")},
      {"list_agents", "{" + unknown + "}", err("NOT_FOUND", "not found: store item")},
      {"list_agents", "{" + p + "}", "200 []"},
      {"list_agents", request(p), "200 []"},
      {"create_agent", "{}", err("INVALID", "create_agent requires args.request")},
      {"create_agent", "null", err("INVALID", "create_agent requires args.request")},
      {"create_agent", "[1]", err("INVALID", "args must be an object")},
      {"create_agent", request(fmt::format(R"({},"profileId":"{}")", p, kSh)),
       err("INVALID", "invalid command args: missing field `name`")},
      // The project comes before the profile id, and a bad project before both.
      {"create_agent", request(unknown + R"(,"name":"a","profileId":"x")"),
       err("NOT_FOUND", "not found: store item")},
      {"create_agent", request(p + R"(,"name":"a","profileId":"x")"), err("INVALID", "invalid profile id: x")},
      {"create_agent", request(fmt::format(R"({},"name":"  ","profileId":"{}")", p, kSh)),
       err("INVALID", "invalid input: field `agent.name` must not be empty")},
      {"create_agent_from_template", request(p + R"(,"templateId":"t")"),
       err("INVALID", "invalid command args: missing field `synchronized`")},
      {"create_agent_from_template", request(p + R"(,"templateId":"t","synchronized":true)"),
       err("INVALID", "invalid template id: t")},
      {"delete_agent", "{" + unknown + R"(})", err("NOT_FOUND", "not found: store item")},
      {"delete_agent", "{" + p + R"(})", err("INVALID", "delete_agent requires args.agentId")},
      {"delete_agent", "{" + p + R"(,"agentId":"a"})", err("INVALID", "invalid agent id: a")},
      {"delete_agent", "{" + p + fmt::format(R"(,"agentId":"{}"}})", kUnknown),
       err("NOT_FOUND", fmt::format("not found: agent {}", kUnknown))},
      {"read_agent_context", "{" + unknown + R"(,"agentId":"a"})", err("NOT_FOUND", "not found: store item")},
      {"read_agent_context", "{" + p + fmt::format(R"(,"agentId":"{}"}})", kUnknown),
       err("NOT_FOUND", "not found: store item")},
      {"update_agent_context", request(p + R"(,"agentId":"a")"),
       err("INVALID", "invalid command args: missing field `content`")},
      {"update_agent_context", request(p + R"(,"agentId":"a","content":"c")"), err("INVALID", "invalid agent id: a")},
  };
  for (const auto& r : refusals) EXPECT_EQ(run(r.command, r.args), r.answer) << r.command << " " << r.args;
  EXPECT_TRUE(take_events().empty());
  EXPECT_FALSE(std::filesystem::exists(project.root.text() + "/.kavoi/agents.json"));

  // The record may stand in `args` itself; no initial content is an empty file.
  const std::string made =
      run("create_agent", fmt::format(R"({{{},"name":"Scout","profileId":"{}"}})", p, kUnknown));
  const std::string scout = made.substr(made.find(R"("id":")") + 6, 36);
  EXPECT_EQ(made, "200 " + agent_json(scout, "Scout", kUnknown));
  const std::string layout_changed = fmt::format(R"({{"type":"layoutChanged","projectId":"{}"}})", kP);
  EXPECT_EQ(take_events(), std::vector<std::string>{layout_changed});
  const std::string writer = create("Writer");
  take_events();

  const std::string scout_arg = fmt::format(R"({},"agentId":"{}")", p, scout);
  const std::vector<Row> rows = {
      {"list_agents", "{" + p + "}",
       fmt::format("200 [{},{}]", agent_json(scout, "Scout", kUnknown), agent_json(writer, "Writer", kSh))},
      {"read_agent_context", "{" + scout_arg + "}", R"(200 {"content":""})"},
      {"update_agent_context", request(scout_arg + R"(,"content":"# Scout\nnotes")"), "200 null"},
      {"read_agent_context", request(scout_arg), R"(200 {"content":"# Scout\nnotes"})"},
      {"delete_agent", "{" + scout_arg + "}", "200 null"},
      {"list_agents", "{" + p + "}", fmt::format("200 [{}]", agent_json(writer, "Writer", kSh))},
      {"delete_agent", "{" + scout_arg + "}", err("NOT_FOUND", fmt::format("not found: agent {}", scout))},
  };
  for (const auto& r : rows) EXPECT_EQ(run(r.command, r.args), r.answer) << r.command << " " << r.args;
  // Deleting leaves the context file where it was.
  EXPECT_EQ(read_file(project.root.text() + "/.kavoi/agents/scout.md"), "# Scout\nnotes");
  EXPECT_EQ(take_events(), std::vector<std::string>{layout_changed});
}

// --- Profile change and template sync --------------------------------------

TEST_F(Agents, TemplateDriftIsDetectedAndSynced) {
  auto made = core->templates->create_template->execute({"Reviewer", "v1 text", id_of<domain::ProfileId>(kSh)});
  ASSERT_TRUE(made);
  const std::string t = made->id.to_string();
  const std::string p = fmt::format(R"("projectId":"{}")", kP);
  EXPECT_EQ(run("detect_agent_drift", "{" + p + "}"), "200 []");

  const std::string from_template = run(
      "create_agent_from_template", request(fmt::format(R"({},"templateId":"{}","synchronized":true)", p, t)));
  const std::string synced = from_template.substr(from_template.find(R"("id":")") + 6, 36);
  const std::string origin = fmt::format(R"({{"syncedTemplateVersion":1,"templateId":"{}","type":"fromTemplate"}})", t);
  EXPECT_EQ(from_template, "200 " + agent_json(synced, "Reviewer", kSh, origin, true));
  EXPECT_EQ(read_file(project.root.text() + "/.kavoi/agents/reviewer.md"), "v1 text");
  const std::string scratch = create("Plain");
  take_events();

  ASSERT_TRUE(core->templates->update_template->execute({made->id, "v2 text"}));
  ASSERT_TRUE(core->templates->update_template->execute({made->id, "v3 text"}));
  take_events();
  const std::string drift = fmt::format(R"(200 [{{"agentId":"{}","from":1,"to":3}}])", synced);
  const std::string drift_event =
      fmt::format(R"({{"type":"agentDriftDetected","agentId":"{}","from":1,"to":3}})", synced);
  // Every call publishes again.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(run("detect_agent_drift", request(p)), drift);
    EXPECT_EQ(take_events(), std::vector<std::string>{drift_event});
  }

  const std::string sync_synced = request(fmt::format(R"({},"agentId":"{}")", p, synced));
  const std::vector<std::pair<std::string, std::string>> rows = {
      {request(p), err("INVALID", "invalid command args: missing field `agentId`")},
      {request(fmt::format(R"("projectId":"{}","agentId":"x")", kUnknown)), err("NOT_FOUND", "not found: store item")},
      {request(p + R"(,"agentId":"x")"), err("INVALID", "invalid agent id: x")},
      {request(fmt::format(R"({},"agentId":"{}")", p, kUnknown)),
       err("NOT_FOUND", fmt::format("not found: agent {}", kUnknown))},
      {request(fmt::format(R"({},"agentId":"{}")", p, scratch)), R"(200 {"synced":false,"version":null})"},
      {sync_synced, R"(200 {"synced":true,"version":3})"},
      // Again: the file is written and the event published again.
      {sync_synced, R"(200 {"synced":true,"version":3})"},
  };
  for (const auto& [args, answer] : rows) EXPECT_EQ(run("sync_agent_with_template", args), answer) << args;
  const std::string synced_event = fmt::format(R"({{"type":"agentSynced","agentId":"{}","to":3}})", synced);
  EXPECT_EQ(take_events(), (std::vector<std::string>{synced_event, synced_event}));
  EXPECT_EQ(read_file(project.root.text() + "/.kavoi/agents/reviewer.md"), "v3 text");
  EXPECT_EQ(run("detect_agent_drift", request(p)), "200 []");
  EXPECT_TRUE(take_events().empty());
}

TEST_F(Agents, ProfileChangeRelaunchesOnlyARunningAgent) {
  const std::string idle = create("Idle");
  const std::string busy = create("Busy");
  take_events();
  auto change = [&](std::string_view project_id, std::string_view agent, std::string_view profile,
                    std::string_view size = R"("rows":30,"cols":100)") {
    return run("change_agent_profile",
               request(fmt::format(R"("projectId":"{}","agentId":"{}","profileId":"{}",{})", project_id,
                                   agent, profile, size)));
  };
  struct Row {
    std::string answer, expected;
  };
  const std::vector<Row> refusals = {
      {change(kP, idle, kOther, R"("cols":100)"), err("INVALID", "invalid command args: missing field `rows`")},
      {change("x", "y", "z", R"("cols":100)"), err("INVALID", "invalid command args: missing field `rows`")},
      {change(kP, idle, kOther, R"("rows":24.0,"cols":100)"),
       err("INVALID", "invalid command args: invalid type: floating point `24.0`, expected u16")},
      {change(kP, idle, kOther, R"("rows":-1,"cols":100)"),
       err("INVALID", "invalid command args: invalid value: integer `-1`, expected u16")},
      {change(kP, idle, kOther, R"("rows":24,"cols":70000)"),
       err("INVALID", "invalid command args: invalid value: integer `70000`, expected u16")},
      {change(kP, idle, kOther, R"("rows":1e2,"cols":100)"),
       err("INVALID", "invalid command args: invalid type: floating point `100.0`, expected u16")},
      // The project first, then the agent id, then the profile id.
      {change(kUnknown, "x", "y"), err("NOT_FOUND", "not found: store item")},
      {change(kP, "x", "y"), err("INVALID", "invalid agent id: x")},
      {change(kP, idle, "y"), err("INVALID", "invalid profile id: y")},
      {change(kP, kUnknown, kOther), err("NOT_FOUND", fmt::format("not found: agent {}", kUnknown))},
      {change(kP, idle, kUnknown), err("NOT_FOUND", fmt::format("not found: profile {}", kUnknown))},
      // Its own profile: nothing happens, and the id is not looked up.
      {change(kP, idle, kSh), fmt::format(R"(200 {{"agent":{}}})", agent_json(idle, "Idle", kSh))},
  };
  for (const auto& r : refusals) EXPECT_EQ(r.answer, r.expected);
  EXPECT_TRUE(take_events().empty());

  // Not running: switched, nothing started.
  EXPECT_EQ(change(kP, idle, kOther), fmt::format(R"(200 {{"agent":{}}})", agent_json(idle, "Idle", kOther)));
  EXPECT_EQ(terminals(), 0u);
  const std::string changed = R"({{"type":"agentProfileChanged","agentId":"{}","profileId":"{}"}})";
  EXPECT_EQ(take_events(), std::vector<std::string>{fmt::format(fmt::runtime(changed), idle, kOther)});

  // Running: the old terminal goes, a new one of the asked size comes.
  const std::string old_session = launch(project, busy);
  take_events();
  const std::string answer = change(kP, busy, kOther);
  const std::string prefix = fmt::format(R"(200 {{"agent":{},"relaunchedSession":{{"cellKind":"pty","cols":100,"cwd":"{}/.kavoi/run/{}","rows":30,"sessionId":")",
                                         agent_json(busy, "Busy", kOther), project.root.text(), busy);
  ASSERT_TRUE(answer.starts_with(prefix)) << answer;
  const std::string relaunched = answer.substr(prefix.size(), 36);
  EXPECT_EQ(answer, prefix + relaunched + R"("}})");
  EXPECT_NE(relaunched, old_session);
  EXPECT_EQ(run("list_live_agents", fmt::format(R"({{"projectId":"{}"}})", kP)),
            fmt::format(R"(200 [{{"agentId":"{}","kind":"pty","nodeId":"{}","sessionId":"{}"}}])", busy, kNode,
                        relaunched));
  EXPECT_EQ(terminals(), 1u);
  const auto events = take_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), fmt::format(fmt::runtime(changed), busy, kOther));
}

// --- Live agents ----------------------------------------------------------

TEST_F(Agents, LiveAgentsAreListedPerProjectAttachedAndStoppedWithWhatTheyWaitOn) {
  const domain::Project other = add_project("other", kQ);
  const std::string lead = create("Lead");
  const std::string helper = create("Helper");
  const std::string idle = create("Idle");
  const std::string elsewhere = create("Far", kSh, kQ);
  const std::string lead_session = launch(project, lead);
  const std::string helper_session = launch(project, helper, "bbbbbbbb-0000-4000-8000-000000000002");
  launch(other, elsewhere);
  // The lead has a structured session too: it is listed once, as its terminal.
  const auto structured_id = id_of<domain::SessionId>("dddddddd-0000-4000-8000-000000000001");
  auto held = std::make_shared<HeldSession>(structured_id);
  core->ports->structured_sessions->insert_in_project(project.id, held, id_of<domain::AgentId>(lead),
                                                      id_of<domain::NodeId>(kNode));
  take_events();

  const std::string p = fmt::format(R"("projectId":"{}")", kP);
  const std::string row = R"({{"agentId":"{}","kind":"{}","nodeId":"{}","sessionId":"{}"}})";
  const std::string lead_row = fmt::format(fmt::runtime(row), lead, "pty", kNode, lead_session);
  const std::string helper_row =
      fmt::format(fmt::runtime(row), helper, "pty", "bbbbbbbb-0000-4000-8000-000000000002", helper_session);
  const std::string listed = run("list_live_agents", "{" + p + "}");
  EXPECT_TRUE(listed == fmt::format("200 [{},{}]", lead_row, helper_row) ||
              listed == fmt::format("200 [{},{}]", helper_row, lead_row))
      << listed;
  EXPECT_EQ(run("list_live_agents", request(p)), listed);
  struct Row {
    std::string command, args, answer;
  };
  const std::vector<Row> rows = {
      {"list_live_agents", R"({"projectId":"abc"})", err("INVALID", "invalid project id: abc")},
      {"list_live_agents", "{}", err("INVALID", "list_live_agents requires args.projectId")},
      {"list_live_agents", "7", err("INVALID", "args must be an object")},
      // Sessions only: a project nobody registered has none.
      {"list_live_agents", fmt::format(R"({{"projectId":"{}"}})", kUnknown), "200 []"},
      {"attach_live_agent", "{}", err("INVALID", "attach_live_agent requires args.request")},
      {"attach_live_agent", request(p + R"(,"agentId":"a")"),
       err("INVALID", "invalid command args: missing field `nodeId`")},
      {"attach_live_agent", request(fmt::format(R"("projectId":"{}","agentId":"a","nodeId":"n")", kUnknown)),
       err("NOT_FOUND", "not found: store item")},
      {"attach_live_agent", request(p + R"(,"agentId":"a","nodeId":"n")"), err("INVALID", "invalid agent id: a")},
      {"attach_live_agent", request(fmt::format(R"({},"agentId":"{}","nodeId":"n")", p, lead)),
       err("INVALID", "invalid node id: n")},
      {"attach_live_agent", request(fmt::format(R"({},"agentId":"{}","nodeId":"{}")", p, idle, kNode)),
       err("NOT_FOUND", fmt::format("not found: running session for agent {}", idle))},
      {"attach_live_agent",
       request(fmt::format(R"({},"agentId":"{}","nodeId":"bbbbbbbb-0000-4000-8000-000000000009")", p, lead)),
       fmt::format(R"(200 {{"agentId":"{}","kind":"pty","nodeId":"bbbbbbbb-0000-4000-8000-000000000009","sessionId":"{}"}})",
                   lead, lead_session)},
      {"stop_live_agent", "{}", err("INVALID", "stop_live_agent requires args.request")},
      {"stop_live_agent", request(fmt::format(R"("projectId":"{}","agentId":"a")", kUnknown)),
       err("NOT_FOUND", "not found: store item")},
      {"stop_live_agent", request(p + R"(,"agentId":"a")"), err("INVALID", "invalid agent id: a")},
  };
  for (const auto& r : rows) EXPECT_EQ(run(r.command, r.args), r.answer) << r.command << " " << r.args;

  // The lead waits on the helper and on an agent that does not run.
  auto on_helper = core->orchestrator->orchestrator->try_add_wait_edge(id_of<domain::AgentId>(lead),
                                                                       id_of<domain::AgentId>(helper));
  auto on_idle = core->orchestrator->orchestrator->try_add_wait_edge(id_of<domain::AgentId>(lead),
                                                                     id_of<domain::AgentId>(idle));
  ASSERT_TRUE(on_helper && on_idle);
  const std::string stop_lead = request(fmt::format(R"({},"agentId":"{}")", p, lead));
  // A stop ends all of the lead, its terminal and its structured session:
  // one that does not end is the answer, and stays for another stop.
  held->fail = true;
  EXPECT_EQ(run("stop_live_agent", stop_lead), err("PROCESS", "process error: agent session io failed: stuck"));
  // The helper and the lead's terminal went; the other project's agent
  // still runs, and so does the session that did not end.
  EXPECT_EQ(run("list_live_agents", "{" + p + "}"),
            fmt::format("200 [{}]", fmt::format(fmt::runtime(row), lead, "structured", kNode,
                                                structured_id.to_string())));
  EXPECT_EQ(terminals(), 1u);
  EXPECT_EQ(run("list_live_agents", fmt::format(R"({{"projectId":"{}"}})", kQ)).substr(0, 17),
            R"(200 [{"agentId":")");
  held->fail = false;
  EXPECT_EQ(run("stop_live_agent", stop_lead),
            fmt::format(R"(200 {{"agentId":"{}","kind":"structured","sessionId":"{}"}})", lead,
                        structured_id.to_string()));
  EXPECT_EQ(held->shutdowns, 2);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(run("stop_live_agent", stop_lead),
              err("NOT_FOUND", fmt::format("not found: running session for agent {}", lead)));
  EXPECT_EQ(run("list_live_agents", "{" + p + "}"), "200 []");
}

TEST_F(Agents, ResumableAgentsComeFromTheLayoutCells) {
  const std::string p = fmt::format(R"("projectId":"{}")", kP);
  const std::string layouts = project.root.text() + "/.kavoi/layouts.json";
  EXPECT_EQ(run("list_resumable_agents", "{" + p + "}"), R"(200 {"resumable":[]})");
  EXPECT_FALSE(std::filesystem::exists(layouts)) << "a listing writes no default document";
  EXPECT_EQ(run("list_resumable_agents", request(fmt::format(R"("projectId":"{}")", kUnknown))),
            err("NOT_FOUND", "not found: store item"));
  EXPECT_EQ(run("list_resumable_agents", "{}"), err("INVALID", "list_resumable_agents requires args.projectId"));
  const std::string dev = create("Dev");
  // A cell that ran, one that holds a conversation, one that has neither,
  // and one of an agent the manifest no longer lists.
  auto leaf = [](int n, std::string_view agent, bool running, std::optional<std::string> conversation) {
    domain::layout::LeafCell l;
    l.id = id_of<domain::NodeId>(fmt::format("00000000-0000-4000-8000-{:012}", n));
    l.agent = id_of<domain::AgentId>(agent);
    l.agent_was_running = running;
    l.conversation_id = std::move(conversation);
    return l;
  };
  domain::layout::LayoutTree tree{leaf(1, dev, true, std::nullopt)};
  const std::vector<domain::layout::LeafCell> more = {leaf(2, dev, false, "c-2"), leaf(3, dev, false, std::nullopt),
                                                      leaf(4, kUnknown, true, "c-4")};
  domain::NodeId last = id_of<domain::NodeId>("00000000-0000-4000-8000-000000000001");
  for (std::size_t i = 0; i < more.size(); ++i) {
    tree = *tree.split(last, domain::layout::Direction::Row, more[i],
                       id_of<domain::NodeId>(fmt::format("00000000-0000-4000-8000-{:012}", 100 + i)));
    last = more[i].id;
  }
  const std::string marked =
      fmt::format(R"(200 {{"resumable":[)"
                  R"({{"agentId":"{0}","name":"Dev","nodeId":"00000000-0000-4000-8000-000000000001","resumeSupported":false,"wasRunning":true}},)"
                  R"({{"agentId":"{0}","conversationId":"c-2","name":"Dev","nodeId":"00000000-0000-4000-8000-000000000002","resumeSupported":false,"wasRunning":false}}]}})",
                  dev);
  // The single legacy layout is read as its migration would be, and not migrated.
  std::filesystem::remove(layouts);
  std::ofstream(project.root.text() + "/.kavoi/layout.json") << json::write_compact(tree);
  EXPECT_EQ(run("list_resumable_agents", "{" + p + "}"), marked);
  EXPECT_FALSE(std::filesystem::exists(layouts));
  std::filesystem::remove(project.root.text() + "/.kavoi/layout.json");
  ASSERT_TRUE(application::persist_doc(
      *core->ports->fs, project,
      application::doc_with(id_of<domain::LayoutId>("0000000a-0000-4000-8000-000000000001"), "one", tree)));
  EXPECT_EQ(run("list_resumable_agents", "{" + p + "}"), marked);
  // A layouts document that cannot be read lists nothing and stays as it is.
  std::ofstream(layouts) << "{broken";
  EXPECT_EQ(run("list_resumable_agents", "{" + p + "}"), R"(200 {"resumable":[]})");
  EXPECT_EQ(infrastructure::testing::slurp(layouts), "{broken");
  EXPECT_FALSE(std::filesystem::exists(layouts + ".bad"));
  // A root that is gone (deleted, not mounted) is not made again.
  std::filesystem::remove_all(project.root.text());
  EXPECT_EQ(run("list_resumable_agents", "{" + p + "}"), R"(200 {"resumable":[]})");
  EXPECT_FALSE(std::filesystem::exists(project.root.text()));
}

// --- Conversations ----------------------------------------------------------

// Turn `i` of the fixture log: humans ask on even turns, an agent answers on
// odd ones; every tenth text is not ASCII.
struct FixtureTurn {
  std::string id;
  std::uint64_t at_ms;
  bool human;
  std::string text;
};

FixtureTurn fixture_turn(std::size_t i) {
  return {fmt::format("00000000-0000-4000-8000-{:012}", i), 1700000000000u + i, i % 2 == 0,
          i % 10 == 0 ? fmt::format("h\u00e9llo \u00e0 {}", i) : fmt::format("turn {}", i)};
}

std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

struct Conversations : Agents {
  static constexpr std::size_t kTurns = 260;

  Conversations() {
    // An archived segment of 130 turns, then the live log.
    const std::string folder = project.root.text() + "/.kavoi/conversations/" + std::string(kConversation);
    std::filesystem::create_directories(folder);
    std::ofstream archived(folder + "/log.1.jsonl");
    std::ofstream live(folder + "/log.jsonl");
    const auto conversation = id_of<domain::ConversationId>(kConversation);
    for (std::size_t i = 0; i < kTurns; ++i) {
      const FixtureTurn f = fixture_turn(i);
      domain::InputSource source = domain::HumanInput{};
      if (!f.human) source = domain::AgentInput{id_of<domain::AgentId>(kSh)};
      const domain::ConversationTurn t{id_of<domain::TurnId>(f.id), conversation, f.at_ms, source,
                                       f.human ? domain::TurnRole::Prompt : domain::TurnRole::Response,
                                       f.text};
      (i < 130 ? archived : live) << json::write_compact(t) << "\n";
    }
  }

  // The page of turns [first, last) as the door writes it.
  static std::string page(std::size_t first, std::size_t last, bool has_more, std::optional<std::size_t> anchor) {
    std::string turns;
    for (std::size_t i = first; i < last; ++i) {
      const FixtureTurn f = fixture_turn(i);
      if (!turns.empty()) turns += ",";
      turns += fmt::format(
          R"({{"atMs":{},"id":"{}","role":"{}","source":{},"text":"{}","textLen":{}}})", f.at_ms, f.id,
          f.human ? "prompt" : "response",
          f.human ? R"({"kind":"human"})" : fmt::format(R"({{"agentId":"{}","kind":"agent"}})", kSh), f.text,
          chars(f.text));
    }
    return fmt::format(R"(200 {{"hasMore":{},"nextAnchor":{},"turns":[{}]}})", has_more,
                       anchor ? fmt::format(R"("{}")", fixture_turn(*anchor).id) : "null", turns);
  }
};

TEST_F(Conversations, PagesReadBothWaysFromTheSegmentsAndTheLiveLog) {
  const std::string p = fmt::format(R"("projectId":"{}","conversationId":"{}")", kP, kConversation);
  const std::string at100 = fixture_turn(100).id;
  struct Row {
    std::string args, answer;
  };
  const std::vector<Row> rows = {
      // The newest 50; a backward page goes on from its oldest turn.
      {request(p), page(210, 260, true, 210)},
      {"{" + p + R"(,"limit":0})", page(210, 260, true, 210)},
      {request(p + R"(,"limit":1000)"), page(60, 260, true, 60)},
      {request(p + R"(,"limit":1)"), page(259, 260, true, 259)},
      {request(p + R"(,"direction":"forward","limit":3)"), page(0, 3, true, 2)},
      {request(p + R"(,"direction":"FORWARD","limit":3)"), page(0, 3, true, 2)},
      {request(p + R"(,"direction":"Forward","limit":3)"), page(0, 3, true, 2)},
      {request(p + R"(,"direction":"fwd","limit":3)"), page(257, 260, true, 257)},
      {request(p + R"(,"direction":"forwards","limit":3)"), page(257, 260, true, 257)},
      {request(p + R"(,"direction":"","limit":3)"), page(257, 260, true, 257)},
      // Across the segment boundary, never the anchor itself.
      {request(p + fmt::format(R"(,"anchor":"{}")", at100)), page(50, 100, true, 50)},
      {request(p + fmt::format(R"(,"anchor":"{}","direction":"forward","limit":40)", at100)),
       page(101, 141, true, 140)},
      {request(p + fmt::format(R"(,"anchor":"{}","direction":"forward","limit":200)", fixture_turn(200).id)),
       page(201, 260, false, 259)},
      {request(p + fmt::format(R"(,"anchor":"{}","limit":20)", fixture_turn(10).id)), page(0, 10, false, 0)},
      {request(p + R"(,"anchor":"not-a-turn","limit":2)"), page(258, 260, true, 258)},
      {request(p + fmt::format(R"(,"anchor":"{}")", kUnknown)), R"(200 {"hasMore":false,"nextAnchor":null,"turns":[]})"},
      {request(fmt::format(R"("projectId":"{}","conversationId":"{}")", kP, kUnknown)),
       R"(200 {"hasMore":false,"nextAnchor":null,"turns":[]})"},
      // Refusals: the record, then the project, then the conversation id.
      {"{}", err("INVALID", "read_conversation_page requires args.request")},
      {request(fmt::format(R"("projectId":"{}")", kP)),
       err("INVALID", "invalid command args: missing field `conversationId`")},
      {request(p + R"(,"limit":-1)"), err("INVALID", "invalid command args: invalid value: integer `-1`, expected u64")},
      {request(p + R"(,"limit":24.0)"),
       err("INVALID", "invalid command args: invalid type: floating point `24.0`, expected u64")},
      {request(p + R"(,"limit":1e2)"),
       err("INVALID", "invalid command args: invalid type: floating point `100.0`, expected u64")},
      {request(p + R"(,"anchor":5)"),
       err("INVALID", "invalid command args: invalid type: integer `5`, expected a string")},
      {request(fmt::format(R"("projectId":"{}","conversationId":"abc")", kUnknown)),
       err("NOT_FOUND", "not found: store item")},
      {request(fmt::format(R"("projectId":"{}","conversationId":"abc")", kP)),
       err("INVALID", "invalid conversation id: abc")},
  };
  for (const auto& r : rows) EXPECT_EQ(run("read_conversation_page", r.args), r.answer) << r.args;
  EXPECT_TRUE(take_events().empty());
}

TEST_F(Conversations, InspectionReadsOnlyTheAgentsOwnTranscripts) {
  const std::string shell = create("Shell");
  const std::string claude = create("Claude", kClaude);
  const std::string orphan = create("Orphan", kUnknown);
  take_events();
  // The transcript folder of the Claude agent's run folder, and a file just
  // outside it that `../x` would name.
  const std::string home = dir.path() + "/home";
  const std::string folder =
      infrastructure::claude_project_dir(home, project.root.text() + "/.kavoi/run/" + claude);
  std::filesystem::create_directories(folder);
  auto transcript = [&](const std::string& path, std::string_view said, int in, int out) {
    std::ofstream(path) << fmt::format(R"({{"type":"user","message":{{"role":"user","content":"{}","usage":{{"input_tokens":{},"output_tokens":{}}}}}}})",
                                       said, in, out)
                        << "\n";
  };
  transcript(folder + "/s1.jsonl", "fix the parser", 10, 5);
  transcript(std::filesystem::path(folder).parent_path().string() + "/x.jsonl", "secret", 1, 1);

  const std::string p = fmt::format(R"("projectId":"{}")", kP);
  auto ask = [&](std::string_view agent, std::string_view conversation) {
    return request(fmt::format(R"({},"agentId":"{}","conversationId":"{}")", p, agent, conversation));
  };
  struct Row {
    std::string args, answer;
  };
  const std::vector<Row> rows = {
      {ask(claude, "s1"), R"(200 {"lastTopic":"fix the parser","tokenCount":15})"},
      {ask(claude, "../x"), "200 {}"},
      {ask(claude, "missing"), "200 {}"},
      // No inspector reads a shell's runtime.
      {ask(shell, "s1"), "200 {}"},
      {ask(orphan, "s1"), err("NOT_FOUND", fmt::format("not found: profile {} for agent", kUnknown))},
      {ask(kUnknown, "s1"), err("NOT_FOUND", fmt::format("not found: agent {}", kUnknown))},
      {request(p + R"(,"agentId":"a")"), err("INVALID", "invalid command args: missing field `conversationId`")},
      {request(fmt::format(R"("projectId":"{}","agentId":"a","conversationId":"s1")", kUnknown)),
       err("NOT_FOUND", "not found: store item")},
      {ask("a", "s1"), err("INVALID", "invalid agent id: a")},
  };
  for (const auto& r : rows) EXPECT_EQ(run("inspect_conversation", r.args), r.answer) << r.args;
  EXPECT_TRUE(take_events().empty());
}

}  // namespace
}  // namespace agents_test
}  // namespace kavo::web_server::testing
