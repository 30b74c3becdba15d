#include "desktop/ipc/router.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

#include "backend/dto/ticket_requests.hpp"
#include "backend/dto/workspace_requests.hpp"
#include "desktop/bodies.hpp"
#include "desktop/testing/fake_backend.hpp"
#include "desktop/testing/fake_window_shell.hpp"
#include "desktop/windows.hpp"
#include "domain/agent/skill.hpp"
#include "json/json.hpp"

namespace kavo::desktop::ipc {
namespace {

namespace dto = backend::dto;

std::string kind_text(const ArgSpec& a) {
  switch (a.kind) {
    case ArgKind::Record: return "record " + std::string(a.record);
    case ArgKind::OptionalRecord: return "optional record " + std::string(a.record);
    case ArgKind::Text: return "text";
    case ArgKind::OptionalText: return "optional text";
    case ArgKind::Unsigned: return "unsigned integer";
    case ArgKind::Integer: return "integer";
    case ArgKind::Boolean: return "boolean";
    case ArgKind::SkillScope: return "SkillScope";
    case ArgKind::LayoutOperation: return "LayoutOperationDto";
    case ArgKind::Channel: return "channel";
  }
  return "?";
}

std::string line_of(const CommandSpec& c) {
  std::string args;
  for (const ArgSpec& a : c.args)
    args += (args.empty() ? "" : ", ") + std::string(a.key) + ": " + kind_text(a);
  return std::string(c.name) + " | " + (args.empty() ? "none" : args) + " | " +
         (c.mode == Mode::Sync ? "sync" : "async");
}

TEST(CommandTable, IsTheDocumentedTable) {
  std::ifstream in(KAVO_TESTDATA_DIR "/commands.txt");
  ASSERT_TRUE(in);
  std::vector<std::string> expected;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') expected.push_back(line);
  std::vector<std::string> actual;
  for (const CommandSpec& c : command_table()) actual.push_back(line_of(c));
  // The file lists the commands by family; the table assembles the
  // window's own rows, then the defined ones.
  std::sort(expected.begin(), expected.end());
  std::sort(actual.begin(), actual.end());
  EXPECT_EQ(actual, expected);
  std::vector<std::string> missing, extra;
  std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(),
                      std::back_inserter(missing));
  std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(),
                      std::back_inserter(extra));
  for (const std::string& line : missing) ADD_FAILURE() << "documented, not in the table: " << line;
  for (const std::string& line : extra) ADD_FAILURE() << "in the table, not documented: " << line;
  ASSERT_EQ(actual.size(), 156u);
  for (const CommandSpec& c : command_table()) {
    EXPECT_EQ(find_command(c.name), &c) << c.name;
    std::string upper(c.name);
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    EXPECT_EQ(find_command(upper), nullptr) << upper;
  }
  for (std::string_view absent :
       {std::string_view(""), std::string_view("health "), std::string_view(" health"),
        std::string_view("healt"), std::string_view("ticket_read\0", 12)})
    EXPECT_EQ(find_command(absent), nullptr) << absent;
  std::size_t sync = 0;
  for (const CommandSpec& c : command_table()) sync += c.mode == Mode::Sync;
  EXPECT_EQ(sync, 15u);
  EXPECT_FALSE(takes_state("confirm_app_exit"));
  EXPECT_TRUE(takes_state("health"));
  EXPECT_TRUE(takes_app("set_focused_project"));
  EXPECT_FALSE(takes_app("health"));
  EXPECT_FALSE(takes_state("preview_model_server_command"));
  EXPECT_FALSE(takes_app("preview_model_server_command"));
  EXPECT_TRUE(takes_state("list_live_agents"));
}

// The type a record argument is read as is the record the page must send:
// the name the table lists is the one its reader refuses a non-object
// with, and every record argument has its reader.
TEST(CommandTable, RecordArgumentsAreReadByTheirTypesReader) {
  std::size_t records = 0;
  for (const CommandSpec& c : command_table())
    for (const ArgSpec& a : c.args) {
      ASSERT_EQ(a.read != nullptr, reads_record(a.kind)) << c.name << " " << a.key;
      if (a.kind != ArgKind::Record && a.kind != ArgKind::OptionalRecord) continue;
      ++records;
      auto refused = a.read(json::Value("x"));
      ASSERT_FALSE(refused) << c.name;
      EXPECT_EQ(refused.error(),
                "invalid type: string \"x\", expected struct " + std::string(a.record))
          << c.name;
    }
  EXPECT_GT(records, 80u);
}

// Records what each channel of the page received.
class RecordingChannel final : public ViewChannel {
 public:
  explicit RecordingChannel(std::uint64_t id) : id(id) {}
  bool send(std::string json) override {
    sent.push_back(std::move(json));
    return true;
  }
  std::uint64_t id;
  std::vector<std::string> sent;
};

struct RouterTest : ::testing::Test {
  std::vector<std::function<void()>> tasks;
  std::shared_ptr<testing::FakeBackend> backend = std::make_shared<testing::FakeBackend>();
  std::shared_ptr<AppState> state = AppState::with_backend(backend, "/tmp/unused", std::nullopt);
  bool state_registered = true;
  Router router{[this](std::function<void()> t) { tasks.push_back(std::move(t)); },
                [this] { return state_registered ? state : nullptr; }};
  std::vector<Call> calls;

  // Answers the invocation, running its task if it was spawned.
  std::optional<Answer> invoke(std::string command, Payload args) {
    std::optional<Answer> answer;
    Invocation inv{std::move(command), std::move(args), "main",
                   [](std::uint64_t id) { return std::make_shared<RecordingChannel>(id); },
                   [&answer](Answer a) {
                     EXPECT_FALSE(answer) << "answered twice";
                     answer = std::move(a);
                   }};
    if (!router.route(std::move(inv))) return std::nullopt;
    for (auto& t : std::exchange(tasks, {})) t();
    return answer;
  }
  std::optional<Answer> invoke_json(std::string command, std::string_view args) {
    return invoke(std::move(command), json::parse(args).value());
  }
  // Bodies that only record what they were given.
  void record_bodies() {
    for (const CommandSpec& c : command_table())
      router.set_body(c.name, [this](Call& call) -> BodyResult {
        calls.push_back(std::move(call));
        return std::string("null");
      });
  }
};

// The record an argument holds, as the body would take it; a record of
// another type fails the case.
template <class T>
const T& held(RecordArg& a) {
  const T* read = a.get<T>();
  if (read == nullptr) throw std::runtime_error("the argument holds another record");
  return *read;
}

Answer err(std::string text) { return Answer{false, json::write_compact(text)}; }

TEST_F(RouterTest, DecodesArgumentsOrRefusesWithTheLayersText) {
  record_bodies();
  struct Case {
    std::string command;
    std::string args;
    std::optional<Answer> answer;
  };
  const std::string bad_channel =
      "invalid channel value `abc`, expected a string in the `__CHANNEL__:ID` format";
  const std::vector<Case> cases{
      {"Health", "{}", std::nullopt},
      {"health", "{}", Answer{true, "null"}},
      {"health", R"({"request":null})", Answer{true, "null"}},
      {"health", R"({"request":{"note":5}})",
       err("invalid args `request` for command `health`: invalid type: integer `5`, expected a "
           "string")},
      {"launch_agent", "{}",
       err("invalid args `request` for command `launch_agent`: command launch_agent missing "
           "required key request")},
      {"open_project", R"({"project_id":"x"})",
       err("invalid args `projectId` for command `open_project`: command open_project missing "
           "required key projectId")},
      {"open_project", R"({"projectId":"p","extra":1})", Answer{true, "null"}},
      {"load_layout", R"({"projectId":"p"})", Answer{true, "null"}},
      {"load_layout", R"({"projectId":"p","layoutId":null})", Answer{true, "null"}},
      {"load_layout", R"({"projectId":"p","layoutId":5})",
       err("invalid args `layoutId` for command `load_layout`: invalid type: integer `5`, expected "
           "a string")},
      {"git_log", R"({"projectId":"p","limit":-1})",
       err("invalid args `limit` for command `git_log`: invalid value: integer `-1`, expected "
           "u64")},
      {"git_log", R"({"projectId":"p","limit":2.5})",
       err("invalid args `limit` for command `git_log`: invalid type: floating point `2.5`, "
           "expected u64")},
      {"git_log", R"({"projectId":"p","limit":0})", Answer{true, "null"}},
      {"set_resume_at", R"({"agentId":"a","resetsAtMs":-5})", Answer{true, "null"}},
      {"set_resume_at", R"({"agentId":"a","resetsAtMs":1.5})",
       err("invalid args `resetsAtMs` for command `set_resume_at`: invalid type: floating point "
           "`1.5`, expected i64")},
      {"plugin_set_enabled", R"({"pluginId":"x","enabled":"true"})",
       err("invalid args `enabled` for command `plugin_set_enabled`: invalid type: string "
           "\"true\", expected a boolean")},
      {"reattach_terminal", R"({"sessionId":"s","onOutput":"abc"})", err(bad_channel)},
      {"reattach_terminal", R"({"sessionId":"s","onOutput":"__CHANNEL__:"})",
       err("invalid channel value `__CHANNEL__:`, expected a string in the `__CHANNEL__:ID` "
           "format")},
      {"reattach_terminal", R"({"sessionId":"s","onOutput":7})",
       err("invalid args `onOutput` for command `reattach_terminal`: invalid type: integer `7`, "
           "expected a string")},
      {"reattach_terminal", "{}",
       err("invalid args `sessionId` for command `reattach_terminal`: command reattach_terminal "
           "missing required key sessionId")},
      {"reattach_terminal", R"({"sessionId":"s","onOutput":"__CHANNEL__:42"})",
       Answer{true, "null"}},
      {"rename_device", R"({"request":"x"})",
       err("invalid args `request` for command `rename_device`: invalid type: string \"x\", "
           "expected struct RenameDeviceRequestDto")},
      {"rename_device", R"({"request":{"deviceId":"d"}})",
       err("invalid args `request` for command `rename_device`: missing field `name`")},
      {"create_layout", R"({"request":[]})",
       err("invalid args `request` for command `create_layout`: invalid length 0, expected "
           "struct CreateLayoutRequestDto with 3 elements")},
      {"list_skills", R"({"projectId":"p","scope":"galaxy"})", std::nullopt},
      {"list_skills", R"({"projectId":"p","scope":"global"})", Answer{true, "null"}},
      {"mutate_layout", R"({"projectId":"p","operation":{"type":"nope"}})", std::nullopt},
      {"open_project", "[1]",
       err("invalid args `projectId` for command `open_project`: command open_project missing "
           "required key projectId")},
  };
  for (const Case& c : cases) {
    auto answer = invoke_json(c.command, c.args);
    if (c.command == "list_skills" && !c.answer) {
      ASSERT_TRUE(answer);
      EXPECT_FALSE(answer->ok) << c.args;
      EXPECT_TRUE(answer->json.starts_with("\"invalid args `scope` for command `list_skills`: "))
          << answer->json;
      continue;
    }
    if (c.command == "mutate_layout") {
      ASSERT_TRUE(answer);
      EXPECT_FALSE(answer->ok);
      EXPECT_TRUE(
          answer->json.starts_with("\"invalid args `operation` for command `mutate_layout`: "))
          << answer->json;
      continue;
    }
    EXPECT_EQ(answer, c.answer) << c.command << " " << c.args;
  }
  auto bytes = invoke("health", BytesPayload{"\x01\x02"});
  EXPECT_EQ(
      bytes,
      err("invalid args `request` for command `health`: command health expected a value for key "
          "request but the IPC call used a bytes payload"));
}

TEST_F(RouterTest, GivesBodiesTheDecodedValuesAndChannelsOfThePage) {
  record_bodies();
  ASSERT_TRUE(invoke_json("set_resume_at", R"({"agentId":"a","resetsAtMs":-5})"));
  ASSERT_TRUE(invoke_json("load_layout", R"({"projectId":"p","layoutId":null})"));
  ASSERT_TRUE(invoke_json("reattach_terminal", R"({"sessionId":"s","onOutput":"__CHANNEL__:42"})"));
  ASSERT_TRUE(invoke_json("confirm_app_exit", "{}"));
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(std::get<std::int64_t>(calls[0].args[1]), -5);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(calls[1].args[1]));
  auto channel = std::get<std::shared_ptr<ViewChannel>>(calls[2].args[1]);
  EXPECT_EQ(dynamic_cast<RecordingChannel&>(*channel).id, 42u);
  EXPECT_EQ(calls[2].state, state);
  EXPECT_EQ(calls[3].state, nullptr);
}

// A record argument reaches the body as the record its row's reader read,
// once: the window's own rows, a definition's request and its special
// named records alike.
TEST_F(RouterTest, BodiesTakeTheRecordTheirRowRead) {
  record_bodies();
  struct Case {
    std::string command;
    std::string args;
    std::size_t arg;
    std::function<std::string(RecordArg&)> seen;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"health", R"({"request":{"note":"hi"}})", 0,
       [](RecordArg& a) { return held<dto::HealthRequestDto>(a).note.value(); }, "hi"},
      {"set_focused_project", R"({"project":{"id":"1","name":"n","root":"/r"}})", 0,
       [](RecordArg& a) { return held<dto::FocusedProjectDto>(a).root; }, "/r"},
      {"create_layout", R"({"request":{"projectId":"p","name":"Build"}})", 0,
       [](RecordArg& a) { return held<dto::CreateLayoutRequestDto>(a).name; }, "Build"},
      {"ticket_read", R"({"request":{"projectId":"p","ref":"#4"}})", 0,
       [](RecordArg& a) { return held<backend::dto::TicketReadRequestDto>(a).ref; }, "#4"},
      {"list_skills", R"({"projectId":"p","scope":"project"})", 1,
       [](RecordArg& a) {
         return held<domain::SkillScope>(a) == domain::SkillScope::Project ? "project" : "global";
       },
       "project"},
      {"mutate_layout", R"({"projectId":"p","operation":{"type":"setSession","target":"t"}})", 2,
       [](RecordArg& a) {
         return std::get<dto::SetSessionOperationDto>(held<dto::LayoutOperationDto>(a).value)
             .target;
       },
       "t"},
  };
  for (const Case& c : cases) {
    calls.clear();
    auto answer = invoke_json(c.command, c.args);
    ASSERT_EQ(answer, (Answer{true, "null"})) << c.command << " " << (answer ? answer->json : "");
    ASSERT_EQ(calls.size(), 1u);
    auto* record = std::get_if<RecordArg>(&calls[0].args.at(c.arg));
    ASSERT_NE(record, nullptr) << c.command;
    EXPECT_EQ(c.seen(*record), c.expected) << c.command;
  }
  // A malformed record never reaches the body; the refusal is its reader's.
  calls.clear();
  EXPECT_EQ(invoke_json("ticket_read", R"({"request":{"projectId":"p"}})"),
            err("invalid args `request` for command `ticket_read`: missing field `ref`"));
  EXPECT_EQ(invoke_json("set_focused_project", R"({"project":{"id":1}})"),
            err("invalid args `project` for command `set_focused_project`: invalid type: integer "
                "`1`, expected a string"));
  EXPECT_TRUE(calls.empty());
}

TEST_F(RouterTest, RunsAsyncBodiesAsTasksAndSyncOnesAtOnce) {
  record_bodies();
  bool answered = false;
  auto route = [&](std::string command) {
    answered = false;
    router.route({command, json::Value(json::Object{{"projectId", "p"}}), "main", {}, [&](Answer) {
                    answered = true;
                  }});
  };
  route("list_live_agents");
  EXPECT_TRUE(answered);
  EXPECT_TRUE(tasks.empty());
  route("list_agents");
  EXPECT_FALSE(answered);
  ASSERT_EQ(tasks.size(), 1u);
  tasks[0]();
  EXPECT_TRUE(answered);
}

TEST_F(RouterTest, AnswersBodiesAndTheLayersOwnFailures) {
  // Unbuilt bodies answer a record, never a string.
  EXPECT_EQ(invoke_json("git_status", R"({"projectId":"p"})"),
            (Answer{false, R"({"code":"INTERNAL","message":"not built"})"}));
  router.set_body("cancel_resume", [](Call&) -> BodyResult { return std::string("true"); });
  EXPECT_EQ(invoke_json("cancel_resume", R"({"agentId":"a"})"), (Answer{true, "true"}));
  router.set_body("git_init", [](Call&) -> BodyResult {
    return std::unexpected(backend::dto::ErrorDto{"NOT_FOUND", "not found: store item"});
  });
  EXPECT_EQ(invoke_json("git_init", R"({"projectId":"p"})"),
            (Answer{false, R"({"code":"NOT_FOUND","message":"not found: store item"})"}));
  state_registered = false;
  EXPECT_EQ(invoke_json("git_init", R"({"projectId":"p"})"), err(state_missing_text("git_init")));
  EXPECT_NE(state_missing_text("git_init").find("`state`"), std::string::npos);
}

TEST_F(RouterTest, ShellBodiesAnswerFromTheState) {
  auto shell = std::make_shared<testing::FakeWindowShell>();
  register_shell_bodies(router, shell, state);
  for (const char* name : {"embedded_server_generate_pairing_code", "create_pairing_code"})
    EXPECT_EQ(
        invoke_json(name, "{}"),
        (Answer{false, R"({"code":"UNAVAILABLE","message":"embedded server is not running"})"}));
  EXPECT_EQ(
      invoke_json("health", R"({"request":{"note":"hi"}})"),
      (Answer{
          true,
          R"({"version":"0.3.0","alive":true,"timeMillis":1700000000000,"correlationId":"corr","note":"hi"})"}));
  EXPECT_EQ(invoke_json("get_focused_project", "{}"), (Answer{true, "null"}));
  EXPECT_EQ(invoke_json("set_focused_project", R"({"project":{"id":"1","name":"n","root":"/r"}})"),
            (Answer{true, "null"}));
  EXPECT_EQ(invoke_json("get_focused_project", "{}"),
            (Answer{true, R"({"id":"1","name":"n","root":"/r"})"}));
  EXPECT_EQ(invoke_json("set_focused_project", R"({"project":null})"), (Answer{true, "null"}));
  ASSERT_EQ(shell->events.size(), 2u);
  EXPECT_EQ(shell->events[0].event, "focused-project://changed");
  EXPECT_EQ(shell->events[0].payload, R"({"project":{"id":"1","name":"n","root":"/r"}})");
  EXPECT_EQ(shell->events[1].payload, R"({"project":null})");
}

}  // namespace
}  // namespace kavo::desktop::ipc

namespace kavo::desktop::ipc {
namespace {

struct WindowCommands : RouterTest {
  std::shared_ptr<testing::FakeWindowShell> shell = std::make_shared<testing::FakeWindowShell>();
  void SetUp() override { register_shell_bodies(router, shell, state); }
  std::vector<std::string> lifecycle() {
    std::vector<std::string> out;
    for (const auto& e : std::exchange(shell->events, {})) out.push_back(e.payload);
    return out;
  }
};

TEST_F(WindowCommands, OpenFocusListAndClosePanels) {
  EXPECT_EQ(
      invoke_json("open_view_window", R"({"panel":"tickets"})"),
      (Answer{true,
              R"({"label":"view-tickets","url":"index.html?panel=tickets","alreadyOpen":false})"}));
  EXPECT_EQ(
      invoke_json("open_view_window", R"({"panel":"tickets"})"),
      (Answer{true,
              R"({"label":"view-tickets","url":"index.html?panel=tickets","alreadyOpen":true})"}));
  EXPECT_EQ(lifecycle(), (std::vector<std::string>{
                             R"({"kind":"opened","panel":"tickets","label":"view-tickets"})",
                             R"({"kind":"focused","panel":"tickets","label":"view-tickets"})"}));
  EXPECT_EQ(invoke_json("open_view_window", R"({"panel":"Tickets"})"),
            (Answer{false, R"({"code":"INVALID","message":"invalid view panel: Tickets"})"}));
  ASSERT_TRUE(shell->create_window(main_window_spec()));
  ASSERT_TRUE(invoke_json("open_view_window", R"({"panel":"agents"})"));
  ASSERT_TRUE(shell->create_window(
      {"view-agents-0123456789abcdef0123456789abcdef", "p", "t", 1, 1, {}, {}, false}));
  lifecycle();
  EXPECT_EQ(
      invoke_json("list_open_view_windows", "{}"),
      (Answer{
          true,
          R"([{"panel":"agents","label":"view-agents","visible":true},)"
          R"({"panel":"agents","label":"view-agents-0123456789abcdef0123456789abcdef","visible":false},)"
          R"({"panel":"tickets","label":"view-tickets","visible":true}])"}));
  EXPECT_EQ(invoke_json("close_view_window", R"({"panel":"git"})"),
            (Answer{true, R"({"label":"view-git","closed":false})"}));
  EXPECT_TRUE(lifecycle().empty());
  EXPECT_EQ(invoke_json("close_view_window", R"({"panel":"tickets"})"),
            (Answer{true, R"({"label":"view-tickets","closed":true})"}));
  EXPECT_EQ(lifecycle(), std::vector<std::string>{
                             R"({"kind":"closed","panel":"tickets","label":"view-tickets"})"});
  shell->refuse_create.insert("view-git");
  EXPECT_EQ(invoke_json("open_view_window", R"({"panel":"git"})"),
            (Answer{false, R"({"code":"INTERNAL","message":"refused"})"}));
}

TEST_F(WindowCommands, ConfirmingTheExitClosesTheMainWindowOrShutsDown) {
  exit_guard_confirmed().store(false);
  // No main window: the shutdown runs in the command, then the app ends.
  EXPECT_EQ(invoke_json("confirm_app_exit", "{}"), (Answer{true, "null"}));
  EXPECT_TRUE(shell->quitted);
  EXPECT_TRUE(backend->windows->saved);

  ASSERT_TRUE(shell->create_window(main_window_spec()));
  shell->refuse_close.insert("main");
  exit_guard_confirmed().store(false);
  EXPECT_EQ(
      invoke_json("confirm_app_exit", "{}"),
      (Answer{
          false,
          R"({"code":"INTERNAL","message":"failed to close main window: the window system refused"})"}));
  // The flag stays for the next close request.
  EXPECT_TRUE(exit_guard_confirmed().exchange(false));

  backend->guard =
      std::unexpected(application::AppError{application::AppError::NotFound{"store item"}});
  EXPECT_EQ(invoke_json("get_app_exit_work_guard_state", "{}"),
            (Answer{false, R"({"code":"NOT_FOUND","message":"not found: store item"})"}));
  backend->guard = application::AppExitWorkGuardState{};
  EXPECT_EQ(invoke_json("get_app_exit_work_guard_state", "{}").value().ok, true);
}

}  // namespace
}  // namespace kavo::desktop::ipc
