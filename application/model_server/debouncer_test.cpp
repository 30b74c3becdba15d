// Download progress throttling: sequences of (time, report) and the
// reports that became `downloading` statuses.
#include "application/model_server/debouncer.hpp"

#include <gtest/gtest.h>

#include "application/testing/model_server/manual_clock.hpp"
#include "application/testing/recording_event_bus.hpp"
#include "domain/ports/model_artifact_downloader.hpp"

namespace kavo::application {
namespace {

using namespace std::chrono_literals;
using domain::ModelDownloadProgress;
using S = domain::ModelServerLifecycleStatus;

struct Step {
  std::chrono::milliseconds at;
  ModelDownloadProgress report;
};

// `n` reports `gap` apart from `start`, the i-th with `first + i * step`
// of 10000 bytes.
std::vector<Step> ramp(int n, std::chrono::milliseconds start, std::chrono::milliseconds gap,
                       std::uint64_t first, std::uint64_t step) {
  std::vector<Step> out;
  for (int i = 0; i < n; ++i)
    out.push_back({start + i * gap, {first + static_cast<std::uint64_t>(i) * step, 10000, {}}});
  return out;
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The indices of the published reports.
std::vector<std::size_t> published(const std::vector<Step>& steps) {
  auto clock = std::make_shared<testing::ManualClock>();
  auto events = std::make_shared<testing::RecordingEventBus>();
  const auto id = domain::LocalModelServerId::new_random();
  DownloadProgressDebouncer debouncer(id, "org/repo", events, clock);
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    clock->advance(steps[i].at - std::chrono::duration_cast<std::chrono::milliseconds>(
                                     clock->elapsed()));
    const std::size_t before = events->statuses(id).size();
    debouncer.on_progress(steps[i].report);
    if (events->statuses(id).size() > before) out.push_back(i);
  }
  return out;
}

std::vector<std::size_t> every(std::size_t from, std::size_t to, std::size_t by) {
  std::vector<std::size_t> out;
  for (std::size_t i = from; i < to; i += by) out.push_back(i);
  return out;
}

TEST(DownloadProgressDebouncer, ReportsBecomeStatusesAtTheThrottledPace) {
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::vector<std::size_t> published;
  };
  const std::vector<Step> ten_finals = [] {
    std::vector<Step> s;
    for (int i = 0; i < 10; ++i)
      s.push_back({std::chrono::milliseconds(i), {10000, 10000, {}}});
    return s;
  }();
  const Case cases[] = {
      {"the first report, even without counts", {{0ms, {}}}, {0}},
      {"reports 50 ms apart: none within 100 ms of the last",
       ramp(6, 0ms, 50ms, 0, 1000),
       {0, 2, 4}},
      {"a tenth of a point each: every 500 ms", ramp(41, 0ms, 50ms, 1000, 1), every(0, 41, 10)},
      {"two points each: every 100 ms", ramp(40, 0ms, 50ms, 0, 200), every(0, 40, 2)},
      {"the completing report 1 ms after the last, past the window's ten",
       ten_finals + std::vector<Step>{{200ms, {5000, 10000, {}}}, {1000ms, {6000, 10000, {}}}},
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11}},
      {"no total after a percentage: every 500 ms",
       {{0ms, {10, 100, {}}},
        {150ms, {20, std::nullopt, {}}},
        {500ms, {30, std::nullopt, {}}},
        {700ms, {40, std::nullopt, {}}},
        {1000ms, {50, std::nullopt, {}}}},
       {0, 2, 4}},
      {"a percentage becoming known is due after 100 ms",
       {{0ms, {}}, {200ms, {5, 10, {}}}, {350ms, {}}},
       {0, 1}},
      {"a total of 0 gives no percentage and no completion",
       {{0ms, {0, 0, {}}}, {1ms, {0, 0, {}}}},
       {0}},
      {"more than the total is not complete",
       {{0ms, {5, 10, {}}}, {1ms, {15, 10, {}}}, {200ms, {16, 10, {}}}},
       {0, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(published(c.steps), c.published) << c.name;
}

TEST(DownloadProgressDebouncer, StatusCarriesCountsPercentageAndSource) {
  auto clock = std::make_shared<testing::ManualClock>();
  auto events = std::make_shared<testing::RecordingEventBus>();
  const auto id = domain::LocalModelServerId::new_random();
  DownloadProgressDebouncer debouncer(id, "org/repo:Q4", events, clock);
  debouncer.on_progress({std::nullopt, std::nullopt, std::nullopt});
  clock->advance(600ms);
  debouncer.on_progress({1, 3, "Q4/m-00001-of-00002.gguf"});
  clock->advance(600ms);
  debouncer.on_progress({16, 10, std::nullopt});
  EXPECT_EQ(events->statuses(id),
            (std::vector<S>{
                S::Downloading{std::nullopt, std::nullopt, std::nullopt, "org/repo:Q4"},
                S::Downloading{1, 3, 1.0F / 3.0F * 100.0F, "Q4/m-00001-of-00002.gguf"},
                S::Downloading{16, 10, 160.0F, "org/repo:Q4"}}));
}

}  // namespace
}  // namespace kavo::application
