#include "infrastructure/output_history.hpp"

#include <algorithm>
#include <cstring>

namespace kavo::infrastructure {

OutputHistory::OutputHistory(std::uint16_t rows, std::uint16_t cols, std::size_t capacity)
    : ring_(capacity), marks_{Mark{0, rows, cols}} {}

void OutputHistory::append(std::span<const std::uint8_t> bytes) {
  const std::size_t capacity = ring_.size();
  appended_ += bytes.size();
  if (capacity == 0) return;
  if (bytes.size() >= capacity) {
    std::memcpy(ring_.data(), bytes.data() + bytes.size() - capacity, capacity);
    start_ = 0;
    size_ = capacity;
  } else if (!bytes.empty()) {
    const std::size_t end = (start_ + size_) % capacity;
    const std::size_t first = std::min(bytes.size(), capacity - end);
    std::memcpy(ring_.data() + end, bytes.data(), first);
    std::memcpy(ring_.data(), bytes.data() + first, bytes.size() - first);
    const std::size_t total = size_ + bytes.size();
    if (total > capacity) {
      start_ = (start_ + total - capacity) % capacity;
      size_ = capacity;
    } else {
      size_ = total;
    }
  }
  // A size whose bytes all went is replaced by the next one only once that
  // one's own bytes begin at or before the oldest kept byte.
  while (marks_.size() > 1 && marks_[1].at <= first_kept()) marks_.pop_front();
}

void OutputHistory::resize(std::uint16_t rows, std::uint16_t cols) {
  if (marks_.back().at == appended_) {
    // Nothing was written at the last size: it marks nothing.
    if (marks_.size() == 1) {
      marks_.back() = Mark{appended_, rows, cols};
      return;
    }
    marks_.pop_back();
  }
  if (marks_.back().rows == rows && marks_.back().cols == cols) return;
  marks_.push_back(Mark{appended_, rows, cols});
  if (marks_.size() > kHistorySizeMarks) marks_.pop_front();
}

domain::ByteChunk OutputHistory::bytes() const {
  domain::ByteChunk out(size_);
  if (size_ == 0) return out;  // an empty vector's data() may be null
  const std::size_t first = std::min(size_, ring_.size() - start_);
  std::memcpy(out.data(), ring_.data() + start_, first);
  std::memcpy(out.data() + first, ring_.data(), size_ - first);
  return out;
}

std::vector<domain::TerminalSizeMark> OutputHistory::sizes() const {
  std::vector<domain::TerminalSizeMark> out;
  out.reserve(marks_.size());
  const std::uint64_t first = first_kept();
  for (const Mark& m : marks_)
    out.push_back({out.empty() ? 0 : static_cast<std::size_t>(m.at - first), m.rows, m.cols});
  return out;
}

}  // namespace kavo::infrastructure
