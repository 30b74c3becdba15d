#include "desktop/stream/page_queues.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "base/lossy_utf8.hpp"
#include "base/utf8.hpp"

namespace kavo::desktop {

DeliveryText delivery_text(std::vector<std::string> entries) {
  DeliveryText out;
  std::size_t size = 0;
  for (const std::string& entry : entries) size += entry.size();
  out.entries.reserve(size);
  out.lengths.reserve(entries.size() * 8);
  for (std::string& entry : entries) {
    unsigned char high = 0;
    for (const char c : entry) high |= static_cast<unsigned char>(c);
    std::size_t units = entry.size();
    if ((high & 0x80) != 0) {
      if (!valid_utf8(entry)) entry = lossy_utf8(entry);
      // Valid UTF-8: one unit per lead byte, two for a four-byte one.
      units = 0;
      for (const char c : entry) {
        const auto b = static_cast<unsigned char>(c);
        units += ((b & 0xC0) != 0x80) + (b >= 0xF0);
      }
    }
    if (!out.lengths.empty()) out.lengths.push_back(',');
    fmt::format_to(std::back_inserter(out.lengths), "{}", units);
    out.entries += entry;
  }
  return out;
}

struct PageQueues::Queue {
  struct Entry {
    std::string text;
    // The channel whose message or end mark it is, 0 for events.
    std::uint64_t channel;
    // A message, counted in its channel's backlog.
    bool counted;
  };
  std::uint64_t page = 0;
  bool scheduled = false;
  // The page's last answer said its user is typing.
  bool typing = false;
  std::deque<Entry> pending;
  // Per channel, the text of its messages pending or in flight.
  std::map<std::uint64_t, std::size_t> backlog;
  // Per channel, the text of its messages pending.
  std::map<std::uint64_t, std::size_t> waiting;
  // Per batch in flight, the text of each channel's messages in it.
  std::uint64_t next_batch = 1;
  std::map<std::uint64_t, std::map<std::uint64_t, std::size_t>> flights;
  // Per channel with batches in flight, their number.
  std::map<std::uint64_t, std::uint32_t> flying;

  // Whether the channel may have one more batch in flight.
  bool may_fly(std::uint64_t channel) const {
    const auto f = flying.find(channel);
    if (f == flying.end()) return true;
    if (f->second > 1 || typing) return false;
    const auto w = waiting.find(channel);
    return w != waiting.end() && w->second >= kSecondFlightBytes;
  }
  std::unordered_map<std::string, std::set<std::uint64_t>> listeners;
  // Native holders of each channel of the current page.
  std::map<std::uint64_t, std::uint32_t> holders;
};

class QueuedChannel final : public ViewChannel {
 public:
  QueuedChannel(std::shared_ptr<PageQueues> queues, std::uint64_t view, std::uint64_t page,
                std::uint64_t id)
      : queues_(std::move(queues)), view_(view), page_(page), id_(id) {}
  ~QueuedChannel() override { queues_->release(view_, page_, id_); }

  bool send(std::string json) override { return queues_->send(view_, page_, id_, json, 0); }
  bool send_bytes(const std::string& bytes) override {
    return queues_->send(view_, page_, id_, terminal_chunk_text(bytes), 3);
  }
  void pace(std::stop_token stop) override { queues_->wait_for_room(view_, page_, id_, stop); }

 private:
  std::shared_ptr<PageQueues> queues_;
  std::uint64_t view_;
  std::uint64_t page_;
  std::uint64_t id_;
};

std::shared_ptr<PageQueues> PageQueues::create(Schedule schedule) {
  return std::shared_ptr<PageQueues>(new PageQueues(std::move(schedule)));
}

PageQueues::PageQueues(Schedule schedule) : schedule_(std::move(schedule)) {}

PageQueues::~PageQueues() = default;

void PageQueues::add_view(std::uint64_t view) {
  std::lock_guard lock(mu_);
  views_.try_emplace(view, std::make_unique<Queue>());
}

void PageQueues::remove_view(std::uint64_t view) {
  std::lock_guard lock(mu_);
  views_.erase(view);
  room_.notify_all();
}

void PageQueues::new_page(std::uint64_t view) {
  std::lock_guard lock(mu_);
  auto it = views_.find(view);
  if (it == views_.end()) return;
  Queue& q = *it->second;
  ++q.page;
  // The old page's batches in flight are its own; the new page starts free.
  q.pending.clear();
  q.backlog.clear();
  q.waiting.clear();
  q.flights.clear();
  q.flying.clear();
  q.listeners.clear();
  q.holders.clear();
  q.typing = false;
  room_.notify_all();
}

std::optional<std::uint64_t> PageQueues::page(std::uint64_t view) {
  std::lock_guard lock(mu_);
  auto it = views_.find(view);
  if (it == views_.end()) return std::nullopt;
  return it->second->page;
}

bool PageQueues::is_current(std::uint64_t view, std::uint64_t page) {
  std::lock_guard lock(mu_);
  auto it = views_.find(view);
  return it != views_.end() && it->second->page == page;
}

std::shared_ptr<ViewChannel> PageQueues::channel(std::uint64_t view, std::uint64_t page,
                                                 std::uint64_t id) {
  {
    std::lock_guard lock(mu_);
    auto it = views_.find(view);
    if (it != views_.end() && it->second->page == page) ++it->second->holders[id];
  }
  return std::make_shared<QueuedChannel>(shared_from_this(), view, page, id);
}

void PageQueues::push(std::uint64_t view, Queue& q, std::string entry, std::uint64_t channel,
                      bool counted) {
  if (counted) {
    q.backlog[channel] += entry.size();
    q.waiting[channel] += entry.size();
  }
  q.pending.push_back({std::move(entry), channel, counted});
  // A channel that may not fly more gets its turn when a batch is done.
  if (q.scheduled || !q.may_fly(channel)) return;
  q.scheduled = true;
  schedule_(view);
}

bool PageQueues::send(std::uint64_t view, std::uint64_t page, std::uint64_t id,
                      std::string_view message, int kind) {
  std::string entry;
  entry.reserve(message.size() + 24);
  fmt::format_to(std::back_inserter(entry), "[{},{},", kind, id);
  entry += message;
  entry.push_back(']');
  std::lock_guard lock(mu_);
  auto it = views_.find(view);
  if (it == views_.end() || it->second->page != page) return false;
  push(view, *it->second, std::move(entry), id, true);
  return true;
}

void PageQueues::release(std::uint64_t view, std::uint64_t page, std::uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = views_.find(view);
  if (it == views_.end() || it->second->page != page) return;
  Queue& q = *it->second;
  auto held = q.holders.find(id);
  if (held == q.holders.end() || --held->second != 0) return;
  q.holders.erase(held);
  push(view, q, fmt::format("[2,{},null]", id), id, false);
}

void PageQueues::listen(std::uint64_t view, const std::string& event, std::uint64_t listener) {
  std::lock_guard lock(mu_);
  if (auto it = views_.find(view); it != views_.end())
    it->second->listeners[event].insert(listener);
}

void PageQueues::unlisten(std::uint64_t view, const std::string& event, std::uint64_t listener) {
  std::lock_guard lock(mu_);
  if (auto it = views_.find(view); it != views_.end()) {
    auto set = it->second->listeners.find(event);
    if (set != it->second->listeners.end()) set->second.erase(listener);
  }
}

void PageQueues::emit(std::string_view event, std::string_view payload) {
  const std::string name(event);
  std::lock_guard lock(mu_);
  for (auto& [view, q] : views_) {
    auto it = q->listeners.find(name);
    if (it == q->listeners.end()) continue;
    for (std::uint64_t listener : it->second)
      push(view, *q, fmt::format("[1,{},{}]", listener, payload), 0, false);
  }
}

PageQueues::Batch PageQueues::take(std::uint64_t view, std::size_t max_bytes) {
  std::lock_guard lock(mu_);
  auto it = views_.find(view);
  if (it == views_.end()) return {};
  Queue& q = *it->second;
  q.scheduled = false;
  if (q.typing) max_bytes = std::min(max_bytes, kTypingBatchBytes);
  Batch batch{q.page, 0, {}};
  std::size_t bytes = 0;
  std::map<std::uint64_t, std::size_t> flight;
  // Channels with a message left behind: their later ones stay behind it.
  std::set<std::uint64_t> held;
  // Whether each channel met so far may fly, judged before this batch.
  std::map<std::uint64_t, bool> flies;
  std::deque<Queue::Entry> rest;
  for (auto it = q.pending.begin(); it != q.pending.end(); ++it) {
    const bool fits = batch.entries.empty() || bytes + it->text.size() <= max_bytes;
    bool goes = fits && held.empty();
    if (it->channel != 0) {
      auto [f, first] = flies.try_emplace(it->channel, false);
      if (first) f->second = q.may_fly(it->channel);
      goes = fits && !held.contains(it->channel) && f->second;
    }
    if (goes) {
      bytes += it->text.size();
      if (it->channel != 0) flight[it->channel] += it->counted ? it->text.size() : 0;
      batch.entries.push_back(std::move(it->text));
      continue;
    }
    if (it->channel == 0) {
      std::move(it, q.pending.end(), std::back_inserter(rest));
      break;
    }
    held.insert(it->channel);
    rest.push_back(std::move(*it));
  }
  q.pending.swap(rest);
  if (batch.entries.empty()) return batch;
  batch.id = q.next_batch++;
  for (const auto& [channel, size] : flight) {
    ++q.flying[channel];
    if (auto w = q.waiting.find(channel); w != q.waiting.end() && (w->second -= size) == 0)
      q.waiting.erase(w);
  }
  q.flights.emplace(batch.id, std::move(flight));
  // A flood that may have a second batch in flight sends it on the next turn.
  for (const Queue::Entry& e : q.pending)
    if (e.channel != 0 && q.may_fly(e.channel)) {
      q.scheduled = true;
      schedule_(view);
      break;
    }
  return batch;
}

void PageQueues::delivered(std::uint64_t view, std::uint64_t page, std::uint64_t batch,
                           bool typing) {
  std::lock_guard lock(mu_);
  auto it = views_.find(view);
  if (it == views_.end() || it->second->page != page) return;
  Queue& q = *it->second;
  auto done = q.flights.find(batch);
  if (done == q.flights.end()) return;
  q.typing = typing;
  for (const auto& [channel, size] : done->second) {
    if (auto f = q.flying.find(channel); f != q.flying.end() && --f->second == 0) q.flying.erase(f);
    if (auto b = q.backlog.find(channel); b != q.backlog.end() && (b->second -= size) == 0)
      q.backlog.erase(b);
  }
  if (!done->second.empty()) room_.notify_all();
  q.flights.erase(done);
  if (q.pending.empty() || q.scheduled) return;
  q.scheduled = true;
  schedule_(view);
}

std::size_t PageQueues::backlog(std::uint64_t view, std::uint64_t page, std::uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = views_.find(view);
  if (it == views_.end() || it->second->page != page) return 0;
  auto b = it->second->backlog.find(id);
  return b == it->second->backlog.end() ? 0 : b->second;
}

void PageQueues::wait_for_room(std::uint64_t view, std::uint64_t page, std::uint64_t id,
                               std::stop_token stop, std::size_t high, std::size_t low) {
  std::unique_lock lock(mu_);
  auto waiting = [&]() -> std::size_t {
    auto it = views_.find(view);
    if (it == views_.end() || it->second->page != page) return 0;
    auto b = it->second->backlog.find(id);
    return b == it->second->backlog.end() ? 0 : b->second;
  };
  if (waiting() <= high) return;
  room_.wait(lock, stop, [&] { return waiting() <= low; });
}

}  // namespace kavo::desktop
