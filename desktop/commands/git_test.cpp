#include <gtest/gtest.h>

#include <fstream>

#include "desktop/testing/command_fixture.hpp"

// A namespace per file: CI compiles several test files as one unit.
namespace kavo::desktop::commands::testing::git_test {
namespace {

constexpr std::string_view kP = "11111111-1111-4111-8111-111111111111";

// The git panel over a real repository made in the project's root.
TEST_F(CommandTest, GitCommandsDriveTheProjectRepository) {
  const auto p = add_project("repo", std::string(kP));
  const std::string pid = fmt::format(R"("projectId":"{}")", kP);
  const std::string changed = fmt::format(R"({{"type":"gitStateChanged","projectId":"{}"}})", kP);

  EXPECT_EQ(call("git_status", "{" + pid + "}"), err("GIT", "git error: git repository not found"));
  EXPECT_EQ(call("git_init", "{" + pid + "}"), "ok null");
  EXPECT_EQ(take_events(), std::vector<std::string>{changed});

  std::ofstream(p.root.text() + "/a.txt") << "one\n";
  EXPECT_EQ(call("git_status", "{" + pid + "}"), R"(ok [{"path":"a.txt","staged":false}])");
  EXPECT_EQ(call("git_stage", fmt::format(R"({{"request":{{{},"path":"a.txt"}}}})", pid)),
            "ok null");
  EXPECT_EQ(call("git_status", "{" + pid + "}"), R"(ok [{"path":"a.txt","staged":true}])");
  EXPECT_EQ(call("git_commit", fmt::format(R"({{"request":{{{},"message":" \n "}}}})", pid)),
            err("INVALID", "invalid input: commit message is empty"));
  EXPECT_EQ(take_events(), std::vector<std::string>{});

  const std::string made =
      call("git_commit", fmt::format(R"({{"request":{{{},"message":"first\n\nbody"}}}})", pid));
  ASSERT_TRUE(made.starts_with(R"(ok {"hash":")")) << made;
  const std::string hash = made.substr(12, 40);
  EXPECT_EQ(made, fmt::format(R"(ok {{"hash":"{}","summary":"first"}})", hash));
  EXPECT_EQ(take_events(), std::vector<std::string>{changed});
  EXPECT_EQ(call("git_status", "{" + pid + "}"), "ok []");
  EXPECT_EQ(call("git_log", "{" + pid + R"(,"limit":5})"),
            fmt::format(R"(ok [{{"hash":"{}","summary":"first"}}])", hash));
  EXPECT_EQ(call("git_log", "{" + pid + R"(,"limit":0})"), "ok []");

  const std::string branches = call("git_branches", "{" + pid + "}");
  auto value = json::parse(branches.substr(3));
  ASSERT_TRUE(value) << branches;
  const std::string current(value->find("current")->as_string());
  EXPECT_EQ(branches, fmt::format(R"(ok {{"branches":["{}"],"current":"{}"}})", current, current));
  const std::string graph = call("git_graph", "{" + pid + R"(,"limit":10})");
  EXPECT_TRUE(graph.starts_with(
      fmt::format(R"(ok [{{"hash":"{}","summary":"first","parents":[],"refs":["{}"],"author":")",
                  hash, current)))
      << graph;

  const std::string missing =
      call("git_checkout", fmt::format(R"({{"request":{{{},"branch":"nope"}}}})", pid));
  EXPECT_TRUE(
      missing.starts_with(R"(err {"code":"GIT","message":"git error: git operation failed: )"))
      << missing;
  EXPECT_EQ(take_events(), std::vector<std::string>{});
  EXPECT_EQ(
      call("git_checkout", fmt::format(R"({{"request":{{{},"branch":"{}"}}}})", pid, current)),
      "ok null");
  EXPECT_EQ(take_events(), std::vector<std::string>{changed});
  // The panel's Create & checkout asks for the name to be made a branch.
  EXPECT_EQ(call("git_checkout",
                 fmt::format(R"({{"request":{{{},"branch":"nope","create":true}}}})", pid)),
            "ok null");
  EXPECT_EQ(take_events(), std::vector<std::string>{changed});
  EXPECT_EQ(call("git_branches", "{" + pid + "}"),
            fmt::format(R"(ok {{"branches":["{}","nope"],"current":"nope"}})", current));
  EXPECT_EQ(call("git_checkout",
                 fmt::format(R"({{"request":{{{},"branch":"a..b","create":true}}}})", pid)),
            err("GIT", "git error: git operation failed: 'a..b' is not a valid branch name"));
  EXPECT_EQ(take_events(), std::vector<std::string>{});
  EXPECT_EQ(call("git_unstage", fmt::format(R"({{"request":{{{},"path":"a.txt"}}}})", pid)),
            "ok null");
  EXPECT_EQ(call("git_log", R"({"projectId":"x","limit":1})"),
            err("INVALID", "invalid project id: x"));
}

}  // namespace
}  // namespace kavo::desktop::commands::testing::git_test
