#include "desktop/templates.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/testing/fake_template_store.hpp"
#include "application/testing/project_at.hpp"
#include "application/testing/recording_event_bus.hpp"
#include "domain/testing/sequential_id_generator.hpp"
#include "json/json.hpp"

namespace kavo::desktop {
namespace {

namespace app = application;
using domain::testing::SequentialIdGenerator;

// The real template use cases over the template store fake.
struct World {
  std::shared_ptr<app::testing::FakeTemplateStore> store =
      std::make_shared<app::testing::FakeTemplateStore>();
  std::shared_ptr<SequentialIdGenerator> ids = std::make_shared<SequentialIdGenerator>();
  std::shared_ptr<app::testing::RecordingEventBus> events =
      std::make_shared<app::testing::RecordingEventBus>();
  AppTemplateToolProvider provider{
      std::make_shared<app::CreateTemplate>(app::CreateTemplatePorts{store, ids}),
      std::make_shared<app::ReadTemplate>(app::ReadTemplatePorts{store}),
      std::make_shared<app::ListTemplates>(app::ListTemplatesPorts{store}),
      std::make_shared<app::UpdateTemplate>(app::UpdateTemplatePorts{store, events}),
      std::make_shared<app::DeleteTemplate>(app::DeleteTemplatePorts{store})};

  std::string call(const domain::Project& project, std::string_view requester,
                   std::string_view tool, std::string_view args) {
    auto parsed = json::parse(args);
    EXPECT_TRUE(parsed.has_value()) << args;
    auto answer = provider.handle_template_tool(project, requester, tool, std::move(*parsed));
    if (!answer) return json::write_compact(answer.error().to_value());
    return json::write_compact(*answer);
  }
};

struct Step {
  std::string tool;
  std::string args;
  std::string want;
};

TEST(TemplateTools, AnswerEachCallWholeInOrder) {
  World w;
  const domain::Project here = app::testing::project_at("/p");
  const std::string t1 = SequentialIdGenerator::nth(1).to_string();
  const std::string t2 = SequentialIdGenerator::nth(2).to_string();
  const std::string profile = SequentialIdGenerator::nth(900).to_string();
  auto record = [&](const std::string& id, const std::string& name, const std::string& content,
                    int version) {
    return R"({"contentMd":")" + content + R"(","defaultProfileId":")" + profile + R"(","id":")" +
           id + R"(","name":")" + name + R"(","version":)" + std::to_string(version) + "}";
  };
  const std::vector<Step> steps = {
      {"kavo_template_list", R"({"any":1})", "[]"},
      {"kavo_template_List", "{}",
       R"({"code":"notFound","message":"unknown template tool: kavo_template_List"})"},
      {"kavo_template_create", R"({"name":"Reviewer","content":"# R"})",
       R"({"code":"invalid","message":"missing defaultProfileId"})"},
      {"kavo_template_create", R"({"content":7,"defaultProfileId":"x"})",
       R"({"code":"invalid","message":"missing name"})"},
      {"kavo_template_create", R"({"name":"Reviewer","defaultProfileId":"x"})",
       R"({"code":"invalid","message":"missing content"})"},
      {"kavo_template_create", R"({"name":"Reviewer","content":"# R","defaultProfileId":"x"})",
       R"({"code":"invalid","message":"invalid profile id: x"})"},
      {"kavo_template_create",
       R"({"name":"   ","content":"# R","defaultProfileId":")" + profile + R"("})",
       R"({"code":"invalid","message":"invalid input: field `template.name` must not be empty"})"},
      {"kavo_template_create",
       R"({"name":" Reviewer ","content":"# R","defaultProfileId":")" + profile + R"("})",
       record(t2, " Reviewer ", "# R", 1)},
      {"kavo_template_read", R"({"templateId":12})",
       R"({"code":"invalid","message":"missing templateId"})"},
      {"kavo_template_read", R"({"templateId":"nope"})",
       R"({"code":"invalid","message":"invalid template id: nope"})"},
      {"kavo_template_read", R"({"templateId":")" + t1 + R"("})",
       R"({"code":"notFound","message":"not found: store item"})"},
      {"kavo_template_update", R"({"templateId":")" + t1 + R"(","content":"x"})",
       R"({"code":"notFound","message":"not found: store item"})"},
      {"kavo_template_update", R"({"templateId":")" + t2 + R"("})",
       R"({"code":"invalid","message":"missing content"})"},
      {"kavo_template_update", R"({"templateId":")" + t2 + R"(","content":"v2"})",
       record(t2, " Reviewer ", "v2", 2)},
      {"kavo_template_update", R"({"templateId":")" + t2 + R"(","content":"v3"})",
       record(t2, " Reviewer ", "v3", 3)},
      {"kavo_template_read", R"({"templateId":")" + t2 + R"("})",
       record(t2, " Reviewer ", "v3", 3)},
      {"kavo_template_list", "{}", "[" + record(t2, " Reviewer ", "v3", 3) + "]"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.tool + " " + step.args);
    EXPECT_EQ(w.call(here, "", step.tool, step.args), step.want);
  }
  // Another agent of another project sees the same templates.
  const domain::Project there = app::testing::project_at("/q");
  EXPECT_EQ(w.call(there, SequentialIdGenerator::nth(7).to_string(), "kavo_template_list", "{}"),
            "[" + record(t2, " Reviewer ", "v3", 3) + "]");
  std::string upper_t2 = t2;
  for (char& c : upper_t2) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(w.call(here, "", "kavo_template_delete", R"({"templateId":")" + upper_t2 + R"("})"),
            R"({"deleted":true,"templateId":")" + t2 + R"("})");
  EXPECT_EQ(w.call(here, "", "kavo_template_list", "{}"), "[]");
}

TEST(TemplateTools, ErrorsMapToTheirCamelCaseCodes) {
  using app::AppError;
  const std::pair<AppError, TemplateToolError> cases[] = {
      {AppError::NotFound{"x"}, TemplateToolError::create("notFound", "not found: x")},
      {AppError::Invalid{"issue version conflict: expected 1, actual 2"},
       TemplateToolError::create("invalid",
                                 "invalid input: issue version conflict: expected 1, actual 2")},
      {AppError::FileSystem{"f"}, TemplateToolError::create("filesystem", "filesystem error: f")},
      {AppError::Store{"s"}, TemplateToolError::create("store", "store error: s")},
      {AppError::Process{"p"}, TemplateToolError::create("internal", "process error: p")},
  };
  for (const auto& [error, want] : cases) EXPECT_EQ(template_error(error), want);
  EXPECT_EQ(template_dto_error({"STORE", "s"}), TemplateToolError::create("store", "s"));
  EXPECT_EQ(template_dto_error({"UNAVAILABLE", "u"}), TemplateToolError::create("internal", "u"));
}

}  // namespace
}  // namespace kavo::desktop
