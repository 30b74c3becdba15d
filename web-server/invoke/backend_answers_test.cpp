// The table of answers the web client's in-memory backend is held to, run
// over a real core: each case from a new project, each step a command sent
// as the window sends it, or a file written in the project's folder. An
// answer states the members that must match; an object may carry more.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "infrastructure/testing/temp_dir.hpp"
#include "json/json.hpp"
#include "web-server/testing/core_fixture.hpp"

namespace kavo::web_server::testing {
namespace backend_answers_test {
namespace {

// Read once, when the cases are listed; a table that does not read lists none.
const json::Value& table() {
  static const json::Value read = [] {
    auto parsed = json::parse(infrastructure::testing::slurp(KAVO_BACKEND_ANSWERS));
    return parsed && parsed->kind() == json::Value::Kind::Object ? std::move(*parsed) : json::Value();
  }();
  return read;
}

std::span<const json::Value> cases() {
  const json::Value* all = table().is_null() ? nullptr : table().find("cases");
  return all && all->kind() == json::Value::Kind::Array ? all->as_array() : std::span<const json::Value>();
}

std::vector<std::size_t> case_indexes() {
  std::vector<std::size_t> out(cases().size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = i;
  return out;
}

std::string text(const json::Value& v) { return json::write_compact(v); }

// Where `got` differs from what `want` states, or "" when it holds it all.
std::string mismatch(const json::Value& want, const json::Value& got, const std::string& at) {
  using Kind = json::Value::Kind;
  if (want.kind() == Kind::Object) {
    if (got.kind() != Kind::Object) return at + ": " + text(got) + " is no object";
    for (const auto& m : want.as_object()) {
      const json::Value* member = got.find(m.first);
      if (!member) return at + "." + std::string(m.first) + " is missing";
      if (auto wrong = mismatch(m.second, *member, at + "." + std::string(m.first)); !wrong.empty()) return wrong;
    }
    return "";
  }
  if (want.kind() == Kind::Array) {
    if (got.kind() != Kind::Array || got.as_array().size() != want.as_array().size())
      return at + ": " + text(got) + " is not a list of " + std::to_string(want.as_array().size());
    for (std::size_t i = 0; i < want.as_array().size(); ++i)
      if (auto wrong = mismatch(want.as_array()[i], got.as_array()[i], at + "[" + std::to_string(i) + "]");
          !wrong.empty())
        return wrong;
    return "";
  }
  return want == got ? "" : at + ": " + text(got) + " is not " + text(want);
}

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
      const std::string got = run(command, text(*step.find("args")));
      const auto space = got.find(' ');
      const std::string status = got.substr(0, space);
      auto body = json::parse(got.substr(space + 1));
      ASSERT_TRUE(body) << at << " " << command << ": " << got;
      if (const json::Value* error = step.find("error")) {
        EXPECT_NE(status, "200") << at << " " << command << ": " << got;
        EXPECT_EQ(mismatch(*error, *body, "error"), "") << at << " " << command;
      } else {
        ASSERT_EQ(status, "200") << at << " " << command << ": " << got;
        const json::Value* answer = step.find("answer");
        EXPECT_EQ(mismatch(answer ? *answer : json::Value(), *body, "answer"), "") << at << " " << command;
      }
    }
  }
};

TEST(BackendAnswersTable, ReadsWithCases) {
  ASSERT_FALSE(table().is_null()) << KAVO_BACKEND_ANSWERS;
  EXPECT_FALSE(cases().empty());
}

TEST_P(BackendAnswers, AsTheTableStates) {
  const json::Value& c = cases()[GetParam()];
  SCOPED_TRACE(std::string(c.find("name")->as_string()));
  run_case(*c.find("steps"), table().find("project")->as_string());
}

INSTANTIATE_TEST_SUITE_P(Cases, BackendAnswers, ::testing::ValuesIn(case_indexes()));

}  // namespace
}  // namespace backend_answers_test
}  // namespace kavo::web_server::testing
