// A terminal's output history: its last bytes and the sizes it had while
// it wrote them. A view attaching late replays each stretch at the size it
// was written for; bytes a program laid out for 80 columns read scrambled
// at any other width.
//
// Not synchronised: its owner holds a lock around every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "domain/ports/pty_port.hpp"

namespace kavo::infrastructure {

// Size changes kept at most; past them the oldest goes, and the first kept
// size then stands for the bytes before it.
inline constexpr std::size_t kHistorySizeMarks = 1024;

class OutputHistory {
 public:
  // The size the terminal starts at, and how many bytes the history keeps.
  OutputHistory(std::uint16_t rows, std::uint16_t cols, std::size_t capacity);

  // Keeps the last `capacity` bytes of all appended so far.
  void append(std::span<const std::uint8_t> bytes);
  // Bytes appended from now on were written at this size.
  void resize(std::uint16_t rows, std::uint16_t cols);

  // The kept bytes, oldest first.
  domain::ByteChunk bytes() const;
  // The sizes of the kept bytes, offsets into `bytes()`: the first at 0,
  // each later one where a resize marked the history; a resize after the
  // last byte ends it with an empty stretch.
  std::vector<domain::TerminalSizeMark> sizes() const;
  // How many bytes were appended in all, the kept ones last.
  std::uint64_t appended() const { return appended_; }

 private:
  struct Mark {
    // Bytes appended before the size took effect, counted from the start.
    std::uint64_t at = 0;
    std::uint16_t rows = 0;
    std::uint16_t cols = 0;
  };

  // Offset in the stream of all bytes appended of the oldest kept byte.
  std::uint64_t first_kept() const { return appended_ - size_; }

  // A fixed ring: appending copies a chunk once and never moves older bytes.
  std::vector<std::uint8_t> ring_;
  std::size_t start_ = 0;
  std::size_t size_ = 0;
  std::uint64_t appended_ = 0;
  // Oldest first; never empty; the second one always lies past the oldest
  // kept byte.
  std::deque<Mark> marks_;
};

}  // namespace kavo::infrastructure
