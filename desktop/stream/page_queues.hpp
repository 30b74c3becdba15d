// What the pages of the web views may still receive. Channel messages and
// events wait per view until the event loop's next turn and then reach the
// page in batches, in the order they were sent (the page runs batches in
// the order they are handed to it). A channel has one batch in flight, two
// while a flood keeps at least half a batch waiting: until the page is done
// with them (`delivered`), the channel's later messages wait natively and
// join its next batch, so a busy page is never handed more than it can take
// and the queue stays native, while another channel's messages (a key's
// echo in another terminal) go to the page at once instead of waiting for a
// flooding terminal. A page's channels and listeners die with it (a reload,
// a closed window): what was still waiting for it is dropped, and its
// channels' `send` fails from then on. When the native side lets go of a
// channel while its page lives, the page gets the channel's end mark after
// the channel's last message, so it can release the channel.
//
// A batch counts as run once the page says it is done with it: for terminal
// output, once the terminal has parsed it. A channel's sender may wait
// (`wait_for_room`) while its messages not yet run pass a high mark, so a
// page that parses slower than a child writes paces that child.
//
// The entries as the page reads them: [0, channel id, message],
// [1, listener id, payload], the end mark [2, channel id, null], and
// [3, channel id, terminal bytes] with the bytes as terminal_chunk_text
// writes them (no JSON: the page reads them by the entry's length). A
// batch is taken oldest first, except that a channel's message that waits
// (its channel in flight, or the batch full) lets the later messages of
// other channels go ahead, never an event.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "desktop/stream/view_channel.hpp"

namespace kavo::desktop {

// The text of one batch at most (as many bytes of terminal output, half as
// many past ASCII).
inline constexpr std::size_t kMaxBatchBytes = std::size_t{1} << 20;
// A channel with at least half a batch waiting may have a second batch in
// flight (unless the page's user types): the page then has the next batch
// at hand when it is done with one, rather than idling for a round trip.
inline constexpr std::size_t kSecondFlightBytes = kMaxBatchBytes / 2;
// The bound while the page's user types into a terminal: a key's echo then
// waits in the page behind a small part of another terminal's flood.
inline constexpr std::size_t kTypingBatchBytes = std::size_t{64} << 10;
// Text of a channel's messages that the page has not run yet: past the
// high mark its sender waits until the low mark. The low mark leaves two
// batches' worth (one in flight, one waiting), so a second flight is full.
inline constexpr std::size_t kChannelHighWater = 3 * kMaxBatchBytes;
inline constexpr std::size_t kChannelLowWater = 2 * kMaxBatchBytes;

// A batch as the page's delivery function reads it: the entries' texts one
// after the other, as valid UTF-8 (a malformed part becomes U+FFFD), and
// their lengths in UTF-16 code units, as the page's strings count them,
// comma-separated.
struct DeliveryText {
  std::string entries;
  std::string lengths;
};
DeliveryText delivery_text(std::vector<std::string> entries);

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
    // Names the batch to `delivered`; 0 for an empty one.
    std::uint64_t id = 0;
    std::vector<std::string> entries;
  };
  // The entries waiting for the view, oldest first, as many as fit in
  // `max_bytes` (at least one; see above for what may go ahead); a batch
  // with entries is in flight until `delivered`. What does not go waits
  // for the next turn, asked when a batch is done.
  Batch take(std::uint64_t view, std::size_t max_bytes = SIZE_MAX);
  // The page ran the batch taken for it (or failed to: either way it is
  // done with it). Ignored for a page that is gone. `typing`: the page
  // answered that its user is typing into a terminal; until an answer says
  // otherwise, its batches hold at most kTypingBatchBytes.
  void delivered(std::uint64_t view, std::uint64_t page, std::uint64_t batch, bool typing = false);

  // Waits while more than `high` of the channel's text waits for the page
  // or runs there, until it is `low` or less, the page is gone, or `stop`
  // is asked.
  void wait_for_room(std::uint64_t view, std::uint64_t page, std::uint64_t id, std::stop_token stop,
                     std::size_t high = kChannelHighWater, std::size_t low = kChannelLowWater);
  // That text, 0 for a page that is gone.
  std::size_t backlog(std::uint64_t view, std::uint64_t page, std::uint64_t id);

  struct Queue;

 private:
  explicit PageQueues(Schedule schedule);
  friend class QueuedChannel;

  // With the lock held.
  void push(std::uint64_t view, Queue& q, std::string entry, std::uint64_t channel, bool counted);
  // `kind` 0 for a JSON message, 3 for terminal bytes in their text form.
  bool send(std::uint64_t view, std::uint64_t page, std::uint64_t id, std::string_view message,
            int kind);
  void release(std::uint64_t view, std::uint64_t page, std::uint64_t id);

  Schedule schedule_;
  std::mutex mu_;
  std::condition_variable_any room_;
  std::unordered_map<std::uint64_t, std::unique_ptr<Queue>> views_;
};

}  // namespace kavo::desktop
