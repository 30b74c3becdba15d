// The git commands over a repository the test makes in the project's
// folder: answers as the core's use cases give them, the `limit`
// readings, paths that reach outside the working folder, and the events.
#include <gtest/gtest.h>

#include <fstream>

#include "application/git/usecases.hpp"
#include "backend/core/modules/git.hpp"
#include "backend/dto/workspace_conversion.hpp"
#include "web-server/testing/core_fixture.hpp"

namespace kavo::web_server::testing {
namespace git_test {
namespace {

namespace dto = backend::dto;

constexpr std::string_view kP = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kSsh = "33333333-3333-4333-8333-333333333333";

struct Git : InvokeTest {
  Git() : project(add_project("repo", kP)), root(project.root.text()) {}

  std::string with_project(std::string_view rest = "") {
    return fmt::format(R"({{"projectId":"{}"{}}})", kP, rest);
  }

  std::string status() { return run("git_status", with_project()); }

  domain::Project project;
  std::string root;
};

TEST_F(Git, InitStageCommitAndHistory) {
  EXPECT_EQ(run("git_status", with_project()),
            R"(500 {"code":"GIT","message":"git error: git repository not found"})");
  EXPECT_EQ(run("git_init", with_project()), "200 null");
  EXPECT_EQ(take_events(), std::vector<std::string>{fmt::format(R"({{"type":"gitStateChanged","projectId":"{}"}})", kP)});
  EXPECT_EQ(status(), "200 []");
  EXPECT_EQ(run("git_branches", with_project()), R"(200 {"branches":[],"current":null})");
  EXPECT_EQ(run("git_log", with_project()), "200 []");

  infrastructure::testing::spit(root + "/a.txt", "a\n");
  EXPECT_EQ(status(), R"(200 [{"path":"a.txt","staged":false}])");
  EXPECT_EQ(run("git_stage", "{}"), R"(400 {"code":"INVALID","message":"git_stage requires args.request"})");
  EXPECT_EQ(run("git_stage", with_project()),
            R"(400 {"code":"INVALID","message":"invalid command args: missing field `path`"})");
  EXPECT_EQ(run("git_stage", with_project(R"(,"path":"a.txt")")), "200 null");
  EXPECT_EQ(status(), R"(200 [{"path":"a.txt","staged":true}])");
  EXPECT_EQ(run("git_commit", with_project(R"(,"message":" \n ")")),
            R"(400 {"code":"INVALID","message":"invalid input: commit message is empty"})");
  EXPECT_TRUE(take_events().empty());
  const std::string made = run("git_commit", with_project(R"(,"message":"first\r\nbody")"));
  ASSERT_TRUE(made.starts_with(R"(200 {"hash":")")) << made;
  EXPECT_TRUE(made.ends_with(R"(","summary":"first"})")) << made;
  EXPECT_EQ(take_events().size(), 1u);
  EXPECT_EQ(status(), "200 []");
  for (int i = 2; i <= 3; ++i) {
    infrastructure::testing::spit(root + "/a.txt", std::string(static_cast<std::size_t>(i), 'a'));
    run("git_stage", with_project(R"(,"path":"a.txt")"));
    ASSERT_TRUE(run("git_commit", with_project(fmt::format(R"(,"message":"c{}")", i))).starts_with("200 "));
  }
  take_events();

  const auto& git = *core->git;
  const std::string all = "200 " + *dto::remote_json(dto::git_commit_list_dto(*git.git_log->execute(root, 50)));
  const std::string one = "200 " + *dto::remote_json(dto::git_commit_list_dto(*git.git_log->execute(root, 1)));
  struct Limit {
    std::string limit, answer;
  };
  for (const Limit& l : std::vector<Limit>{{"0", "200 []"}, {"1", one}, {"-1", all}, {"2.5", all},
                                           {"5.0", all}, {"1e2", all}, {R"("10")", all}, {"null", all}})
    EXPECT_EQ(run("git_log", with_project(",\"limit\":" + l.limit)), l.answer) << l.limit;
  EXPECT_EQ(run("git_log", fmt::format(R"({{"request":{{"projectId":"{}","limit":1}}}})", kP)), one);
  EXPECT_EQ(run("git_log", "null"), R"(400 {"code":"INVALID","message":"args must be an object"})");
  EXPECT_EQ(run("git_log", "{}"), R"(400 {"code":"INVALID","message":"git_log requires args.projectId"})");
  EXPECT_EQ(run("git_graph", with_project(R"(,"limit":0)")), "200 []");
  EXPECT_EQ(run("git_graph", with_project()),
            "200 " + *dto::remote_json(dto::graph_commit_list_dto(*git.git_graph->execute(root, 200))));
  const std::string branches = run("git_branches", with_project());
  EXPECT_EQ(branches, "200 " + *dto::remote_json(dto::git_branches_dto(*git.git_branches->execute(root))));
  EXPECT_TRUE(run("git_checkout", with_project(R"(,"branch":"nope")"))
                  .starts_with(R"(500 {"code":"GIT","message":"git error: git operation failed: )"));
  EXPECT_TRUE(take_events().empty());
  // A paired browser's Create & checkout makes the name a branch at HEAD.
  EXPECT_EQ(run("git_checkout", with_project(R"(,"branch":"nope","create":true)")), "200 null");
  EXPECT_EQ(take_events().size(), 1u);
  EXPECT_EQ(git.git_branches->execute(root)->current, std::optional<std::string>("nope"));
  EXPECT_EQ(run("git_log", with_project(R"(,"limit":1)")), one);
}

// Stage never reaches outside the working folder: the refusal is the
// port's, and the index and the files outside stay as they were.
TEST_F(Git, StagingOutsideTheWorkingFolderTouchesNothing) {
  ASSERT_EQ(run("git_init", with_project()), "200 null");
  infrastructure::testing::spit(dir.path() + "/x", "outside\n");
  infrastructure::testing::spit(root + "/kept.txt", "k\n");
  const std::string before = status();
  const std::string config = infrastructure::testing::slurp(root + "/.git/config");
  for (std::string_view path : {"../x", "/etc/passwd", ".git/config"}) {
    const std::string got = run("git_stage", with_project(fmt::format(R"(,"path":"{}")", path)));
    EXPECT_TRUE(got.starts_with(R"(500 {"code":"GIT","message":"git error: )")) << path << " " << got;
    EXPECT_EQ(status(), before) << path;
  }
  EXPECT_EQ(infrastructure::testing::slurp(dir.path() + "/x"), "outside\n");
  EXPECT_EQ(infrastructure::testing::slurp(root + "/.git/config"), config);
  EXPECT_TRUE(take_events().size() == 1u);  // the init's
}

// An SSH project is a record whose root holds no repository here.
TEST_F(Git, RemoteProjectsUseTheRootAsIs) {
  domain::RemoteSsh ssh;
  ssh.host = "h";
  ssh.port = 22;
  ssh.user = "u";
  ssh.remote_root = "/srv";
  add_project("far", kSsh, ssh);
  EXPECT_EQ(run("git_status", fmt::format(R"({{"projectId":"{}"}})", kSsh)),
            R"(500 {"code":"GIT","message":"git error: git repository not found"})");
}

}  // namespace
}  // namespace git_test
}  // namespace kavo::web_server::testing
