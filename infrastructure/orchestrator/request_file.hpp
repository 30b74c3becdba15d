// Reading one request file of the request-file door, and writing its
// answer, in a requester folder opened without following links. Whatever
// an agent put at a request's name (a link, a FIFO, a file of any size),
// the reader neither blocks nor follows it nor reads more than it allows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kavo::infrastructure {

// The largest request read; a larger one is refused, unread.
inline constexpr std::size_t kMaxRequestBytes = std::size_t{1} << 20;

struct RequestRefusal {
  // Why, naming the file as `shown`: the text of the answer.
  std::string text;
  // The file is kept (renamed aside) rather than removed: it was never
  // read, so removing it could lose something.
  bool keep = false;
};

// The bytes of the file `name` in the open folder `folder`: opened
// non-blocking and without following a link, refused unless it is a
// regular file of at most kMaxRequestBytes.
Result<std::string, RequestRefusal> read_request(int folder, const std::string& name,
                                                 std::string_view shown);

// Replaces `name` in `folder` with `text` through a fresh sibling of an
// unpredictable name; a link standing at `name` is refused and left as it
// is. Empty on success, else the reason (also logged).
std::string write_answer(int folder, const std::string& name, std::string_view shown,
                         std::string_view text);

}  // namespace kavo::infrastructure
