#include "application/layout/management.hpp"

#include <gtest/gtest.h>

#include "application/layout/usecases.hpp"
#include "application/testing/fake_project_store.hpp"
#include "application/testing/project_at.hpp"
#include "domain/events.hpp"
#include "domain/testing/event_bus.hpp"
#include "domain/testing/memory_file_system.hpp"
#include "domain/testing/sequential_id_generator.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/store/project.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "json/json.hpp"

namespace kavo::application {
namespace {

using domain::LayoutId;
using domain::NodeId;
using domain::ProjectId;

struct LayoutUseCases : ::testing::Test {
  std::shared_ptr<domain::testing::MemoryFileSystem> fs =
      std::make_shared<domain::testing::MemoryFileSystem>();
  std::shared_ptr<testing::FakeProjectStore> projects =
      std::make_shared<testing::FakeProjectStore>();
  std::shared_ptr<domain::testing::SequentialIdGenerator> ids =
      std::make_shared<domain::testing::SequentialIdGenerator>();
  std::shared_ptr<domain::testing::FakeEventBus> events =
      std::make_shared<domain::testing::FakeEventBus>();
  std::unique_ptr<domain::EventStream> published = events->subscribe();
  domain::Project project = testing::project_at("/p");
  const std::string path = "/p/.kavoi/layouts.json";

  ListLayouts list{{projects, fs}};
  LoadLayout load{{projects, fs}};
  MutateLayout mutate{{projects, fs, events}};
  CreateLayout create{{projects, fs, ids, events}};
  RenameLayout rename{{projects, fs, events}};
  DeleteLayout delete_{{projects, fs, events}};
  SetActiveLayout set_active{{projects, fs, events}};

  void SetUp() override { projects->add(project); }

  // The layoutChanged events published so far.
  int changes() {
    events->close();
    int n = 0;
    while (auto e = published->next()) {
      EXPECT_EQ(*e, domain::DomainEvent(domain::DomainEvent::LayoutChanged{project.id}));
      ++n;
    }
    return n;
  }
  LayoutsDoc stored() { return *json::read<LayoutsDoc>(*fs->read(path)); }
};

TEST_F(LayoutUseCases, UnknownProjectFailsBeforeAnyFile) {
  const ProjectId other = ProjectId::new_random();
  EXPECT_EQ(list.execute(other).error().message(), "not found: store item");
  EXPECT_EQ(load.execute(other, std::nullopt).error().code(), "NOT_FOUND");
  EXPECT_EQ(create.execute({other, "x"}).error().code(), "NOT_FOUND");
  EXPECT_EQ(set_active.execute(other, LayoutId::new_random()).error().code(), "NOT_FOUND");
  EXPECT_FALSE(*fs->exists("/p/.kavoi"));
  EXPECT_EQ(changes(), 0);
}

TEST_F(LayoutUseCases, ListCreatesTheDefaultWithoutAnEvent) {
  auto out = list.execute(project.id);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->layouts.size(), 1u);
  EXPECT_EQ(out->layouts[0].name, "Default");
  EXPECT_EQ(out->layouts[0].id, out->active_id);
  EXPECT_TRUE(*fs->exists(path));
  EXPECT_EQ(changes(), 0);
}

TEST_F(LayoutUseCases, CreateRenameDeleteAndActivate) {
  const LayoutId first = list.execute(project.id)->active_id;
  auto review = create.execute({project.id, "  Review\t", LayoutKind::GitGraph});
  ASSERT_TRUE(review);
  EXPECT_EQ(review->layout_id, LayoutId::from_uuid(domain::testing::SequentialIdGenerator::nth(1)));
  auto third = create.execute({project.id, "Review"});
  ASSERT_TRUE(third);
  LayoutsDoc doc = stored();
  ASSERT_EQ(doc.layouts.size(), 3u);
  EXPECT_EQ(doc.layouts[1].name, "Review");
  EXPECT_EQ(doc.layouts[1].kind, LayoutKind::GitGraph);
  EXPECT_EQ(doc.layouts[2].name, "Review");
  EXPECT_EQ(doc.active_id, third->layout_id);

  ASSERT_TRUE(rename.execute(project.id, third->layout_id, " Main "));
  EXPECT_EQ(stored().layouts[2].name, "Main");
  EXPECT_EQ(stored().active_id, third->layout_id);

  // An unknown id keeps the active layout, and still writes and publishes.
  EXPECT_EQ(set_active.execute(project.id, LayoutId::new_random())->active_id, third->layout_id);
  EXPECT_EQ(set_active.execute(project.id, first)->active_id, first);

  EXPECT_EQ(delete_.execute(project.id, third->layout_id)->active_id, first);
  EXPECT_EQ(delete_.execute(project.id, first)->active_id, review->layout_id);
  EXPECT_EQ(changes(), 7);
}

TEST_F(LayoutUseCases, RefusalsWriteAndPublishNothing) {
  const LayoutId only = list.execute(project.id)->active_id;
  const std::string before = *fs->read(path);
  const LayoutId unknown = LayoutId::new_random();
  struct Case {
    AppResult<void> result;
    std::string message;
  };
  auto drop = [](auto r) -> AppResult<void> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  const Case cases[] = {
      {drop(create.execute({project.id, " \n "})), "invalid input: layout name is empty"},
      {rename.execute(project.id, only, ""), "invalid input: layout name is empty"},
      {rename.execute(project.id, unknown, "x"), "not found: layout " + unknown.to_string()},
      {drop(delete_.execute(project.id, only)), "invalid input: cannot delete the last layout"},
      {drop(delete_.execute(project.id, unknown)), "invalid input: cannot delete the last layout"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.message;
    EXPECT_EQ(c.result.error().message(), c.message);
  }
  ASSERT_TRUE(create.execute({project.id, "B"}));
  EXPECT_EQ(delete_.execute(project.id, unknown).error().message(),
            "not found: layout " + unknown.to_string());
  EXPECT_EQ(changes(), 1);
  (void)before;
}

TEST_F(LayoutUseCases, LoadAndMutateTheChosenLayout) {
  const LayoutId main = list.execute(project.id)->active_id;
  const NodeId root = std::get<domain::layout::LeafCell>(stored().layouts[0].tree.root).id;
  const LayoutId other = create.execute({project.id, "Other"})->layout_id;
  ASSERT_TRUE(set_active.execute(project.id, main));

  // Falls back to the active layout for an unknown id.
  EXPECT_EQ(load.execute(project.id, LayoutId::new_random())->root, stored().layouts[0].tree.root);

  const NodeId leaf = NodeId::new_random(), split = NodeId::new_random();
  auto tree = mutate.execute(
      {project.id, main,
       LayoutOperation::Split{root, domain::layout::Direction::Column, leaf, split}});
  ASSERT_TRUE(tree) << tree.error().message();
  EXPECT_EQ(stored().layouts[0].tree, *tree);
  EXPECT_EQ(stored().active_id, main);

  const domain::AgentId agent = domain::AgentId::new_random();
  ASSERT_TRUE(mutate.execute({project.id, main, LayoutOperation::SetCellAgent{leaf, agent}}));
  EXPECT_EQ(stored().layouts[0].tree.leaf(leaf)->agent, agent);
  ASSERT_TRUE(
      mutate.execute({project.id, main, LayoutOperation::SetCellAgent{leaf, std::nullopt}}));
  EXPECT_EQ(stored().layouts[0].tree.leaf(leaf)->agent, std::nullopt);

  // Editing the other layout leaves the active one.
  ASSERT_TRUE(mutate.execute(
      {project.id, other,
       LayoutOperation::SetCellConversation{
           std::get<domain::layout::LeafCell>(stored().layouts[1].tree.root).id, "c-1"}}));
  EXPECT_EQ(stored().active_id, main);

  const std::string before = *fs->read(path);
  const NodeId missing = NodeId::new_random();
  auto r = mutate.execute({project.id, main,
                           LayoutOperation::Split{missing, domain::layout::Direction::Row,
                                                  NodeId::new_random(), NodeId::new_random()}});
  EXPECT_EQ(r.error().message(), "not found: layout node " + missing.to_string());
  auto zero = mutate.execute({project.id, main, LayoutOperation::Resize{split, {0.0f, 1.0f}}});
  EXPECT_EQ(zero.error().message(), "invalid input: weight must be > 0, got 0");
  EXPECT_EQ(*fs->read(path), before);
  EXPECT_EQ(changes(), 6);
}

// Over the real file system and project store.
TEST(LayoutUseCasesOnDisk, CreateThenList) {
  infrastructure::testing::TempDir dir;
  auto fs = std::make_shared<infrastructure::LocalFileSystem>();
  auto projects = std::make_shared<testing::FakeProjectStore>();
  const domain::Project project = testing::project_at(dir / "proj");
  projects->add(project);
  auto events = std::make_shared<domain::testing::FakeEventBus>();
  auto ids = std::make_shared<domain::testing::SequentialIdGenerator>();
  ASSERT_TRUE(CreateLayout({projects, fs, ids, events}).execute({project.id, "Second"}));
  auto listed = ListLayouts({projects, fs}).execute(project.id);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->layouts.size(), 2u);
  EXPECT_EQ(listed->layouts[1].name, "Second");
  EXPECT_EQ(listed->active_id, listed->layouts[1].id);
  EXPECT_TRUE(infrastructure::testing::slurp(dir / "proj/.kavoi/layouts.json").ends_with("}\n"));
}

}  // namespace
}  // namespace kavo::application
