// The embedder suggestion: once per project and process, only for a large
// memory index while no embedder is configured and the user did not say
// "never".
#include "application/embedder/suggestion.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "application/testing/fake_embedder_profile_store.hpp"
#include "application/testing/fake_env_inspector.hpp"
#include "application/testing/fake_memory_store.hpp"
#include "application/testing/fake_prompt_store.hpp"
#include "application/testing/project_at.hpp"
#include "domain/events.hpp"
#include "domain/testing/event_bus.hpp"

namespace kavo::application {
namespace {

using testing::FakeEmbedderProfileStore;
using testing::FakeEnvInspector;
using testing::FakeMemoryStore;
using testing::FakePromptStore;

// An entry of `tokens` tokens: 4 bytes of hook per token.
domain::MemoryIndexEntry entry_of(std::size_t tokens) {
  return domain::MemoryIndexEntry{*domain::MemorySlug::create("s"), "",
                                  std::string(tokens * 4 - 1, 'h'), domain::MemoryType::Project};
}

std::vector<domain::MemoryIndexEntry> index_of(std::size_t tokens) {
  std::vector<domain::MemoryIndexEntry> out;
  for (; tokens >= 512; tokens -= 512) out.push_back(entry_of(512));
  if (tokens > 0) out.push_back(entry_of(tokens));
  return out;
}

domain::EmbedderProfile embedder(domain::EmbedderStrategy strategy) {
  domain::EmbedderProfile p;
  p.id = "e";
  p.name = "e";
  p.strategy = strategy;
  return p;
}

struct Suggestion {
  std::shared_ptr<FakeEmbedderProfileStore> profiles = std::make_shared<FakeEmbedderProfileStore>();
  std::shared_ptr<FakeMemoryStore> memory = std::make_shared<FakeMemoryStore>();
  std::shared_ptr<FakePromptStore> prompts = std::make_shared<FakePromptStore>();
  std::shared_ptr<FakeEnvInspector> inspector = std::make_shared<FakeEnvInspector>();
  std::shared_ptr<domain::testing::FakeEventBus> events =
      std::make_shared<domain::testing::FakeEventBus>();
  CheckEmbedderSuggestion check{{profiles, memory, prompts, inspector, events}};
  domain::Project project = testing::project_at("/w/p");

  std::vector<domain::DomainEvent> run(int times = 1) {
    auto stream = events->subscribe();
    for (int i = 0; i < times; ++i) (void)check.execute(project.root, project.id);
    events->close();
    std::vector<domain::DomainEvent> out;
    while (auto e = stream->next()) out.push_back(std::move(*e));
    return out;
  }
};

TEST(IndexTokenSize, EachEntryCountsAtLeastOne) {
  domain::MemoryIndexEntry empty{*domain::MemorySlug::create("a"), "", "", {}};
  empty.slug = *domain::MemorySlug::create("abc");
  EXPECT_EQ(index_token_size({}), 0u);
  EXPECT_EQ(index_token_size(std::vector{empty}), 1u);
  EXPECT_EQ(index_token_size(index_of(2048)), 2048u);
  EXPECT_EQ(index_token_size(index_of(2049)), 2049u);
}

TEST(CheckEmbedderSuggestion, DecisionRule) {
  using S = domain::EmbedderStrategy;
  using D = domain::EmbedderPromptDismissal;
  struct Case {
    const char* name;
    std::size_t tokens;
    std::vector<S> strategies;
    std::optional<D> dismissal;
    bool fail_profiles = false;
    bool fail_index = false;
    bool suggested;
  };
  const Case cases[] = {
      {"exactly the threshold", 2048, {}, {}, false, false, false},
      {"one token more", 2049, {}, {}, false, false, true},
      {"only `none` profiles", 4000, {S::None, S::None}, {}, false, false, true},
      {"an api profile", 4000, {S::None, S::Api}, {}, false, false, false},
      {"a local server profile", 4000, {S::LocalServer}, {}, false, false, false},
      {"later", 4000, {}, D::Later, false, false, true},
      {"never", 4000, {}, D::Never, false, false, false},
      {"profiles unreadable", 4000, {}, {}, true, false, false},
      {"index unreadable", 4000, {}, {}, false, true, false},
  };
  for (const Case& c : cases) {
    Suggestion s;
    s.memory->index = index_of(c.tokens);
    for (S strategy : c.strategies) s.profiles->profiles.push_back(embedder(strategy));
    s.prompts->dismissal = c.dismissal;
    if (c.fail_profiles) s.profiles->fail = domain::StoreError::Io{"disk"};
    if (c.fail_index) s.memory->fail = domain::MemoryError::Io{"disk"};
    s.inspector->report = {{"multilingual-e5-small"}, true};
    const auto events = s.run();
    if (!c.suggested) {
      EXPECT_TRUE(events.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0], domain::DomainEvent(domain::DomainEvent::EmbedderSuggested{
                             s.project.id, true, {"multilingual-e5-small"}, false, false}))
        << c.name;
  }
}

// Once suggested, a project is not asked about again in this process; a
// small index is read again at every launch.
TEST(CheckEmbedderSuggestion, OncePerProject) {
  Suggestion s;
  s.memory->index = index_of(100);
  EXPECT_TRUE(s.run(3).empty());
  EXPECT_EQ(s.memory->reads, 3);

  Suggestion big;
  big.memory->index = index_of(3000);
  EXPECT_EQ(big.run(3).size(), 1u);
  EXPECT_EQ(big.memory->reads, 1);
}

TEST(CheckEmbedderSuggestion, ConcurrentLaunchesPublishOnce) {
  Suggestion s;
  s.memory->index = index_of(3000);
  auto stream = s.events->subscribe();
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&] { (void)s.check.execute(s.project.root, s.project.id); });
  for (auto& t : threads) t.join();
  s.events->close();
  int events = 0;
  while (stream->next()) ++events;
  EXPECT_EQ(events, 1);
}

}  // namespace
}  // namespace kavo::application
