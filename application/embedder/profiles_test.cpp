// The embedder settings' use cases, and a "never" answer that the launch's
// suggestion check honours.
#include "application/embedder/profiles.hpp"

#include <gtest/gtest.h>

#include "application/embedder/suggestion.hpp"
#include "application/testing/fake_embedder_profile_store.hpp"
#include "application/testing/fake_env_inspector.hpp"
#include "application/testing/fake_memory_store.hpp"
#include "application/testing/fake_prompt_store.hpp"
#include "application/testing/recording_event_bus.hpp"
#include "domain/memory/memory.hpp"
#include "domain/ports/embedder_profile_store.hpp"
#include "domain/project.hpp"

namespace kavo::application {
namespace {

using domain::EmbedderProfile;
using domain::EmbedderStrategy;

// Saves by id in place, deletes or answers not found, as the file store.
class ProfileList final : public domain::EmbedderProfileStore {
 public:
  domain::StoreResult<std::vector<EmbedderProfile>> list() override { return profiles; }
  domain::StoreResult<void> save(const EmbedderProfile& p) override {
    ++writes;
    auto it = std::find_if(profiles.begin(), profiles.end(),
                           [&](const EmbedderProfile& stored) { return stored.id == p.id; });
    if (it != profiles.end())
      *it = p;
    else
      profiles.push_back(p);
    return {};
  }
  domain::StoreResult<void> delete_(std::string_view id) override {
    if (std::erase_if(profiles, [&](const auto& p) { return p.id == id; }) == 0)
      return std::unexpected(domain::StoreError::NotFound{});
    ++writes;
    return {};
  }
  std::vector<EmbedderProfile> profiles;
  int writes = 0;
};

TEST(EmbedderProfiles, SaveListDelete) {
  auto store = std::make_shared<ProfileList>();
  SaveEmbedderProfile save({store});
  struct Refusal {
    SaveEmbedderProfileInput input;
    std::string message;
  };
  for (const Refusal& r :
       {Refusal{{" ", "n", EmbedderStrategy::Api, {}, {}, {}, 3},
                "invalid input: field `embedder.id` must not be empty"},
        Refusal{{"e1", "  ", EmbedderStrategy::Api, {}, {}, {}, 3},
                "invalid input: field `embedder.name` must not be empty"},
        Refusal{{"e1", "n", EmbedderStrategy::Api, {}, {}, {}, 0},
                "invalid input: field `embedder.dimension` must not be empty"}}) {
    auto got = save.execute(r.input);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), r.message);
  }
  EXPECT_EQ(store->writes, 0);

  ASSERT_TRUE(save.execute({"e1", " first ", EmbedderStrategy::LocalServer, "m", {}, {}, 384}));
  auto second = save.execute({"e1", "second", EmbedderStrategy::Api, {}, "http://x", "KEY", 768});
  ASSERT_TRUE(second);
  EXPECT_EQ(ListEmbedderProfiles({store}).execute(), std::vector<EmbedderProfile>{*second});

  DeleteEmbedderProfile remove({store});
  const int writes = store->writes;
  EXPECT_EQ(remove.execute("nope"), std::unexpected(AppError::NotFound{"store item"}));
  EXPECT_EQ(store->writes, writes);
  EXPECT_TRUE(remove.execute("e1"));
  EXPECT_EQ(ListEmbedderProfiles({store}).execute(), std::vector<EmbedderProfile>{});
}

TEST(EmbedderProfiles, EnginesDescribeTheCatalogueAndTheMachine) {
  auto inspector = std::make_shared<testing::FakeEnvInspector>();
  const std::vector<OnnxModelView> catalogue = {
      {"multilingual-e5-small", "Multilingual E5 Small", 384, 118, true}};
  DescribeEmbedderEngines describe({catalogue, inspector});
  EXPECT_EQ(describe.execute(), (EmbedderEnginesView{catalogue, false, {}, false, false}));
  inspector->report = {{"multilingual-e5-small"}, true};
  EXPECT_EQ(describe.execute(),
            (EmbedderEnginesView{catalogue, true, {"multilingual-e5-small"}, false, false}));
}

TEST(DismissEmbedderSuggestion, NeverKeepsTheLaunchFromSuggesting) {
  auto prompts = std::make_shared<testing::FakePromptStore>();
  auto memory = std::make_shared<testing::FakeMemoryStore>();
  for (int i = 0; i < 3000; ++i)
    memory->index.push_back({domain::MemorySlug::create("note-" + std::to_string(i)).value(),
                             "title", "a hook of some length", domain::MemoryType::Project});
  auto events = std::make_shared<testing::RecordingEventBus>();
  const auto root = domain::ProjectPath::create("/work/project").value();
  const auto make_check = [&] {
    return std::make_unique<CheckEmbedderSuggestion>(CheckEmbedderSuggestionPorts{
        std::make_shared<testing::FakeEmbedderProfileStore>(), memory, prompts,
        std::make_shared<testing::FakeEnvInspector>(), events});
  };

  DismissEmbedderSuggestion dismiss({prompts});
  ASSERT_TRUE(dismiss.execute(root, domain::EmbedderPromptDismissal::Never));
  // Each check stands for one run of the application.
  ASSERT_TRUE(make_check()->execute(root, domain::ProjectId::new_random()));
  ASSERT_TRUE(make_check()->execute(root, domain::ProjectId::new_random()));
  EXPECT_TRUE(events->events().empty());

  ASSERT_TRUE(dismiss.execute(root, domain::EmbedderPromptDismissal::Later));
  ASSERT_TRUE(make_check()->execute(root, domain::ProjectId::new_random()));
  EXPECT_EQ(events->events().size(), 1u);
}

}  // namespace
}  // namespace kavo::application
