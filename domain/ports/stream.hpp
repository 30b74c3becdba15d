// The two ends of the streams that cross the ports. A source that the
// caller reads as events arrive (event subscriptions, terminal output,
// reply turns, task completions) is a `Stream`: `next()` blocks the calling
// thread until an item arrives and answers nothing once the source has
// closed, so callers drain it on a thread of their own. A `Sender` is the
// sending end that a port is handed.
#pragma once

#include <optional>

namespace kavo::domain {

template <class T>
class Stream {
 public:
  virtual ~Stream() = default;
  // The next item, or nothing when the source has closed; every later call
  // answers nothing too.
  virtual std::optional<T> next() = 0;
  // True once the source ended this stream early because its reader fell
  // too far behind: what followed was not handed to it.
  virtual bool fell_behind() const { return false; }
};

template <class T>
class Sender {
 public:
  virtual ~Sender() = default;
  // False when the receiving end is gone; the item is then dropped.
  virtual bool send(T item) = 0;
  // Closes the channel: its reader sees the end after the items already
  // sent. Closing twice is harmless.
  virtual void close() = 0;
};

}  // namespace kavo::domain
