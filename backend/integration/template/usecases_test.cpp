#include "application/template/usecases.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "application/testing/fake_template_store.hpp"
#include "domain/events.hpp"
#include "domain/testing/event_bus.hpp"
#include "domain/testing/sequential_id_generator.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/store/template.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::application {
namespace {

using domain::DomainEvent;
using domain::TemplateId;
using domain::testing::SequentialIdGenerator;

struct Templates : ::testing::Test {
  std::shared_ptr<testing::FakeTemplateStore> store =
      std::make_shared<testing::FakeTemplateStore>();
  std::shared_ptr<SequentialIdGenerator> ids = std::make_shared<SequentialIdGenerator>();
  std::shared_ptr<domain::testing::FakeEventBus> bus =
      std::make_shared<domain::testing::FakeEventBus>();
  std::unique_ptr<domain::EventStream> published = bus->subscribe();
  domain::ProfileId profile = domain::ProfileId::new_random();

  std::vector<DomainEvent> events() {
    bus->close();
    std::vector<DomainEvent> out;
    while (auto e = published->next()) out.push_back(*e);
    return out;
  }
};

TEST_F(Templates, CreateListAndRead) {
  struct Case {
    std::string name, content;
    std::string error;
  };
  const Case cases[] = {
      {"Reviewer", "", ""},
      {"Reviewer", "# second of the name", ""},
      {"  \t", "x", "invalid input: field `template.name` must not be empty"},
      {" Spaced ", "y", ""},
  };
  for (const auto& c : cases) {
    const auto r = CreateTemplate({store, ids}).execute({c.name, c.content, profile});
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->version, 1u);
    EXPECT_EQ(r->name, c.name);
    EXPECT_EQ(*ReadTemplate({store}).execute(r->id), *r);
  }
  const auto listed = *ListTemplates({store}).execute();
  ASSERT_EQ(listed.size(), 3u);
  // The id is drawn before the name is checked: the refused one used id 3.
  EXPECT_EQ(listed[2].id, TemplateId::from_uuid(SequentialIdGenerator::nth(4)));
  EXPECT_EQ(listed[0].content_md, "");
  EXPECT_EQ(ReadTemplate({store}).execute(TemplateId::new_random()).error().message(),
            "not found: store item");
}

TEST_F(Templates, UpdateRaisesTheVersionEveryTime) {
  const auto t = *CreateTemplate({store, ids}).execute({"T", "same", profile});
  for (int i = 0; i < 3; ++i) {
    const auto u = UpdateTemplate({store, bus}).execute({t.id, "same"});
    ASSERT_TRUE(u);
    EXPECT_EQ(u->version, 2u + i);
    EXPECT_EQ(u->name, "T");
    EXPECT_EQ(u->default_profile_id, profile);
  }
  const TemplateId unknown = TemplateId::new_random();
  EXPECT_EQ(UpdateTemplate({store, bus}).execute({unknown, "x"}).error().message(),
            "not found: store item");
  store->fail_save = domain::StoreError::Io{"full"};
  EXPECT_EQ(UpdateTemplate({store, bus}).execute({t.id, "x"}).error().message(),
            "store error: store io failed: full");
  EXPECT_EQ(store->templates()[0].version, 4u);
  EXPECT_EQ(events(), (std::vector<DomainEvent>{DomainEvent::TemplateUpdated{t.id, 2},
                                                DomainEvent::TemplateUpdated{t.id, 3},
                                                DomainEvent::TemplateUpdated{t.id, 4}}));
}

TEST_F(Templates, Delete) {
  const auto t = *CreateTemplate({store, ids}).execute({"T", "", profile});
  ASSERT_TRUE(DeleteTemplate({store}).execute(t.id));
  EXPECT_EQ(DeleteTemplate({store}).execute(t.id).error().message(), "not found: store item");
  EXPECT_TRUE(ListTemplates({store}).execute()->empty());
}

// Over the real store: index and files, and concurrent updates of one
// template each getting their own version.
TEST(TemplatesOnDisk, IndexFilesAndConcurrentUpdates) {
  infrastructure::testing::TempDir dir;
  auto store = std::make_shared<infrastructure::store::template_::FsTemplateStore>(
      dir.path(), std::make_shared<infrastructure::LocalFileSystem>());
  auto bus = std::make_shared<domain::testing::FakeEventBus>();
  const auto t = *CreateTemplate({store, std::make_shared<SequentialIdGenerator>()})
                      .execute({"T", "v1", domain::ProfileId::new_random()});
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      ASSERT_TRUE(UpdateTemplate({store, bus}).execute({t.id, "v" + std::to_string(i)}));
    });
  for (auto& th : threads) th.join();
  const auto stored = *ReadTemplate({store}).execute(t.id);
  EXPECT_EQ(stored.version, 9u);
  EXPECT_EQ(infrastructure::testing::slurp(dir / ("templates/md/" + t.id.to_string() + ".md")),
            stored.content_md);
}

}  // namespace
}  // namespace kavo::application
