#include "diag/diag.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "diag/capture.hpp"

namespace kavo::diag {
namespace {

using namespace std::chrono_literals;

class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kavo-diag-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DiagLine, TimeStampAndMessage) {
  using std::chrono::system_clock;
  struct Case {
    system_clock::time_point at;
    std::uint64_t ms;
  };
  const Case cases[] = {
      {system_clock::time_point{}, 0},
      {system_clock::time_point{} + 1500ms + std::chrono::microseconds(999), 1500},
      {system_clock::time_point{} - 1ms, 0},
      {system_clock::time_point{} - std::chrono::hours(24 * 365), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(millis_since_epoch(c.at), c.ms);

  EXPECT_EQ(format_line(0, "[x] before 1970"), "0 [x] before 1970");
  EXPECT_EQ(format_line(1700000000123, "[a] one\ntwo \\n"), "1700000000123 [a] one\ntwo \\n");
  EXPECT_EQ(format_line(7, ""), "7 ");
}

TEST(DiagLog, WritesNoFileUntilArmedThenAppendsOneLinePerCall) {
  TempFolder dir;
  Capture capture(Capture::Echo::kOff);
  DiagLog log;
  log.write("[test] before");
  EXPECT_TRUE(std::filesystem::is_empty(dir / ""));

  std::string path = dir / "logs/deep/kavo.log";
  log.set_log_path(path);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "logs/deep"));
  EXPECT_FALSE(std::filesystem::exists(path));

  log.write("[test] first");
  log.set_log_path(dir / "other.log");  // ignored: the first path stays
  log.write("[test] second\ncontinued");
  EXPECT_FALSE(std::filesystem::exists(dir / "other.log"));
  EXPECT_TRUE(
      std::regex_match(slurp(path), std::regex("[1-9][0-9]* \\[test\\] first\n"
                                               "[1-9][0-9]* \\[test\\] second\ncontinued\n")))
      << slurp(path);

  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);

  EXPECT_EQ(capture.diag_lines(), (std::vector<std::string>{"[test] before", "[test] first",
                                                            "[test] second\ncontinued"}));
}

TEST(DiagLog, AFileThatCannotBeOpenedLosesOnlyThatLine) {
  TempFolder dir;
  Capture capture(Capture::Echo::kOff);
  DiagLog log;
  std::string path = dir / "kavo.log";
  log.set_log_path(path);
  std::filesystem::create_directory(path);  // a folder where the file should be
  log.write("[test] lost");
  std::filesystem::remove(path);
  log.write("[test] kept");
  EXPECT_TRUE(std::regex_match(slurp(path), std::regex("[0-9]+ \\[test\\] kept\n")));
  // A log file deleted while the program runs is recreated by the next line.
  std::filesystem::remove(path);
  log.write("[test] again");
  EXPECT_TRUE(std::regex_match(slurp(path), std::regex("[0-9]+ \\[test\\] again\n")));
}

TEST(DiagLog, LinesOfConcurrentWritersNeverMix) {
  TempFolder dir;
  Capture capture(Capture::Echo::kOff);
  DiagLog log;
  std::string path = dir / "kavo.log";
  log.set_log_path(path);
  constexpr int kThreads = 4, kLines = 200;
  const std::string payload(300, 'x');
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t)
      writers.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) log.write(fmt::format("[t{}] {} {}", t, i, payload));
      });
  }
  std::string text = slurp(path);
  std::regex line("[0-9]+ \\[t([0-9])\\] ([0-9]+) x{300}");
  std::vector<int> next(kThreads, 0);
  std::size_t start = 0, count = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    std::smatch m;
    std::string one = text.substr(start, end - start);
    ASSERT_TRUE(std::regex_match(one, m, line)) << one;
    int t = std::stoi(m[1]);
    EXPECT_EQ(std::stoi(m[2]), next[t]++);  // each thread's lines in its order
    start = end + 1;
    ++count;
  }
  EXPECT_EQ(count, std::size_t{kThreads * kLines});
}

// "<ms> [rot] <n> <payload>" lines of one file, as the numbers they carry;
// a line of another shape fails the test.
std::vector<int> numbered_lines(const std::string& text, std::size_t payload) {
  std::vector<int> numbers;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "a cut line at the end";
    if (end == std::string::npos) break;
    const std::string_view line(text.data() + start, end - start);
    const std::size_t space = line.find(' ');
    const std::size_t tag = line.find(" [rot] ");
    const std::size_t number_end = line.find(' ', tag + 7);
    EXPECT_TRUE(space > 0 && space == tag && number_end != std::string_view::npos &&
                line.substr(number_end + 1) == std::string(payload, 'x'))
        << line.substr(0, 80);
    if (number_end == std::string_view::npos) break;
    numbers.push_back(std::stoi(std::string(line.substr(tag + 7, number_end - tag - 7))));
    start = end + 1;
  }
  return numbers;
}

TEST(DiagLog, PastItsBoundTheFileBecomesDotOneAndANewOneStarts) {
  struct Case {
    std::uint64_t bound;
    std::size_t payload;
    int lines;
  };
  const Case cases[] = {
      {1000, 90, 25},                          // rotated several times
      {DiagLog::kRotateBytes, 64 << 10, 272},  // the real bound, passed once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bound);
    TempFolder dir;
    Capture capture(Capture::Echo::kOff);
    DiagLog log(c.bound);
    const std::string path = dir / "kavo.log";
    log.set_log_path(path);
    std::ofstream(path + ".1") << "stale\n";
    const std::string payload(c.payload, 'x');
    for (int i = 0; i < c.lines; ++i) log.write(fmt::format("[rot] {} {}", i, payload));

    const std::string older = slurp(path + ".1"), newer = slurp(path);
    EXPECT_LE(older.size(), c.bound);
    EXPECT_LE(newer.size(), c.bound);
    std::vector<int> seen = numbered_lines(older, c.payload);
    const std::vector<int> rest = numbered_lines(newer, c.payload);
    ASSERT_FALSE(seen.empty());
    ASSERT_FALSE(rest.empty());
    // The previous file was full: one more line would have passed the bound.
    EXPECT_GT(older.size() + newer.size() / rest.size(), c.bound);
    // The newest lines, in order, none lost at the switch.
    seen.insert(seen.end(), rest.begin(), rest.end());
    for (std::size_t i = 0; i < seen.size(); ++i)
      EXPECT_EQ(seen[i], c.lines - static_cast<int>(seen.size() - i));
  }
}

// Both sinks reach the real standard error: a diag line with its time
// prefix, a bare line without.
TEST(DiagStderr, BothSinksWriteWholeLinesToStandardError) {
  TempFolder dir;
  std::string path = dir / "stderr.txt";
  int saved = ::dup(2);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  std::fflush(stderr);
  ::dup2(fd, 2);
  ::close(fd);
  diag("[test] a\nb");
  print_stderr("[bare] c");
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  EXPECT_TRUE(
      std::regex_match(slurp(path), std::regex("[1-9][0-9]* \\[test\\] a\nb\n\\[bare\\] c\n")))
      << slurp(path);
}

TEST(DiagCapture, KeepsEachSinkApartAndWaitsForLinesOfOtherThreads) {
  Capture capture(Capture::Echo::kOff);
  diag("[one] d1");
  print_stderr("[one] s1");
  diag("[one] d2");
  EXPECT_EQ(capture.diag_lines(), (std::vector<std::string>{"[one] d1", "[one] d2"}));
  EXPECT_EQ(capture.stderr_lines(), (std::vector<std::string>{"[one] s1"}));

  EXPECT_TRUE(capture.wait_for(Sink::kDiag, "[one] d1", 0ms));  // already written
  EXPECT_FALSE(capture.wait_for(Sink::kStderr, "[one] d1", 0ms));
  std::jthread later([] {
    std::this_thread::sleep_for(20ms);
    print_stderr("[two] late");
  });
  EXPECT_TRUE(capture.wait_for(Sink::kStderr, "[two] late", 10s));

  capture.clear();
  EXPECT_TRUE(capture.diag_lines().empty());
  EXPECT_TRUE(capture.stderr_lines().empty());
}

}  // namespace
}  // namespace kavo::diag
