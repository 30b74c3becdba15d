// Layout edits copy and validate the whole tree, so their cost should grow
// in step with the number of nodes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "domain/layout/tree.hpp"

namespace kavo::domain::layout {
namespace {

NodeId node_id(std::uint64_t n) {
  Uuid::Bytes b{};
  for (int i = 0; i < 8; ++i) b[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  return NodeId::from_uuid(Uuid(b));
}

// A balanced tree of row and column splits over `leaves` leaves, each leaf
// holding its own session. Leaf ids run from 1; containers from 1'000'000.
LayoutNode balanced(std::uint64_t first, std::uint64_t leaves, std::uint64_t& next_container,
                    int depth = 0) {
  if (leaves == 1) {
    LeafCell leaf;
    leaf.id = node_id(first);
    leaf.session = SessionId::from_uuid(node_id(first).uuid());
    return leaf;
  }
  const std::uint64_t half = leaves / 2;
  SplitContainer split{
      node_id(next_container++), depth % 2 ? Direction::Column : Direction::Row, {}};
  split.children.push_back(WeightedChild{balanced(first, half, next_container, depth + 1), 1.0f});
  split.children.push_back(
      WeightedChild{balanced(first + half, leaves - half, next_container, depth + 1), 1.0f});
  return split;
}

LayoutTree tree_of(std::uint64_t leaves) {
  std::uint64_t next_container = 1'000'000;
  return LayoutTree{balanced(1, leaves, next_container)};
}

LayoutTree grid_of(std::uint16_t side) {
  GridContainer g{
      node_id(1'000'000), std::vector<float>(side, 1.0f), std::vector<float>(side, 1.0f), {}};
  for (std::uint16_t r = 0; r < side; ++r)
    for (std::uint16_t c = 0; c < side; ++c) {
      LeafCell leaf;
      leaf.id = node_id(1 + r * side + c);
      g.cells.push_back(GridCell{leaf, r, c, 1, 1});
    }
  return LayoutTree{std::move(g)};
}

// `cells` 1x1 cells down a staircase, `per_row` of them on each row, in a
// grid just large enough: every cell adds a row or column edge, so a check
// that cuts the surface at every edge pays for the square of the cells.
LayoutTree staircase_of(std::uint32_t cells, std::uint32_t per_row) {
  const std::uint32_t side = (cells + per_row - 1) / per_row + per_row - 1;
  GridContainer g{
      node_id(1'000'000), std::vector<float>(side, 1.0f), std::vector<float>(side, 1.0f), {}};
  g.cells.reserve(cells);
  for (std::uint32_t k = 0; k < cells; ++k) {
    LeafCell leaf;
    leaf.id = node_id(1 + k);
    const std::uint32_t r = k / per_row;
    g.cells.push_back(GridCell{leaf, static_cast<std::uint16_t>(r),
                               static_cast<std::uint16_t>(r + k % per_row), 1, 1});
  }
  return LayoutTree{std::move(g)};
}

void BM_LayoutSplit(benchmark::State& state) {
  const auto leaves = static_cast<std::uint64_t>(state.range(0));
  const LayoutTree tree = tree_of(leaves);
  LeafCell fresh;
  fresh.id = node_id(5'000'000);
  if (!tree.split(node_id(leaves), Direction::Row, fresh, node_id(5'000'001)))
    state.SkipWithError("split refused");
  for (auto _ : state) {
    auto r = tree.split(node_id(leaves), Direction::Row, fresh, node_id(5'000'001));
    benchmark::DoNotOptimize(r);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LayoutSplit)->Arg(100)->Arg(1000)->Complexity(benchmark::oN);

void BM_LayoutResize(benchmark::State& state) {
  const LayoutTree tree = tree_of(static_cast<std::uint64_t>(state.range(0)));
  const float weights[] = {2.0f, 1.0f};
  if (!tree.resize(node_id(1'000'000), weights)) state.SkipWithError("resize refused");
  for (auto _ : state) {
    auto r = tree.resize(node_id(1'000'000), weights);
    benchmark::DoNotOptimize(r);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LayoutResize)->Arg(100)->Arg(1000)->Complexity(benchmark::oN);

void BM_LayoutValidate(benchmark::State& state) {
  const LayoutTree tree = tree_of(static_cast<std::uint64_t>(state.range(0)));
  for (auto _ : state) {
    auto r = tree.validate();
    benchmark::DoNotOptimize(r);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LayoutValidate)->Arg(100)->Arg(1000)->Complexity(benchmark::oN);

void BM_LayoutGrid50x50Validate(benchmark::State& state) {
  const LayoutTree tree = grid_of(50);
  for (auto _ : state) {
    auto r = tree.validate();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_LayoutGrid50x50Validate);

void BM_LayoutGrid50x50Split(benchmark::State& state) {
  const LayoutTree tree = grid_of(50);
  LeafCell fresh;
  fresh.id = node_id(5'000'000);
  if (!tree.split(node_id(1'250), Direction::Column, fresh, node_id(5'000'001)))
    state.SkipWithError("split refused");
  for (auto _ : state) {
    auto r = tree.split(node_id(1'250), Direction::Column, fresh, node_id(5'000'001));
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_LayoutGrid50x50Split);

// Cells on the diagonal of a square grid: valid up to the first uncovered
// slot, which is found only after every cell was checked.
void BM_LayoutGridDiagonalValidate(benchmark::State& state) {
  const LayoutTree tree = staircase_of(static_cast<std::uint32_t>(state.range(0)), 1);
  for (auto _ : state) {
    auto r = tree.validate();
    benchmark::DoNotOptimize(r);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LayoutGridDiagonalValidate)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(30'000)
    ->Arg(65'535)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

// Past 65,536 cells a diagonal no longer fits the 16-bit positions; two
// cells a row keep the edges as many.
void BM_LayoutGridStaircaseValidate(benchmark::State& state) {
  const LayoutTree tree = staircase_of(static_cast<std::uint32_t>(state.range(0)), 2);
  for (auto _ : state) {
    auto r = tree.validate();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_LayoutGridStaircaseValidate)->Arg(100'000)->Unit(benchmark::kMillisecond);

// A grid wholly covered by 1x1 cells, the shape a check per slot suits best.
void BM_LayoutGridCoveredValidate(benchmark::State& state) {
  const LayoutTree tree = grid_of(static_cast<std::uint16_t>(state.range(0)));
  for (auto _ : state) {
    auto r = tree.validate();
    benchmark::DoNotOptimize(r);
  }
  state.SetComplexityN(state.range(0) * state.range(0));
}
BENCHMARK(BM_LayoutGridCoveredValidate)->Arg(100)->Arg(316)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kavo::domain::layout
