#include "infrastructure/inspector/claude.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>

#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/inspector/claude_paths.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::infrastructure {
namespace {

using domain::ContextInjection;

TEST(ClaudePaths, ProjectDir) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"/home/dev/", "/srv/app/.kavoi/run/agent_1",
       "/home/dev/.claude/projects/-srv-app--kavoi-run-agent-1"},
      {"/home/u", "/home/u/my project/\u00e9", "/home/u/.claude/projects/-home-u-my-project--"},
      {"/home/u//", "/a", "/home/u/.claude/projects/-a"},
      {"C:\\Users\\u\\", "C:\\w", "C:\\Users\\u/.claude/projects/C--w"},
      {"", "/a/b", "/.claude/projects/-a-b"},
      // Two UTF-16 units, two "-".
      {"/h", "\U0001F600x", "/h/.claude/projects/--x"},
      {"/h", "/\u00e9\U0001F600\u4e2d", "/h/.claude/projects/-----"},
      // Cut at 200 and told apart by the CLI's hash (as the pinned CLI
      // named this very path).
      {"/h", "/dev/shm/cc104/" + std::string(120, 'a') + "/" + std::string(120, 'b'),
       "/h/.claude/projects/-dev-shm-cc104-" + std::string(120, 'a') + "-" + std::string(64, 'b') +
           "-bcr0id"},
      {"/h", "/" + std::string(199, 'a'), "/h/.claude/projects/-" + std::string(199, 'a')},
      {"/h", "/" + std::string(200, 'a'),
       "/h/.claude/projects/-" + std::string(199, 'a') + "-" + "b6ymvl"},
  };
  for (const auto& [home, working, dir] : cases)
    EXPECT_EQ(claude_project_dir(home, working), dir) << working;
}

// The CLI names the folder it runs in by its real path.
TEST(ClaudePaths, ProjectDirOfAFolderReachedThroughALink) {
  testing::TempDir root;
  ASSERT_EQ(::mkdir((root.path() + "/real").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("real", (root.path() + "/link").c_str()), 0);
  const std::string real = std::filesystem::canonical(root.path() + "/real").string();
  EXPECT_EQ(claude_project_dir("/h", root.path() + "/link"), claude_project_dir("/h", real));
  EXPECT_EQ(claude_project_dir("/h", root.path() + "/link/"), claude_project_dir("/h", real));
  EXPECT_EQ(claude_working_path(root.path() + "/missing"), root.path() + "/missing");
}

TEST(ClaudePaths, SupportsClaude) {
  const std::pair<ContextInjection, bool> cases[] = {
      {{ContextInjection::ConventionFile{"CLAUDE.md"}}, true},
      {{ContextInjection::ConventionFile{"sub\\claude.MD"}}, true},
      {{ContextInjection::ConventionFile{"docs/Claude.MD"}}, true},
      {{ContextInjection::ConventionFile{"CLAUDE.md.bak"}}, false},
      {{ContextInjection::ConventionFile{"AGENTS.md"}}, false},
      {{ContextInjection::ConventionFile{"CLAUDE.md/"}}, false},
      {{ContextInjection::ConventionFile{"XCLAUDE.md"}}, false},
      {{ContextInjection::Flag{"--context CLAUDE.md"}}, false},
      {{ContextInjection::Stdin{}}, false},
      {{ContextInjection::Env{"CLAUDE.md"}}, false},
  };
  for (const auto& [injection, supported] : cases) EXPECT_EQ(supports_claude(injection), supported);
}

TEST(ClaudePaths, HomeFromTheEnvironment) {
  const char* saved = std::getenv("HOME");
  const std::string home = saved ? saved : "";
  struct Case {
    const char* home;
    const char* profile;
    std::string found;
  };
  const Case cases[] = {{"/home/a", "C:\\Users\\b", "/home/a"},
                        {nullptr, "C:\\Users\\b", "C:\\Users\\b"},
                        {nullptr, nullptr, ""}};
  for (const Case& c : cases) {
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    c.profile ? ::setenv("USERPROFILE", c.profile, 1) : ::unsetenv("USERPROFILE");
    EXPECT_EQ(claude_home_from_env(), c.found);
  }
  ::unsetenv("USERPROFILE");
  saved ? ::setenv("HOME", home.c_str(), 1) : ::unsetenv("HOME");
}

// Transcript lines in, last topic and tokens out.
TEST(TranscriptDetails, Table) {
  const std::string a200(200, 'a');
  // Byte 120 falls inside the "é" that starts at byte 119.
  const std::string cut = std::string(119, 'b') + "\u00e9" + "tail";
  struct Case {
    std::string name;
    std::string transcript;
    std::optional<std::string> topic;
    std::optional<std::uint64_t> tokens;
  };
  const Case cases[] = {
      {"empty", "", std::nullopt, std::nullopt},
      {"a user line with plain text", R"({"role":"user","content":"  fix the build  "})",
       "fix the build", std::nullopt},
      {"the role and content of the message",
       R"({"type":"user","message":{"role":"user","content":[{"type":"text","text":"a"},{"type":"image"},{"text":"b"}]}})",
       "a b", std::nullopt},
      {"the line's own role wins",
       R"({"role":"assistant","message":{"role":"user","content":"no"}})", std::nullopt,
       std::nullopt},
      {"a later user line replaces the topic",
       "{\"role\":\"user\",\"content\":\"one\"}\r\n\n   \n{\"role\":\"user\",\"content\":\"two\"}",
       "two", std::nullopt},
      {"a tool result without text keeps the topic",
       "{\"role\":\"user\",\"content\":\"kept\"}\n"
       R"({"role":"user","content":[{"type":"tool_result","content":"x"}]})",
       "kept", std::nullopt},
      {"a blank user text keeps the topic",
       "{\"role\":\"user\",\"content\":\"kept\"}\n{\"role\":\"user\",\"content\":\" \\t \"}",
       "kept", std::nullopt},
      {"long text is cut at 120 bytes", R"({"role":"user","content":")" + a200 + "\"}",
       std::string(120, 'a') + "\u2026", std::nullopt},
      {"the cut never splits a character", R"({"role":"user","content":")" + cut + "\"}",
       std::string(119, 'b') + "\u2026", std::nullopt},
      {"usage adds up",
       R"({"usage":{"input_tokens":10,"output_tokens":5}})"
       "\n"
       R"({"message":{"usage":{"input_tokens":1}}})",
       std::nullopt, 16},
      {"zero usage and no usage leave the count absent",
       "{\"usage\":{\"input_tokens\":0}}\n{\"role\":\"x\"}\n{\"usage\":null}", std::nullopt,
       std::nullopt},
      {"the count saturates",
       R"({"usage":{"input_tokens":18446744073709551615,"output_tokens":1}})"
       "\n"
       R"({"usage":{"input_tokens":3}})",
       std::nullopt, 18446744073709551615u},
      {"unreadable lines are skipped whole, usage included",
       "not json\n"
       R"({"role":"user","content":"dup","role":"user","usage":{"input_tokens":7}})"
       "\n"
       R"({"role":"user","content":42,"usage":{"input_tokens":7}})"
       "\n"
       R"({"role":"user","usage":{"input_tokens":-1}})"
       "\n"
       R"({"role":"user","content":"good"})"
       "\n{\"role\":\"user\",\"content\":\"trailing\"} x",
       "good", std::nullopt},
      {"null counts as absent",
       R"({"role":null,"message":{"role":"user","content":null},"content":null,"usage":null})",
       std::nullopt, std::nullopt},
      {"invalid UTF-8 is replaced", "{\"role\":\"user\",\"content\":\"a\xff\"}", "a\uFFFD",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(transcript_details(c.transcript), (domain::ConversationDetails{c.topic, c.tokens}));
  }
}

TEST(TranscriptDetails, CountMarkerLines) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {R"({"type":"system","subtype":"turn_duration"})", 1},
      {"turn_duration turn_duration\nturn_duration\r\n\nx\n", 2},
      {"a\xffturn_duration\xfe\nturn_durationturn_duration", 2},
      {"turn_\nduration", 0},
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(count_marker_lines(text), count) << text;

  // Texts of every length and shape, against the rule read literally.
  const std::string_view pieces[] = {
      "turn_duration", "turn_duratio",         "_d", "_", "d", "\n", "x", "\xc3\xa9",
      "\r\n",          "aaaaaaaaaaaaaaaaaaaaa"};
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int parts = static_cast<int>(rng() % 40);
    for (int i = 0; i < parts; ++i) text += pieces[rng() % std::size(pieces)];
    std::size_t expected = 0;
    for (std::size_t start = 0; start <= text.size();) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (text.substr(start, end - start).find("turn_duration") != std::string::npos) ++expected;
      start = end + 1;
    }
    ASSERT_EQ(count_marker_lines(text), expected) << text;
    // The same text given in pieces cut anywhere, inside a line or the
    // marker itself, counts the same.
    MarkerLineScan scan;
    std::size_t scanned = 0;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t len = std::min<std::size_t>(text.size() - at, 1 + rng() % 20);
      scanned += scan.feed(std::string_view(text).substr(at, len));
      at += len;
    }
    ASSERT_EQ(scanned, expected) << text;
  }
}

// A HOME with Claude Code's folder of one working folder.
struct TranscriptTree {
  testing::TempDir home;
  std::string working = "/srv/app/.kavoi/run/agent";
  std::string dir = claude_project_dir(home.path(), working);
  std::shared_ptr<LocalFileSystem> fs = std::make_shared<LocalFileSystem>();
};

TEST(ClaudeTranscriptInspector, ReadsTheSessionTranscript) {
  TranscriptTree tree;
  testing::spit(tree.dir + "/s1.jsonl",
                "{\"role\":\"user\",\"content\":\"hello\"}\n"
                "{\"message\":{\"role\":\"assistant\",\"usage\":{\"input_tokens\":3,"
                "\"output_tokens\":4}}}\n");
  testing::spit(tree.home / "outside.jsonl", "{\"role\":\"user\",\"content\":\"secret\"}\n");
  std::filesystem::create_directories(tree.dir + "/folder.jsonl");
  ASSERT_EQ(::symlink((tree.home / "outside.jsonl").c_str(), (tree.dir + "/out.jsonl").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", (tree.dir + "/zero.jsonl").c_str()), 0);
  ASSERT_EQ(::mkfifo((tree.dir + "/fifo.jsonl").c_str(), 0600), 0);
  testing::spit(tree.dir + "/huge.jsonl", "");
  std::filesystem::resize_file(tree.dir + "/huge.jsonl", kTranscriptMaxBytes + 1);
  ClaudeTranscriptInspector inspector(tree.home.path(), tree.fs);

  auto details = inspector.details(tree.working, "s1");
  ASSERT_TRUE(details) << details.error();
  EXPECT_EQ(*details, (domain::ConversationDetails{"hello", 7}));

  const std::pair<std::string, std::string> refused[] = {
      {"missing", "path not found: " + tree.dir + "/missing.jsonl"},
      // An id is a file name: one holding a separator is never read.
      {"../../../outside", "path not found: " + tree.dir + "/../../../outside.jsonl"},
      {"..\\x", "path not found: " + tree.dir + "/..\\x.jsonl"},
      {"folder", tree.dir + "/folder.jsonl is a folder, not a regular file"},
      // What the agent may plant there: refused at once, never waited on,
      // never followed.
      {"out", tree.dir + "/out.jsonl is a link, and no link is followed in Claude Code's "
                         "transcripts"},
      {"zero", tree.dir + "/zero.jsonl is a link, and no link is followed in Claude Code's "
                          "transcripts"},
      {"fifo", tree.dir + "/fifo.jsonl is a FIFO, not a regular file"},
      {"huge", fmt::format("{}/huge.jsonl is larger than {} bytes, the most read here", tree.dir,
                           kTranscriptMaxBytes)},
  };
  for (const auto& [session, error] : refused) {
    auto got = inspector.details(tree.working, session);
    ASSERT_FALSE(got) << session;
    EXPECT_EQ(got.error(), error);
  }
}

// Bytes this process read from files so far (read and pread alike).
std::uint64_t bytes_read() {
  const std::string io = testing::slurp("/proc/self/io");
  const auto at = io.find("rchar: ");
  return std::stoull(io.substr(at + 7));
}

void append(const std::string& path, std::string_view text) {
  std::FILE* f = std::fopen(path.c_str(), "ab");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// Each poll reads what the transcripts gained and no more: nothing of an
// unchanged folder, the appended bytes of a grown transcript (a marker
// cut by a poll counted once), a transcript that shrank or was replaced
// whole again.
TEST(TurnEndCounter, ReadsWhatEachTranscriptGained) {
  TranscriptTree tree;
  const std::string a = tree.dir + "/a.jsonl";
  const std::string b = tree.dir + "/b.jsonl";
  testing::spit(a, std::string(1 << 20, 'x') + "\n{\"subtype\":\"turn_duration\"}\n");
  testing::spit(b, "turn_duration\n");
  TurnEndCounter counter(*tree.fs, tree.dir);
  EXPECT_EQ(counter.poll().total, 2u);

  const std::uint64_t before = bytes_read();
  EXPECT_EQ(counter.poll().total, 2u);
  EXPECT_LT(bytes_read() - before, 1024u) << "an unchanged folder is only looked at";

  struct Step {
    const char* name;
    std::function<void()> change;
    std::size_t total;
    // The most the poll may read of the transcripts.
    std::uint64_t at_most;
  };
  const Step steps[] = {
      {"half a marker", [&] { append(a, "{\"subtype\":\"turn_dur"); }, 2, 1024},
      {"its other half", [&] { append(a, "ation\"} turn_duration\n"); }, 3, 1024},
      {"a line without one", [&] { append(a, "x\n"); }, 3, 1024},
      {"a second file grows", [&] { append(b, "turn_duration\nturn_duration"); }, 5, 1024},
      {"the rest of its line", [&] { append(b, " turn_duration\n"); }, 5, 1024},
      {"shrunk", [&] { testing::spit(b, "turn_duration\n"); }, 3, 1024},
      {"replaced, same size",
       [&] {
         testing::spit(tree.dir + "/new", "xxxxxxxxxxxxx\n");
         std::filesystem::rename(tree.dir + "/new", b);
       },
       2, 1024},
      {"removed", [&] { std::filesystem::remove(b); }, 2, 1024},
  };
  for (const Step& step : steps) {
    step.change();
    const std::uint64_t start = bytes_read();
    EXPECT_EQ(counter.poll().total, step.total) << step.name;
    EXPECT_LT(bytes_read() - start, step.at_most) << step.name;
  }
}

// A poll reads at most its bound, the smallest changes first: a
// transcript of any size is counted over several polls, its backlog told
// apart, and a turn appended elsewhere meanwhile is counted at once.
TEST(TurnEndCounter, APollReadsAtMostItsBound) {
  TranscriptTree tree;
  std::string big;
  for (int i = 0; i < 100; ++i) big += fmt::format("line {} turn_duration\n", i);
  testing::spit(tree.dir + "/big.jsonl", big);
  testing::spit(tree.dir + "/small.jsonl", "turn_duration\n");
  // A sparse 200 GiB transcript: read a bound at a time, never whole.
  testing::spit(tree.dir + "/sparse.jsonl", "turn_duration\n");
  ASSERT_EQ(::truncate((tree.dir + "/sparse.jsonl").c_str(), off_t{200} << 30), 0);
  const std::size_t bound = big.size() / 4;
  for (const bool notified : {true, false}) {
    TurnEndCounter counter(*tree.fs, tree.dir, bound, notified);
    const TurnCount first = counter.poll();
    EXPECT_EQ(first.fresh, 0u) << "all there before the first poll";
    EXPECT_GT(first.total, 1u) << "the small transcript read whole, the big one in part";
    EXPECT_LT(first.total, 1u + 100u);
    std::size_t total = first.total;
    for (int poll = 0; poll < 10; ++poll) {
      append(tree.dir + "/small.jsonl", "turn_duration\n");
      const TurnCount now = counter.poll();
      EXPECT_EQ(now.fresh, 1u) << "poll " << poll << ", notified " << notified;
      EXPECT_GT(now.total, total) << "poll " << poll;
      total = now.total;
    }
    EXPECT_EQ(total, 100u + 1u + testing::slurp(tree.dir + "/small.jsonl").size() / 14)
        << "big's, sparse's first line, small's";
  }
}

// Each turn end is counted once, however the transcript changed: grown
// past one poll's bound before its turn ended, rewritten in place (same
// file, longer than before), replaced or shrunk, read over several polls.
TEST(TurnEndCounter, CountsEachTurnEndOnce) {
  constexpr std::size_t kBound = 256;
  const std::string filler = std::string(99, 'x') + "\n";
  auto fillers = [&](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += filler;
    return out;
  };
  // In place: the same file opened for writing, emptied first or not.
  auto overwrite = [](const std::string& path, const std::string& text, bool truncate) {
    const int fd = ::open(path.c_str(), O_WRONLY | (truncate ? O_TRUNC : 0));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    ::close(fd);
  };
  struct Case {
    const char* name;
    std::string before;
    std::function<void(const std::string&)> change;
    // New turn ends over the polls after the change, and the count then.
    std::size_t fresh, total;
  };
  const Case cases[] = {
      {"a backlog past the bound, then a turn end", "turn_duration\n",
       [&](const std::string& t) { append(t, fillers(8) + "turn_duration\n"); }, 1, 2},
      {"a backlog past the bound of turn ends", "turn_duration\n",
       [&](const std::string& t) { append(t, fillers(4) + "turn_duration\n" + fillers(4) +
                                              "turn_duration\n"); },
       2, 3},
      {"rewritten in place, longer", "turn_duration\n",
       [&](const std::string& t) { overwrite(t, "{\"x\":1}\n{\"subtype\":\"turn_duration\"}\n", false); },
       0, 1},
      {"rewritten in place, emptied first, longer", "a\nturn_duration\n",
       [&](const std::string& t) { overwrite(t, "{\"x\":1}\n{\"subtype\":\"turn_duration\"}\n", true); },
       0, 1},
      {"rewritten in place, longer, and a turn ended", "turn_duration\n",
       [&](const std::string& t) {
         overwrite(t, "{\"x\":1}\nturn_duration\nturn_duration\n", true);
       },
       1, 2},
      {"rewritten in place past the bound, its end alike", fillers(3) + "turn_duration\n",
       [&](const std::string& t) {
         overwrite(t, "y" + fillers(6).substr(1) + "turn_duration\n", true);
       },
       0, 1},
      {"replaced by a longer one", "turn_duration\n",
       [&](const std::string& t) {
         testing::spit(t + ".new", "{}\nturn_duration\n");
         std::filesystem::rename(t + ".new", t);
       },
       0, 1},
      {"emptied", "turn_duration\nturn_duration\n",
       [&](const std::string& t) { overwrite(t, "", true); }, 0, 0},
      {"shrunk to fewer, then a turn ended", "turn_duration\nturn_duration\n",
       [&](const std::string& t) { overwrite(t, "t\nturn_duration\n", true); }, 0, 1},
  };
  for (const bool notified : {true, false}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.name) + (notified ? ", notified" : ", polled");
      TranscriptTree tree;
      const std::string t = tree.dir + "/s.jsonl";
      testing::spit(t, c.before);
      TurnEndCounter counter(*tree.fs, tree.dir, kBound, notified);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(counter.poll().fresh, 0u) << what;
      c.change(t);
      std::size_t fresh = 0;
      TurnCount now;
      for (int i = 0; i < 20; ++i) {
        now = counter.poll();
        fresh += now.fresh;
      }
      EXPECT_EQ(fresh, c.fresh) << what;
      EXPECT_EQ(now.total, c.total) << what;
      // And a turn ended after it, at once.
      append(t, "turn_duration\n");
      now = counter.poll();
      EXPECT_EQ(now.fresh, 1u) << what;
      EXPECT_EQ(now.total, c.total + 1) << what;
    }
  }
}

// The kernel's word on what changed is taken while it can be: a folder
// that appears after the first poll, is removed and made again, or is
// moved away for another, is counted as it then is.
TEST(TurnEndCounter, FollowsTheFolderThroughItsChanges) {
  TranscriptTree tree;
  TurnEndCounter counter(*tree.fs, tree.dir);
  EXPECT_EQ(counter.poll().total, 0u);  // no folder yet
  testing::spit(tree.dir + "/a.jsonl", "turn_duration\n");
  TurnCount now = counter.poll();
  EXPECT_EQ(now.total, 1u);
  EXPECT_EQ(now.fresh, 1u) << "a transcript begun after the first poll";
  append(tree.dir + "/a.jsonl", "turn_duration\n");
  EXPECT_EQ(counter.poll().total, 2u);

  std::filesystem::remove_all(tree.dir);
  EXPECT_EQ(counter.poll().total, 0u);
  testing::spit(tree.dir + "/b.jsonl", "turn_duration\nturn_duration\nturn_duration\n");
  now = counter.poll();
  EXPECT_EQ(now.total, 3u);
  EXPECT_EQ(now.fresh, 3u);
  append(tree.dir + "/b.jsonl", "turn_duration\n");
  EXPECT_EQ(counter.poll().total, 4u);

  const std::string other = tree.home / "other";
  testing::spit(other + "/c.jsonl", "turn_duration\n");
  std::filesystem::rename(tree.dir, tree.home / "moved");
  std::filesystem::rename(other, tree.dir);
  EXPECT_EQ(counter.poll().total, 1u);
  append(tree.home / "moved/b.jsonl", "turn_duration\n");
  append(tree.dir + "/c.jsonl", "turn_duration\n");
  now = counter.poll();
  EXPECT_EQ(now.total, 2u) << "the folder moved away is no longer read";
  EXPECT_EQ(now.fresh, 1u);
}

TEST(CountTurnEnds, CountsEveryTranscriptOfTheFolder) {
  TranscriptTree tree;
  EXPECT_EQ(count_turn_ends(*tree.fs, tree.dir), 0u);  // no folder yet
  testing::spit(tree.dir + "/a.jsonl", "turn_duration\nx\nturn_duration\n");
  testing::spit(tree.dir + "/b.jsonl", "{\"subtype\":\"turn_duration\"}");
  testing::spit(tree.dir + "/notes.JSONL", "turn_duration\n");
  testing::spit(tree.dir + "/c.jsonl.bak", "turn_duration\n");
  testing::spit(tree.dir + "/sub.jsonl/inner.jsonl", "turn_duration\n");
  EXPECT_EQ(count_turn_ends(*tree.fs, tree.dir), 3u);
}

}  // namespace
}  // namespace kavo::infrastructure
