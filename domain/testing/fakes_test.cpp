#include "domain/testing/fake_clock.hpp"
#include "domain/testing/memory_file_system.hpp"
#include "domain/testing/sequential_id_generator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "domain/testing/broadcast.hpp"
#include "domain/testing/event_bus.hpp"

namespace kavo::domain::testing {
namespace {

TEST(FakeClock, ReadsZeroBeforeTheEpoch) {
  FakeClock clock(1'000);
  EXPECT_EQ(clock.now_millis(), 1'000);
  clock.advance(-1'500);
  EXPECT_EQ(clock.now_millis(), 0);
  clock.set(42);
  EXPECT_EQ(clock.now_millis(), 42);
}

TEST(SequentialIdGenerator, AnswersDistinctVersion4IdsInOrder) {
  SequentialIdGenerator ids;
  const Uuid first = ids.new_uuid();
  const Uuid second = ids.new_uuid();
  EXPECT_EQ(first, SequentialIdGenerator::nth(1));
  EXPECT_EQ(second, SequentialIdGenerator::nth(2));
  EXPECT_NE(first, second);
  EXPECT_EQ(second.to_string(), "00000000-0000-4000-8000-000000000002");
  EXPECT_TRUE(Uuid::parse(first.to_string()));
}

// A tree with a file, a folder with a file, a link to the folder, a link
// to nothing and a file that is not UTF-8.
class MemoryFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs.create_dir_all("/p/docs"));
    ASSERT_TRUE(fs.write("/p/a.txt", "alpha"));
    ASSERT_TRUE(fs.write("/p/docs/b.md", "# b"));
    ASSERT_TRUE(fs.write("/p/latin1", "caf\xE9"));
    ASSERT_TRUE(fs.symlink("/p/docs", "/p/to-docs"));
    ASSERT_TRUE(fs.symlink("missing", "/p/dangling"));
  }
  MemoryFileSystem fs;
};

std::string outcome(const auto& result) {
  if (!result) return "error: " + result.error().message();
  return "ok";
}

TEST_F(MemoryFileSystemTest, ErrorsNameThePathAsGiven) {
  fs.deny("/p/secret");
  struct Case {
    std::string what;
    std::function<std::string()> run;
    std::string expected;
  };
  const Case cases[] = {
      {"read missing", [&] { return outcome(fs.read("/p/none")); },
       "error: path not found: /p/none"},
      {"read under missing", [&] { return outcome(fs.read("/q/x")); },
       "error: path not found: /q/x"},
      {"read folder", [&] { return outcome(fs.read("/p/docs")); },
       "error: filesystem io failed: /p/docs: Is a directory"},
      {"read not UTF-8", [&] { return outcome(fs.read("/p/latin1")); },
       "error: filesystem io failed: /p/latin1: stream did not contain valid UTF-8"},
      {"read below a file", [&] { return outcome(fs.read("/p/a.txt/x")); },
       "error: filesystem io failed: /p/a.txt/x: Not a directory"},
      {"read denied", [&] { return outcome(fs.read("/p/secret/k")); },
       "error: permission denied: /p/secret/k"},
      {"write without parent", [&] { return outcome(fs.write("/p/new/c.txt", "c")); },
       "error: path not found: /p/new/c.txt"},
      {"write over folder", [&] { return outcome(fs.write("/p/docs", "c")); },
       "error: filesystem io failed: /p/docs: Is a directory"},
      {"write denied", [&] { return outcome(fs.write("/p/secret", "c")); },
       "error: permission denied: /p/secret"},
      {"remove missing", [&] { return outcome(fs.remove_file("/p/none")); },
       "error: path not found: /p/none"},
      {"remove folder", [&] { return outcome(fs.remove_file("/p/docs")); },
       "error: filesystem io failed: /p/docs: Is a directory"},
      {"list missing", [&] { return outcome(fs.list("/p/none")); },
       "error: path not found: /p/none"},
      {"list file", [&] { return outcome(fs.list("/p/a.txt")); },
       "error: filesystem io failed: /p/a.txt: Not a directory"},
      {"mkdir over file", [&] { return outcome(fs.create_dir_all("/p/a.txt/sub")); },
       "error: filesystem io failed: /p/a.txt/sub: File exists"},
      {"mkdir existing", [&] { return outcome(fs.create_dir_all("/p/docs")); }, "ok"},
      {"link over file", [&] { return outcome(fs.symlink("/x", "/p/a.txt")); },
       "error: filesystem io failed: /p/a.txt: File exists"},
      {"link without parent", [&] { return outcome(fs.symlink("/x", "/q/l")); },
       "error: path not found: /q/l"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.what;
}

TEST_F(MemoryFileSystemTest, LinksAreFollowedExceptByListingAndRemoval) {
  EXPECT_EQ(fs.read("/p/to-docs/b.md").value(), "# b");
  EXPECT_EQ(fs.exists("/p/to-docs/b.md").value(), true);
  EXPECT_EQ(fs.exists("/p/dangling").value(), false);
  EXPECT_EQ(fs.list("/p/to-docs").value(), (std::vector<DirEntry>{{"b.md", false}}));

  auto entries = fs.list("/p").value();
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  const std::vector<DirEntry> expected = {
      {"a.txt", false}, {"dangling", false}, {"docs", true}, {"latin1", false}, {"to-docs", false}};
  EXPECT_EQ(entries, expected);

  // Removing the link leaves the folder it pointed at.
  ASSERT_TRUE(fs.remove_file("/p/to-docs"));
  EXPECT_EQ(fs.exists("/p/to-docs").value(), false);
  EXPECT_EQ(fs.exists("/p/docs/b.md").value(), true);

  ASSERT_TRUE(fs.symlink("/p/loop", "/p/loop"));
  EXPECT_EQ(outcome(fs.read("/p/loop")),
            "error: filesystem io failed: /p/loop: Too many levels of symbolic links");
}

TEST_F(MemoryFileSystemTest, WriteReplacesTheWholeFile) {
  ASSERT_TRUE(fs.write("/p/a.txt", "b"));
  EXPECT_EQ(fs.read("/p/a.txt").value(), "b");
  ASSERT_TRUE(fs.write("/p/./docs/../c.txt", ""));
  EXPECT_EQ(fs.read("/p/c.txt").value(), "");
  ASSERT_TRUE(fs.remove_file("/p/c.txt"));
  EXPECT_EQ(outcome(fs.remove_file("/p/c.txt")), "error: path not found: /p/c.txt");
}

TEST_F(MemoryFileSystemTest, PrivateWritesAreMarkedUntilAPlainWrite) {
  ASSERT_TRUE(fs.write_private("/p/to-docs/key.json", "k"));
  EXPECT_EQ(fs.read("/p/docs/key.json").value(), "k");
  EXPECT_TRUE(fs.is_private("/p/docs/key.json"));
  ASSERT_TRUE(fs.write("/p/docs/key.json", "plain"));
  EXPECT_FALSE(fs.is_private("/p/docs/key.json"));
  EXPECT_EQ(outcome(fs.write_private("/p/none/k", "k")), "error: path not found: /p/none/k");
  EXPECT_FALSE(fs.is_private("/p/none/k"));
}

TEST(Broadcast, EachSubscriptionSeesWhatIsPublishedAfterIt) {
  Broadcast<int> bus(8);
  bus.publish(1);  // nobody listens: dropped
  auto early = bus.subscribe();
  bus.publish(2);
  auto late = bus.subscribe();
  bus.publish(3);
  bus.close();
  bus.publish(4);  // closed: dropped

  std::vector<int> seen_early, seen_late;
  while (auto v = early->next()) seen_early.push_back(*v);
  while (auto v = late->next()) seen_late.push_back(*v);
  EXPECT_EQ(seen_early, (std::vector<int>{2, 3}));
  EXPECT_EQ(seen_late, (std::vector<int>{3}));
  EXPECT_EQ(early->next(), std::nullopt);
}

TEST(Broadcast, ALaggingReaderSkipsToTheOldestHeldItem) {
  Broadcast<int> bus(3);
  auto slow = bus.subscribe();
  auto fast = bus.subscribe();
  std::vector<int> seen_fast, seen_slow;
  for (int i = 1; i <= 7; ++i) {
    bus.publish(i);
    seen_fast.push_back(*fast->next());
  }
  bus.close();
  while (auto v = slow->next()) seen_slow.push_back(*v);
  EXPECT_EQ(seen_fast, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(seen_slow, (std::vector<int>{5, 6, 7}));
}

TEST(Broadcast, AReaderOnItsOwnThreadGetsEverythingThenTheEnd) {
  Broadcast<int> bus(1024);
  auto stream = bus.subscribe();
  std::vector<int> seen;
  std::thread reader([&] {
    while (auto v = stream->next()) seen.push_back(*v);
  });
  for (int i = 0; i < 100; ++i) bus.publish(i);
  bus.close();
  reader.join();
  ASSERT_EQ(seen.size(), 100u);
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 99);
}

TEST(FakeEventBus, EverySubscriberGetsItsOwnCopyOfLaterEvents) {
  FakeEventBus bus;
  const ProjectId project = ProjectId::from_uuid(SequentialIdGenerator::nth(1));
  bus.publish(DomainEvent::LayoutChanged{project});  // no subscriber yet: lost
  auto a = bus.subscribe();
  auto b = bus.subscribe();
  bus.publish(DomainEvent::PtyOutput{SessionId{}, {1, 2, 3}});
  bus.close();
  for (auto* stream : {a.get(), b.get()}) {
    auto event = stream->next();
    ASSERT_TRUE(event);
    ASSERT_NE(event->get_if<DomainEvent::PtyOutput>(), nullptr);
    EXPECT_EQ(event->get_if<DomainEvent::PtyOutput>()->bytes, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(stream->next(), std::nullopt);
  }
}

}  // namespace
}  // namespace kavo::domain::testing
