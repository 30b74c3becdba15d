// AsyncBroadcastEventBus::publish with 1, 4 and 8 subscribers that keep
// reading, without and with one more that never reads, beside the plain alternative: one
// mutex and condition-variable queue per subscriber. The stalled reader
// must not change the bus's publish cost; the queues grow without bound
// and each publish copies the event once per subscriber.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "domain/events.hpp"
#include "infrastructure/eventbus/broadcast_event_bus.hpp"

namespace {

using namespace kavo;

domain::DomainEvent event() {
  return domain::DomainEvent{
      domain::DomainEvent::ProjectCreated{domain::ProjectId::from_uuid(Uuid::new_v4())}};
}

void BM_EventBusPublish(benchmark::State& state) {
  auto bus = std::make_unique<infrastructure::AsyncBroadcastEventBus>();
  // range(1): whether one subscriber never reads.
  auto stalled = state.range(1) ? bus->subscribe() : nullptr;
  std::vector<std::thread> readers;
  for (int i = 0; i < state.range(0); ++i) {
    readers.emplace_back([sub = bus->subscribe()] {
      while (sub->next()) {
      }
    });
  }
  const auto e = event();
  for (auto _ : state) bus->publish(e);
  bus.reset();
  for (auto& t : readers) t.join();
}
BENCHMARK(BM_EventBusPublish)->ArgsProduct({{1, 4, 8}, {0, 1}})->UseRealTime();

// The baseline: a queue per subscriber under its own lock.
struct Queue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<domain::DomainEvent> items;
  bool closed = false;
};

void BM_MutexQueuePublish(benchmark::State& state) {
  std::vector<std::shared_ptr<Queue>> queues;
  if (state.range(1)) queues.push_back(std::make_shared<Queue>());  // never read
  std::vector<std::thread> readers;
  for (int i = 0; i < state.range(0); ++i) {
    auto q = std::make_shared<Queue>();
    queues.push_back(q);
    readers.emplace_back([q] {
      for (;;) {
        std::unique_lock lock(q->mutex);
        q->cv.wait(lock, [&] { return !q->items.empty() || q->closed; });
        if (q->items.empty()) return;
        q->items.pop_front();
      }
    });
  }
  const auto e = event();
  for (auto _ : state) {
    for (auto& q : queues) {
      {
        std::lock_guard lock(q->mutex);
        q->items.push_back(e);
      }
      q->cv.notify_one();
    }
  }
  for (auto& q : queues) {
    {
      std::lock_guard lock(q->mutex);
      q->closed = true;
    }
    q->cv.notify_all();
  }
  for (auto& t : readers) t.join();
}
BENCHMARK(BM_MutexQueuePublish)->ArgsProduct({{1, 4, 8}, {0, 1}})->UseRealTime();

}  // namespace
