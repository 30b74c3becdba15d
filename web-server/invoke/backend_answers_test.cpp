// The table of answers the web client's in-memory backend is held to, run
// over a real core through the remote door: each case from a new project,
// each step a command sent as the window sends it, or a file written in the
// project's folder.
#include <gtest/gtest.h>

#include <string>

#include "backend/testing/backend_answers.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "web-server/testing/core_fixture.hpp"

namespace kavo::web_server::testing {
namespace backend_answers_test {
namespace {

using backend::testing::answer_mismatch;

const json::Value& table() { return backend::testing::backend_answers(KAVO_BACKEND_ANSWERS); }

struct BackendAnswers : InvokeTest, ::testing::WithParamInterface<std::size_t> {
  void run_case(const json::Value& steps, std::string_view project_id) {
    const domain::Project project = add_project("proj", project_id);
    int n = 0;
    for (const json::Value& step : steps.as_array()) {
      const std::string at = "step " + std::to_string(++n);
      if (const json::Value* file = step.find("write")) {
        infrastructure::testing::spit(project.root.text() + "/" + std::string(file->as_string()),
                                      step.find("text")->as_string());
        continue;
      }
      const std::string command(step.find("command")->as_string());
      const std::string got = run(command, json::write_compact(*step.find("args")));
      const auto space = got.find(' ');
      const std::string status = got.substr(0, space);
      auto body = json::parse(got.substr(space + 1));
      ASSERT_TRUE(body) << at << " " << command << ": " << got;
      if (const json::Value* error = step.find("error")) {
        EXPECT_NE(status, "200") << at << " " << command << ": " << got;
        EXPECT_EQ(answer_mismatch(*error, *body, "error"), "") << at << " " << command;
      } else {
        ASSERT_EQ(status, "200") << at << " " << command << ": " << got;
        const json::Value* answer = step.find("answer");
        EXPECT_EQ(answer_mismatch(answer ? *answer : json::Value(), *body, "answer"), "") << at << " " << command;
      }
    }
  }
};

TEST(BackendAnswersTable, ReadsWithCases) {
  ASSERT_FALSE(table().is_null()) << KAVO_BACKEND_ANSWERS;
  EXPECT_FALSE(backend::testing::answer_cases(table(), false).empty());
}

TEST_P(BackendAnswers, AsTheTableStates) {
  const json::Value& c = table().find("cases")->as_array()[GetParam()];
  SCOPED_TRACE(std::string(c.find("name")->as_string()));
  run_case(*c.find("steps"), table().find("project")->as_string());
}

INSTANTIATE_TEST_SUITE_P(Cases, BackendAnswers,
                         ::testing::ValuesIn(backend::testing::answer_cases(table(), false)));

}  // namespace
}  // namespace backend_answers_test
}  // namespace kavo::web_server::testing
