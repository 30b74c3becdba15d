// The project, context, work-state and first-run commands over a real
// core: answers compared whole with the conversions of what the stores
// hold, and the resolution's promise to read only.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "application/workstate/project.hpp"
#include "backend/core/modules/runtime.hpp"
#include "backend/core/modules/work_state.hpp"
#include "backend/dto/work_state_conversion.hpp"
#include "backend/dto/workspace_conversion.hpp"
#include "web-server/testing/core_fixture.hpp"

namespace kavo::web_server::testing {
namespace projects_test {
namespace {

namespace dto = backend::dto;

constexpr std::string_view kP = "a1111111-1111-4111-8111-11111111111b";
constexpr std::string_view kQ = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view kUnknown = "99999999-9999-4999-8999-999999999999";

template <class T>
std::string ok(const T& record) {
  return "200 " + *dto::remote_json(record);
}

// Every file under `root` with its bytes.
std::map<std::string, std::string> files_under(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out[e.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

struct Projects : InvokeTest {};

TEST_F(Projects, ListOpenAndResolve) {
  EXPECT_EQ(run("list_projects"), "200 []");
  const auto p = add_project("proj", kP);
  domain::RemoteSsh ssh;
  ssh.host = "build.example";
  ssh.port = 22;
  ssh.user = "me";
  ssh.remote_root = "/srv/q";
  const auto q = add_project("over-ssh", kQ, ssh);
  const std::string listed = ok(dto::project_list_dto({p, q}));
  const std::string opened = ok(dto::project_dto(p));
  struct Case {
    std::string command, args, answer;
  };
  const std::vector<Case> cases{
      {"list_projects", "null", listed},
      {"list_projects", R"("anything")", listed},
      {"open_project", fmt::format(R"({{"projectId":"{}"}})", kP), opened},
      {"open_project", R"({"projectId":"{a1111111-1111-4111-8111-11111111111b}"})", opened},
      {"open_project", R"({"projectId":"urn:uuid:a1111111-1111-4111-8111-11111111111b"})", opened},
      {"open_project", R"({"projectId":"a111111111114111811111111111111b"})", opened},
      {"open_project", R"({"projectId":"A1111111-1111-4111-8111-11111111111B"})", opened},
      {"open_project", fmt::format(R"({{"projectId":"{}"}})", kQ), ok(dto::project_dto(q))},
      {"open_project", fmt::format(R"({{"request":{{"projectId":"{}"}}}})", kP),
       R"(400 {"code":"INVALID","message":"open_project requires args.projectId"})"},
      {"open_project", R"({"projectId":5})",
       R"(400 {"code":"INVALID","message":"open_project requires args.projectId"})"},
      {"open_project", R"([1])", R"(400 {"code":"INVALID","message":"open_project requires args.projectId"})"},
      {"open_project", R"({"projectId":""})", R"(400 {"code":"INVALID","message":"invalid project id: "})"},
      {"open_project", fmt::format(R"({{"projectId":" {}"}})", kP),
       fmt::format(R"(400 {{"code":"INVALID","message":"invalid project id:  {}"}})", kP)},
      {"open_project", fmt::format(R"({{"projectId":"{}"}})", kUnknown),
       R"(404 {"code":"NOT_FOUND","message":"not found: store item"})"},
      {"read_project_context", fmt::format(R"({{"request":{{"projectId":"{}"}}}})", kP), R"(200 "")"},
      {"read_project_context", "null", R"(400 {"code":"INVALID","message":"args must be an object"})"},
      {"read_project_context", "{}",
       R"(400 {"code":"INVALID","message":"read_project_context requires args.projectId"})"},
      {"update_project_context", "{}",
       R"(400 {"code":"INVALID","message":"update_project_context requires args.request"})"},
      {"update_project_context", fmt::format(R"({{"projectId":"{}"}})", kP),
       R"(400 {"code":"INVALID","message":"invalid command args: missing field `content`"})"},
      {"get_project_work_state", fmt::format(R"({{"request":{{"projectId":"{}"}}}})", kP),
       R"(400 {"code":"INVALID","message":"get_project_work_state requires args.projectId"})"},
      {"get_project_work_state", fmt::format(R"({{"projectId":"{}"}})", kP),
       R"(200 {"agents":[],"conversations":[]})"},
      {"get_project_work_state", fmt::format(R"({{"projectId":"{}"}})", kUnknown),
       R"(404 {"code":"NOT_FOUND","message":"not found: store item"})"},
  };
  const auto data_before = files_under(data());
  const auto project_before = files_under(std::string(p.root.text()));
  for (const auto& c : cases) EXPECT_EQ(run(c.command, c.args), c.answer) << c.command << " " << c.args;
  // Resolving wrote nothing, started no MCP server and published nothing.
  EXPECT_EQ(files_under(data()), data_before);
  EXPECT_EQ(files_under(std::string(p.root.text())), project_before);
  EXPECT_FALSE(core->runtime->has_mcp_server(p.id));
  EXPECT_TRUE(core->runtime->open_project_ids().empty());
  EXPECT_TRUE(take_events().empty());
}

TEST_F(Projects, ContextDocumentRoundTrip) {
  const auto p = add_project("proj", kP);
  const std::string context = std::string(p.root.text()) + "/.kavoi/CONTEXT.md";
  const std::string id = fmt::format(R"("projectId":"{}")", kP);
  EXPECT_EQ(run("update_project_context", fmt::format(R"({{{},"content":" two\r\nlines \n"}})", id)),
            "200 null");
  EXPECT_EQ(infrastructure::testing::slurp(context), " two\r\nlines \n");
  EXPECT_EQ(run("read_project_context", fmt::format("{{{}}}", id)), R"(200 " two\r\nlines \n")");
  EXPECT_EQ(run("update_project_context", fmt::format(R"({{"request":{{{},"content":""}}}})", id)),
            "200 null");
  EXPECT_EQ(run("read_project_context", fmt::format("{{{}}}", id)), R"(200 "")");
  infrastructure::testing::spit(context, std::string("bad \xff byte"));
  const std::string broken = run("read_project_context", fmt::format("{{{}}}", id));
  EXPECT_TRUE(broken.starts_with(
      R"(500 {"code":"STORE","message":"store error: project context is not UTF-8: )"))
      << broken;
  EXPECT_EQ(run("update_project_context", fmt::format(R"({{{},"content":"mended"}})", id)), "200 null");
  EXPECT_EQ(run("read_project_context", fmt::format("{{{}}}", id)), R"(200 "mended")");
  EXPECT_TRUE(take_events().empty());
}

TEST_F(Projects, WorkStateAndFirstRunAreTheSharedConversions) {
  const auto p = add_project("proj", kP);
  add_agents(p, {{"44444444-4444-4444-8444-444444444444", "scout"}});
  const auto state = core->work_state->get_project_work_state->execute(p);
  ASSERT_TRUE(state);
  const std::string answer = run("get_project_work_state", fmt::format(R"({{"projectId":"{}"}})", kP));
  EXPECT_EQ(answer, ok(dto::work_state_dto(*state)));
  EXPECT_NE(answer.find(R"("busy":{"state":"idle"})"), std::string::npos) << answer;
  EXPECT_NE(answer.find(R"("live":null)"), std::string::npos) << answer;
  const std::string first = run("first_run_state", "17");
  EXPECT_TRUE(first.starts_with(R"(200 {"isFirstRun":true,"referenceProfiles":[)")) << first;
}

}  // namespace
}  // namespace projects_test
}  // namespace kavo::web_server::testing
