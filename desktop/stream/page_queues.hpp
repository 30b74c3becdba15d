// What the pages of the web views may still receive. Channel messages and
// events wait per view until the event loop's next turn and then reach the
// page in one batch, in the order they were sent. A view has at most one
// batch in flight: until the page has run it (`delivered`), later entries
// wait and join the next batch, so a busy page is never handed more
// scripts than it can run and its queue stays native. A page's channels and
// listeners die with it (a reload, a closed window): what was still waiting
// for it is dropped, and its channels' `send` fails from then on. When the
// native side lets go of a channel while its page lives, the page gets the
// channel's end mark after the channel's last message, so it can release
// the channel.
//
// The entries as the page reads them: [0, channel id, message],
// [1, listener id, payload] and the end mark [2, channel id, null].
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "desktop/stream/view_channel.hpp"

namespace kavo::desktop {

class PageQueues : public std::enable_shared_from_this<PageQueues> {
 public:
  // Asks the event loop to call `take` for the view on its next turn;
  // called once per batch, when something waits and no batch of the page
  // is in flight, with the lock held, from any thread.
  using Schedule = std::function<void(std::uint64_t view)>;

  static std::shared_ptr<PageQueues> create(Schedule schedule);
  ~PageQueues();

  void add_view(std::uint64_t view);
  void remove_view(std::uint64_t view);
  // A new page was committed in the view.
  void new_page(std::uint64_t view);

  // The view's current page, none once the view is gone.
  std::optional<std::uint64_t> page(std::uint64_t view);
  bool is_current(std::uint64_t view, std::uint64_t page);

  // The channel with the page-side id `id` of that page of the view.
  std::shared_ptr<ViewChannel> channel(std::uint64_t view, std::uint64_t page, std::uint64_t id);

  void listen(std::uint64_t view, const std::string& event, std::uint64_t listener);
  void unlisten(std::uint64_t view, const std::string& event, std::uint64_t listener);
  // To every listener of `event`, in every view.
  void emit(std::string_view event, std::string_view payload);

  struct Batch {
    std::uint64_t page = 0;
    std::vector<std::string> entries;
  };
  // The entries waiting for the view, oldest first, as many as fit in
  // `max_bytes` (at least one); a batch with entries is in flight until
  // `delivered` for its page. What does not fit waits for the next turn
  // after that.
  Batch take(std::uint64_t view, std::size_t max_bytes = SIZE_MAX);
  // The page ran the batch taken for it (or failed to: either way it is
  // done with it). Ignored for a page that is gone.
  void delivered(std::uint64_t view, std::uint64_t page);

  struct Queue;

 private:
  explicit PageQueues(Schedule schedule);
  friend class QueuedChannel;

  // With the lock held.
  void push(std::uint64_t view, Queue& q, std::string entry);
  bool send(std::uint64_t view, std::uint64_t page, std::uint64_t id, std::string_view json);
  void release(std::uint64_t view, std::uint64_t page, std::uint64_t id);

  Schedule schedule_;
  std::mutex mu_;
  std::unordered_map<std::uint64_t, std::unique_ptr<Queue>> views_;
};

}  // namespace kavo::desktop
