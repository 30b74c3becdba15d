// The resize of a layout with 1,000 leaves through the use case (project
// lookup, document resolve under its lock, validation, atomic write)
// beside the bare read, parse, print and write of the same document.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "application/layout/store.hpp"
#include "application/layout/usecases.hpp"
#include "domain/events.hpp"
#include "domain/layout/workspace.hpp"
#include "domain/ports/project_store.hpp"
#include "domain/project.hpp"
#include "domain/testing/event_bus.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "json/json.hpp"

namespace {

using namespace kavo;
using application::LayoutsDoc;
using domain::layout::LayoutTree;

constexpr int kLeaves = 1000;

class OneProject final : public domain::ProjectStore {
 public:
  explicit OneProject(domain::Project p) : project_(std::move(p)) {}
  domain::StoreResult<std::vector<domain::Project>> list_projects() override {
    return std::vector{project_};
  }
  domain::StoreResult<domain::Project> load_project(domain::ProjectId) override { return project_; }
  domain::StoreResult<void> save_project(const domain::Project&) override { return {}; }
  domain::StoreResult<void> save_workspace(const domain::layout::Workspace&) override { return {}; }
  domain::StoreResult<domain::layout::Workspace> load_workspace() override {
    return domain::layout::Workspace{};
  }

 private:
  domain::Project project_;
};

struct Fixture {
  std::string dir;
  domain::Project project;
  std::shared_ptr<infrastructure::LocalFileSystem> fs =
      std::make_shared<infrastructure::LocalFileSystem>();
  domain::NodeId split = domain::NodeId::new_random();

  Fixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kavo-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data()) ? tmpl : std::string("/tmp");
    project.id = domain::ProjectId::new_random();
    project.name = "bench";
    project.root = *domain::ProjectPath::create(dir);
    domain::layout::SplitContainer container{split, domain::layout::Direction::Row, {}};
    for (int i = 0; i < kLeaves; ++i) {
      domain::layout::LeafCell leaf;
      leaf.id = domain::NodeId::new_random();
      container.children.push_back({leaf, 1.0f});
    }
    LayoutsDoc doc = application::doc_with(domain::LayoutId::new_random(), "Big",
                                           LayoutTree{std::move(container)});
    (void)application::persist_doc(*fs, project, doc);
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void MutateLayoutResize(benchmark::State& state) {
  Fixture f;
  auto events = std::make_shared<domain::testing::FakeEventBus>(16);
  application::MutateLayout mutate({std::make_shared<OneProject>(f.project), f.fs, events});
  std::vector<float> weights(kLeaves, 1.0f);
  float w = 1.0f;
  for (auto _ : state) {
    weights[0] = (w += 0.5f);
    auto r = mutate.execute(
        {f.project.id, std::nullopt, application::LayoutOperation::Resize{f.split, weights}});
    if (!r) state.SkipWithError(r.error().message().c_str());
  }
}
BENCHMARK(MutateLayoutResize)->Unit(benchmark::kMillisecond);

// The floor: the document's own round trip through the file-system port.
void MutateLayoutBaselineRoundTrip(benchmark::State& state) {
  Fixture f;
  const std::string path = application::layouts_path(f.project);
  for (auto _ : state) {
    auto text = f.fs->read(path);
    auto doc = json::read<LayoutsDoc>(*text);
    std::string out = json::write(*doc);
    out += '\n';
    (void)f.fs->write(path, out);
  }
}
BENCHMARK(MutateLayoutBaselineRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace
