// The embedder commands over a real core: user-wide, so no project is
// named; the arguments as the remote door reads them.
#include <gtest/gtest.h>

#include "web-server/testing/core_fixture.hpp"

namespace kavo::web_server::testing {
namespace embedder_test {
namespace {

using Embedders = InvokeTest;

TEST_F(Embedders, ProfilesSavedListedAndDeletedThroughTheRemoteDoor) {
  const std::string profile =
      R"({"dimension":384,"id":"e1","model":"m","name":"n","strategy":"localServer"})";
  struct Row {
    std::string command, args, answer;
  };
  const std::vector<Row> rows = {
      {"list_embedder_profiles", "", "200 []"},
      // Never read: whatever `args` holds is accepted.
      {"list_embedder_profiles", "[1,2]", "200 []"},
      {"save_embedder_profile", R"({"request":{"profile":)" + profile + "}}", "200 " + profile},
      // The record may stand in `args` itself.
      {"save_embedder_profile", R"({"profile":)" + profile + "}", "200 " + profile},
      {"list_embedder_profiles", "", "200 [" + profile + "]"},
      {"delete_embedder_profile", R"({})",
       R"(400 {"code":"INVALID","message":"delete_embedder_profile requires args.embedderId"})"},
      {"delete_embedder_profile", R"({"request":{"embedderId":"e1"}})", "200 null"},
      {"list_embedder_profiles", "", "200 []"},
  };
  for (const auto& r : rows) EXPECT_EQ(run(r.command, r.args), r.answer) << r.command << " " << r.args;
}

TEST_F(Embedders, EnginesAreDescribedWhateverTheArguments) {
  const std::string plain = run("describe_embedder_engines");
  EXPECT_TRUE(plain.starts_with(R"(200 {"ollamaDetected":)")) << plain;
  EXPECT_EQ(run("describe_embedder_engines", R"("text")"), plain);
}

}  // namespace
}  // namespace embedder_test
}  // namespace kavo::web_server::testing
