#include "infrastructure/output_history.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kavo::infrastructure {
namespace {

using domain::TerminalSizeMark;

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string text_of(const OutputHistory& h) {
  const auto kept = h.bytes();
  return {kept.begin(), kept.end()};
}

// The stretches as a view replays them: each one's bytes at its size.
struct Stretch {
  std::string bytes;
  std::uint16_t rows;
  std::uint16_t cols;
  friend bool operator==(const Stretch&, const Stretch&) = default;
};

std::ostream& operator<<(std::ostream& out, const Stretch& s) {
  return out << s.rows << "x" << s.cols << " \"" << s.bytes << "\"";
}

std::vector<Stretch> stretches(const OutputHistory& h) {
  const std::string all = text_of(h);
  const auto sizes = h.sizes();
  std::vector<Stretch> out;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::size_t end = i + 1 < sizes.size() ? sizes[i + 1].offset : all.size();
    EXPECT_LE(sizes[i].offset, end);
    out.push_back({all.substr(sizes[i].offset, end - sizes[i].offset), sizes[i].rows, sizes[i].cols});
  }
  return out;
}

TEST(OutputHistory, EachResizeMarksWhereItsSizeBegins) {
  OutputHistory h(24, 80, 1024);
  h.append(bytes("at eighty "));
  h.append(bytes("still eighty\r\n"));
  h.resize(24, 40);
  h.append(bytes("at forty\r\n"));
  h.resize(30, 100);
  EXPECT_EQ(stretches(h), (std::vector<Stretch>{{"at eighty still eighty\r\n", 24, 80},
                                                {"at forty\r\n", 24, 40},
                                                {"", 30, 100}}));
  EXPECT_EQ(text_of(h), "at eighty still eighty\r\nat forty\r\n");
}

// Resizes with nothing written between them (a dragged separator) leave one
// mark, the last; a size given again marks nothing.
TEST(OutputHistory, ResizesWithoutOutputBetweenThemLeaveTheLastSize) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> sizes;  // after "a", before "b"
    std::vector<Stretch> expected;
  };
  const std::vector<Case> cases = {
      {"the same size", {{24, 80}}, {{"ab", 24, 80}}},
      {"a drag", {{24, 70}, {24, 60}, {24, 50}}, {{"a", 24, 80}, {"b", 24, 50}}},
      {"a drag back to where it was", {{24, 70}, {24, 60}, {24, 80}}, {{"ab", 24, 80}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputHistory h(24, 80, 1024);
    h.append(bytes("a"));
    for (auto [rows, cols] : c.sizes) h.resize(rows, cols);
    h.append(bytes("b"));
    EXPECT_EQ(stretches(h), c.expected);
  }
  OutputHistory fresh(24, 80, 1024);
  fresh.resize(10, 20);
  fresh.append(bytes("x"));
  EXPECT_EQ(stretches(fresh), (std::vector<Stretch>{{"x", 10, 20}}));
}

// Dropping the oldest bytes drops the sizes they alone were written at;
// the oldest kept byte keeps the size it was written at.
TEST(OutputHistory, AHistoryThatDroppedItsOldestBytesStillStartsWithTheirSize) {
  OutputHistory h(24, 80, 8);
  h.append(bytes("0123"));
  h.resize(24, 40);
  h.append(bytes("4567"));
  h.resize(24, 100);
  h.append(bytes("89"));
  // "01" went; "23" stays at 80 columns.
  EXPECT_EQ(stretches(h), (std::vector<Stretch>{{"23", 24, 80}, {"4567", 24, 40}, {"89", 24, 100}}));
  h.append(bytes("abcd"));
  EXPECT_EQ(stretches(h), (std::vector<Stretch>{{"67", 24, 40}, {"89abcd", 24, 100}}));
  // One chunk longer than the history: only its end stays, at its size.
  h.resize(50, 120);
  h.append(bytes("0123456789XYZ"));
  EXPECT_EQ(stretches(h), (std::vector<Stretch>{{"56789XYZ", 50, 120}}));
  h.resize(10, 10);
  EXPECT_EQ(stretches(h), (std::vector<Stretch>{{"56789XYZ", 50, 120}, {"", 10, 10}}));
}

// Past the kept number of size changes the oldest goes, and the first kept
// size stands for the bytes before it.
TEST(OutputHistory, PastItsSizeChangesTheFirstKeptSizeStandsForTheOldestBytes) {
  OutputHistory h(24, 80, 1 << 20);
  h.append(bytes("first"));
  for (std::size_t i = 1; i <= kHistorySizeMarks; ++i) {
    h.resize(24, static_cast<std::uint16_t>(i % 2 == 1 ? 40 : 80));
    h.append(bytes("x"));
  }
  const auto sizes = h.sizes();
  ASSERT_EQ(sizes.size(), kHistorySizeMarks);
  EXPECT_EQ(sizes.front(), (TerminalSizeMark{0, 24, 40}));
  EXPECT_EQ(sizes[1], (TerminalSizeMark{6, 24, 80}));
  EXPECT_EQ(text_of(h).size(), 5 + kHistorySizeMarks);
}

}  // namespace
}  // namespace kavo::infrastructure
