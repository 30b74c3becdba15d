#include "infrastructure/pty.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "domain/testing/process_limit.hpp"
#include "infrastructure/sandbox/landlock.hpp"
#include "infrastructure/testing.hpp"

namespace kavo::infrastructure {
namespace {

using domain::ByteChunk;
using domain::SessionId;
using testing::command;
using testing::testdata;

std::string drain(domain::Stream<ByteChunk>& stream) {
  std::string all;
  while (auto chunk = stream.next()) all.append(chunk->begin(), chunk->end());
  return all;
}

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string as_text(const ByteChunk& b) { return {b.begin(), b.end()}; }

// Output written before a subscription reaches only the scrollback, so the
// scrollback taken after subscribing and the stream together hold all of it
// (bytes written in between may show in both).
void wait_for_text(PtyAdapter& pty, SessionId id, domain::Stream<ByteChunk>& stream,
                   std::string_view text) {
  auto scroll = pty.scrollback(id);
  ASSERT_TRUE(scroll);
  for (std::string seen = as_text(*scroll); seen.find(text) == std::string::npos;) {
    auto chunk = stream.next();
    ASSERT_TRUE(chunk) << "output ended before " << text;
    seen.append(chunk->begin(), chunk->end());
  }
}

// Everything a terminal whose child ends by itself has written.
std::string all_output(PtyAdapter& pty, SessionId id) {
  auto stream = pty.subscribe_output(id);
  auto scroll = pty.scrollback(id);
  if (!stream || !scroll) return "no such terminal";
  return as_text(*scroll) + drain(**stream);
}

TEST(PtyAdapter, OutputGoesToTheNewestSubscriberAndTheLastBytesStay) {
  auto pty = PtyAdapter::create();
  // Waits for a line, then prints more than the scrollback holds.
  auto id = pty->spawn(command("sh", {"-c",
                                      "stty -echo; echo before; read x; "
                                      "head -c 150000 /dev/zero | tr '\\0' a; echo end"}),
                       24, 80);
  ASSERT_TRUE(id);
  auto first = pty->subscribe_output(*id);
  ASSERT_TRUE(first);
  // Written before the second subscription: only the first sees it.
  wait_for_text(*pty, *id, **first, "before");
  auto second = pty->subscribe_output(*id);
  ASSERT_TRUE(second);
  EXPECT_EQ(drain(**first).find("aaaa"), std::string::npos);
  ASSERT_TRUE(pty->write(*id, bytes("go\n")));
  const std::string later = drain(**second);
  EXPECT_EQ(later.find("before"), std::string::npos);
  EXPECT_TRUE(later.ends_with("aaaend\r\n"));

  auto wait = pty->wait(*id);
  ASSERT_TRUE(wait);
  EXPECT_EQ(wait->code, 0);
  const auto again = pty->try_wait(*id);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *wait);
  auto scroll = pty->scrollback(*id);
  ASSERT_TRUE(scroll);
  ASSERT_EQ(scroll->size(), kScrollbackBytes);
  EXPECT_EQ(as_text(*scroll), later.substr(later.size() - kScrollbackBytes));
  // After the output ended: a subscription ends at once; the rest works
  // until kill.
  auto late = pty->subscribe_output(*id);
  ASSERT_TRUE(late);
  EXPECT_EQ((*late)->next(), std::nullopt);
  EXPECT_TRUE(pty->resize(*id, 10, 10));

  auto killed = pty->kill(*id);
  ASSERT_TRUE(killed);
  EXPECT_EQ(*killed, *wait);
  for (auto r : {pty->kill(*id).error(), pty->scrollback(*id).error(), pty->try_wait(*id).error(),
                 pty->write(*id, bytes("x")).error(), pty->resize(*id, 1, 1).error()})
    EXPECT_EQ(r.message(), "pty handle not found");
}

// A resize marks the output history where the terminal's new size begins,
// for both kinds of attachment; the bytes stay as they were.
TEST(PtyAdapter, AnAttachmentGivesTheSizesItsScrollbackWasWrittenAt) {
  auto pty = PtyAdapter::create();
  auto id = pty->spawn(command("sh", {"-c", "stty -echo; echo one; read a; echo two; read b"}), 24,
                       80);
  ASSERT_TRUE(id);
  auto stream = pty->subscribe_output(*id);
  ASSERT_TRUE(stream);
  wait_for_text(*pty, *id, **stream, "one\r\n");
  ASSERT_TRUE(pty->resize(*id, 24, 40));
  ASSERT_TRUE(pty->write(*id, bytes("\n")));
  wait_for_text(*pty, *id, **stream, "two\r\n");
  ASSERT_TRUE(pty->resize(*id, 30, 100));

  const std::vector<domain::TerminalSizeMark> expected = {{0, 24, 80}, {5, 24, 40}, {10, 30, 100}};
  for (const bool paced : {true, false}) {
    auto attached = paced ? pty->attach_output(*id) : pty->attach_unpaced_output(*id);
    ASSERT_TRUE(attached);
    EXPECT_EQ(as_text(attached->scrollback), "one\r\ntwo\r\n");
    EXPECT_EQ(attached->sizes, expected) << (paced ? "paced" : "unpaced");
  }
  ASSERT_TRUE(pty->kill(*id));
}

TEST(PtyAdapter, ABlockedWriteFreezesNothingAndKillEndsIt) {
  auto pty = PtyAdapter::create();
  // Raw input that nothing reads fills the terminal; hang-up is ignored,
  // so kill has to force it.
  auto stuck = pty->spawn(
      command("sh", {"-c", "stty raw -echo; exec " + testdata("ignore_hup.sh")}), 24, 80);
  ASSERT_TRUE(stuck);
  auto ready = pty->subscribe_output(*stuck);
  ASSERT_TRUE(ready);
  wait_for_text(*pty, *stuck, **ready, "ready");
  Result<void, domain::PtyError> written;
  std::atomic<pid_t> writer_tid = 0;
  std::thread writer([&] {
    writer_tid = ::gettid();
    const std::string lots(4 << 20, 'x');
    written = pty->write(*stuck, bytes(lots));
  });
  // Until the writer waits for room in the terminal.
  for (int i = 0; i < 5000; ++i) {
    if (writer_tid != 0 &&
        testing::read_file("/proc/self/task/" + std::to_string(writer_tid) + "/syscall")
            .starts_with(std::to_string(SYS_poll) + " "))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The registry stays usable while the writer is stuck.
  auto other = pty->spawn(command("sh", {"-c", "echo other"}), 24, 80);
  ASSERT_TRUE(other);
  auto other_status = pty->wait(*other);
  ASSERT_TRUE(other_status);
  EXPECT_EQ(other_status->code, 0);
  ASSERT_TRUE(pty->kill(*other));
  ASSERT_TRUE(pty->try_wait(*stuck));

  auto killed = pty->kill(*stuck);
  writer.join();
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->code, 1);  // ended by the forced kill
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "pty io failed: Input/output error");
}

// The numbers 1..n as `seq` prints them through a terminal.
std::string numbered_lines(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += std::to_string(i) + "\r\n";
  return out;
}

// True once the child sits in `write` and the terminal's output no longer
// grows: its reader has stopped for the subscriber that is behind. The
// reader stops only after more than the ring holds, so a full ring tells
// a held reader from one a busy machine has not run yet.
bool held_back(PtyAdapter& pty, SessionId id) {
  const auto pid = pty.process_id(id);
  if (!pid) return false;
  const std::string syscall_file = "/proc/" + std::to_string(*pid) + "/syscall";
  const std::string in_write = std::to_string(SYS_write) + " ";
  for (int i = 0; i < 500; ++i) {
    const auto before = pty.scrollback(id);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto after = pty.scrollback(id);
    if (before && after && after->size() == kScrollbackBytes && *before == *after &&
        testing::read_file(syscall_file).starts_with(in_write))
      return true;
  }
  return false;
}

// Whole lines of a scrollback, its first (cut) line left out, must count on
// by one: the ring never holds a torn or repeated chunk.
void expect_consecutive_lines(const std::string& text) {
  std::size_t at = text.find("\r\n");
  ASSERT_NE(at, std::string::npos) << text;
  long expected = -1;
  for (at += 2; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) break;  // the last line may still be partial
    const long number = std::stol(text.substr(at, end - at));
    if (expected >= 0) {
      ASSERT_EQ(number, expected) << "at byte " << at;
    }
    expected = number + 1;
    at = end + 2;
  }
  EXPECT_GT(expected, 0);
}

constexpr int kFloodLines = 300000;  // about 2 MB, far more than any buffer on the way

// `seq` with the child's pid, echoing nothing typed.
domain::SpawnSpec flood() {
  return command("sh", {"-c", "stty -echo; exec seq 1 " + std::to_string(kFloodLines)});
}

TEST(PtyAdapter, ASubscriberThatIsBehindHoldsTheChildBackAndLosesNothing) {
  auto pty = PtyAdapter::create();
  auto id = pty->spawn(flood(), 24, 80);
  ASSERT_TRUE(id);
  auto attached = pty->attach_output(*id);
  ASSERT_TRUE(attached);
  ASSERT_TRUE(held_back(*pty, *id));
  auto running = pty->try_wait(*id);
  ASSERT_TRUE(running);
  EXPECT_EQ(*running, std::nullopt);

  // Nothing else waits for the subscriber meanwhile.
  auto scroll = pty->scrollback(*id);
  ASSERT_TRUE(scroll);
  expect_consecutive_lines(as_text(*scroll));
  EXPECT_TRUE(pty->resize(*id, 30, 100));
  EXPECT_TRUE(pty->write(*id, bytes("typed while held\n")));
  auto other = pty->spawn(command("sh", {"-c", "echo other"}), 24, 80);
  ASSERT_TRUE(other);
  EXPECT_NE(all_output(*pty, *other).find("other"), std::string::npos);

  // Reading on lets the child finish, and every byte arrives once, in order.
  const std::string seen = as_text(attached->scrollback) + drain(*attached->output);
  EXPECT_TRUE(seen == numbered_lines(kFloodLines))
      << seen.size() << " bytes, ending " << seen.substr(seen.size() - std::min<std::size_t>(40, seen.size()));
  auto status = pty->wait(*id);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

TEST(PtyAdapter, NoSubscriberOrOneLetGoOfNeverHoldsTheChild) {
  struct Case {
    const char* name;
    // Acts on the terminal whose subscriber `stream` is behind; answers the
    // stream, or null once dropped.
    std::function<void(PtyAdapter&, SessionId, std::unique_ptr<domain::Stream<ByteChunk>>&)> act;
    // The child ends by itself (else it is killed).
    bool ends_by_itself;
  };
  const Case cases[] = {
      {"the subscription dropped",
       [](PtyAdapter&, SessionId, auto& stream) { stream.reset(); }, true},
      {"a newer subscription that reads",
       [](PtyAdapter& pty, SessionId id, auto& stream) {
         auto newer = pty.subscribe_output(id);
         ASSERT_TRUE(newer);
         // The older one ends after what it was handed.
         drain(*stream);
         EXPECT_TRUE(drain(**newer).ends_with(std::to_string(kFloodLines) + "\r\n"));
       },
       true},
      {"Ctrl-C typed",
       [](PtyAdapter& pty, SessionId id, auto&) { ASSERT_TRUE(pty.write(id, bytes("\x03"))); },
       true},
      {"the terminal killed",
       [](PtyAdapter& pty, SessionId id, auto& stream) {
         ASSERT_TRUE(pty.kill(id));
         drain(*stream);  // ends
       },
       false},
  };
  auto pty = PtyAdapter::create();
  for (const Case& c : cases) {
    auto id = pty->spawn(flood(), 24, 80);
    ASSERT_TRUE(id) << c.name;
    auto stream = pty->subscribe_output(*id);
    ASSERT_TRUE(stream) << c.name;
    ASSERT_TRUE(held_back(*pty, *id)) << c.name;
    const auto pid = pty->process_id(*id);
    ASSERT_TRUE(pid) << c.name;
    c.act(*pty, *id, *stream);
    if (c.ends_by_itself) {
      ASSERT_TRUE(pty->wait(*id)) << c.name;
      ASSERT_TRUE(pty->kill(*id)) << c.name;
    }
    EXPECT_TRUE(testing::process_gone(*pid)) << c.name;
  }

  // With no subscriber at all the reader keeps only the last bytes.
  auto alone = pty->spawn(flood(), 24, 80);
  ASSERT_TRUE(alone);
  auto status = pty->wait(*alone);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  const std::string everything = numbered_lines(kFloodLines);
  auto all_out = pty->subscribe_output(*alone);
  ASSERT_TRUE(all_out);
  drain(**all_out);  // ends once the reader has read everything
  auto scroll = pty->scrollback(*alone);
  ASSERT_TRUE(scroll);
  EXPECT_EQ(as_text(*scroll), everything.substr(everything.size() - kScrollbackBytes));
}

// A remote client's unpaced subscription beside the window's paced one:
// it never holds the child, and once too far behind it loses its stream;
// each kind of subscription ends only an earlier one of its own kind.
TEST(PtyAdapter, AnUnpacedSubscriberNeverHoldsTheChildAndLosesItsStreamWhenBehind) {
  // Well past what an unpaced subscriber may hold unread.
  constexpr int kLines = 1'500'000;  // about 11 MB
  auto pty = PtyAdapter::create();
  auto id = pty->spawn(command("sh", {"-c", "stty -echo; exec seq 1 " + std::to_string(kLines)}), 24, 80);
  ASSERT_TRUE(id);
  auto paced = pty->attach_output(*id);
  auto replaced = pty->attach_unpaced_output(*id);
  ASSERT_TRUE(paced);
  ASSERT_TRUE(replaced);
  auto unpaced = pty->attach_unpaced_output(*id);
  ASSERT_TRUE(unpaced);
  drain(*replaced->output);  // ends: a newer one of its kind took over
  EXPECT_FALSE(replaced->output->fell_behind());

  // Neither reads: the paced one holds the child, the unpaced one still
  // has its stream.
  ASSERT_TRUE(held_back(*pty, *id));
  // The paced one reads on and gets every byte in order; the unpaced one
  // falls behind meanwhile and its stream ends short.
  const std::string seen = as_text(paced->scrollback) + drain(*paced->output);
  EXPECT_TRUE(seen == numbered_lines(kLines)) << seen.size() << " bytes";
  EXPECT_FALSE(paced->output->fell_behind());
  const std::string kept = drain(*unpaced->output);
  EXPECT_TRUE(unpaced->output->fell_behind());
  EXPECT_LE(kept.size(), kUnpacedSubscriberLimit);
  auto status = pty->wait(*id);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);

  // Alone and never read, it lets the child run to its end.
  auto alone = pty->spawn(command("sh", {"-c", "stty -echo; exec seq 1 " + std::to_string(kLines)}), 24, 80);
  ASSERT_TRUE(alone);
  auto unread = pty->attach_unpaced_output(*alone);
  ASSERT_TRUE(unread);
  auto ended = pty->wait(*alone);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->code, 0);
  EXPECT_LE(drain(*unread->output).size(), kUnpacedSubscriberLimit);
  EXPECT_TRUE(unread->output->fell_behind());
}

// Refuses every plan.
class RefusingEnforcer final : public domain::SandboxEnforcer {
 public:
  domain::SandboxKind kind() const override { return domain::SandboxKind::Landlock; }
  Result<domain::SandboxStatus, domain::SandboxError> enforce(const domain::SandboxPlan&) override {
    return std::unexpected(domain::SandboxError::RulesetFailed{"refused"});
  }
};

TEST(PtyAdapter, StartsNothingItCannotStartAsAsked) {
  domain::SandboxPlan restricting;
  restricting.handled = {domain::PathAccess::kWrite};
  auto sandboxed = command("true");
  sandboxed.sandbox = restricting;
  const struct {
    const char* name;
    std::shared_ptr<domain::SandboxEnforcer> enforcer;
    domain::SpawnSpec spec;
    std::string message;
  } cases[] = {
      {"missing program", nullptr, command("kavo-no-such-shell"),
       "pty spawn failed: kavo-no-such-shell: No such file or directory"},
      {"missing folder", nullptr, command("/bin/sh", {}, "/nonexistent-folder"),
       "pty spawn failed: cannot start /bin/sh in /nonexistent-folder: No such file or directory"},
      {"folder that is a file", nullptr, command("/bin/sh", {}, "/etc/hostname"),
       "pty spawn failed: cannot start /bin/sh in /etc/hostname: Not a directory"},
      {"plan without enforcer", nullptr, sandboxed,
       "pty spawn failed: sandbox enforcement failed: no sandbox enforcer for the plan"},
      {"refused plan", std::make_shared<RefusingEnforcer>(), sandboxed,
       "pty spawn failed: sandbox enforcement failed: failed to apply sandbox ruleset: refused"},
  };
  for (const auto& c : cases) {
    auto pty = PtyAdapter::create();
    if (c.enforcer) pty = PtyAdapter::with_sandbox_enforcer(std::move(pty), c.enforcer);
    auto id = pty->spawn(c.spec, 24, 80);
    ASSERT_FALSE(id) << c.name;
    EXPECT_EQ(id.error().message(), c.message) << c.name;
  }
}

// At the user's process limit a confined terminal fails to start with why,
// and the process goes on. Tried in a child that no thread is allowed (as
// root, first become a user no other process runs as).
TEST(PtyAdapter, NoThreadToConfineWithFailsTheStart) {
  domain::SandboxPlan restricting;
  restricting.handled = {domain::PathAccess::kWrite};
  auto sandboxed = command("true");
  sandboxed.sandbox = restricting;
  auto pty = PtyAdapter::with_sandbox_enforcer(PtyAdapter::create(),
                                               std::make_shared<RefusingEnforcer>());
  const std::string said = domain::testing::answer_at_the_process_limit(61735, 0, [&] {
    const auto id = pty->spawn(sandboxed, 24, 80);
    return id ? std::string("started") : id.error().message();
  });
  EXPECT_EQ(said,
            "pty spawn failed: no thread to start the terminal: Resource temporarily unavailable");
}

TEST(PtyAdapter, ASandboxedChildIsBoundAndTheRestIsNot) {
  if (landlock_abi_version() < 1) GTEST_SKIP() << "this kernel offers no Landlock";
  domain::SandboxPlan plan;
  plan.grants = {{"/", {domain::PathAccess::kRead}}};
  plan.handled = {domain::PathAccess::kWrite};
  auto spec =
      command("sh", {"-c", "echo x > /tmp/kavo-pty-sandboxed && echo wrote || echo refused"});
  spec.sandbox = plan;
  auto pty = PtyAdapter::with_sandbox_enforcer(PtyAdapter::create(), default_enforcer());
  auto id = pty->spawn(spec, 24, 80);
  ASSERT_TRUE(id);
  EXPECT_NE(all_output(*pty, *id).find("refused"), std::string::npos);
  ASSERT_TRUE(pty->kill(*id));
  // An unconfined terminal finds no file written by the sandboxed one.
  auto plain = pty->spawn(
      command("sh", {"-c", "test -e /tmp/kavo-pty-sandboxed && echo exists || echo absent"}), 24,
      80);
  ASSERT_TRUE(plain);
  EXPECT_NE(all_output(*pty, *plain).find("absent"), std::string::npos);
  ASSERT_TRUE(pty->kill(*plain));
}

TEST(PtyAdapter, NoChildInheritsAnotherTerminal) {
  auto pty = PtyAdapter::create();
  auto first = pty->spawn(command(testdata("ignore_hup.sh")), 24, 80);
  ASSERT_TRUE(first);
  auto second = pty->spawn(
      command("sh", {"-c", "for f in /proc/$$/fd/*; do readlink $f; done; echo listed"}), 24, 80);
  ASSERT_TRUE(second);
  const std::string listing = all_output(*pty, *second);
  ASSERT_NE(listing.find("listed"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("ptmx"), std::string::npos) << listing;
  // Destroying the adapter kills the first terminal's child.
}

// A child that ends by itself is reaped as its output ends: the subscriber
// that sees the end finds its status at once, no zombie stays, and closing
// the terminal later still answers that status.
TEST(PtyAdapter, AChildThatEndsIsReapedAsItsOutputEnds) {
  struct Case {
    const char* name;
    const char* line;
    std::int32_t code;
  };
  const Case cases[] = {
      {"an exit code", "read x; exit 5", 5},
      {"a signal", "read x; kill -INT $$", 1},
      {"a zero", "read x", 0},
  };
  auto pty = PtyAdapter::create();
  for (const Case& c : cases) {
    auto id = pty->spawn(command("sh", {"-c", c.line}), 24, 80);
    ASSERT_TRUE(id) << c.name;
    const std::optional<std::int32_t> pid = pty->process_id(*id);
    ASSERT_TRUE(pid) << c.name;
    auto stream = pty->subscribe_output(*id);
    ASSERT_TRUE(stream) << c.name;
    ASSERT_TRUE(pty->write(*id, bytes("go\n"))) << c.name;
    drain(**stream);
    // No waiting: the end comes after the reaping.
    auto status = pty->try_wait(*id);
    ASSERT_TRUE(status) << c.name;
    ASSERT_TRUE(*status) << c.name << ": the output ended before the child was reaped";
    EXPECT_EQ((*status)->code, c.code) << c.name;
    EXPECT_EQ(pty->process_id(*id), std::nullopt) << c.name;
    EXPECT_TRUE(testing::process_gone(*pid)) << c.name;
    auto closed = pty->kill(*id);
    ASSERT_TRUE(closed) << c.name;
    EXPECT_EQ(closed->code, c.code) << c.name;
  }
}

int pty_test_open_files() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// An ended terminal let go holds no descriptor nor thread of ours, yet a
// page that attaches again still finds its history and its end; before its
// end nothing is let go.
TEST(PtyAdapter, AnEndedTerminalLetGoKeepsOnlyItsHistory) {
  auto pty = PtyAdapter::create();
  const int before = pty_test_open_files();
  auto id = pty->spawn(command("sh", {"-c", "read x; echo said-$x; exit 3"}), 24, 80);
  ASSERT_TRUE(id);
  pty->let_go(*id);
  ASSERT_TRUE(pty->write(*id, bytes("it\n"))) << "let go while it runs";
  EXPECT_NE(all_output(*pty, *id).find("said-it"), std::string::npos);
  ASSERT_EQ(pty->wait(*id)->code, 3);
  pty->let_go(*id);
  EXPECT_EQ(pty_test_open_files(), before);
  auto attached = pty->attach_output(*id);
  ASSERT_TRUE(attached);
  const std::string history(attached->scrollback.begin(), attached->scrollback.end());
  EXPECT_NE(history.find("said-it"), std::string::npos) << history;
  EXPECT_EQ(attached->output->next(), std::nullopt);
  EXPECT_FALSE(pty->write(*id, bytes("more\n")));
  EXPECT_TRUE(pty->resize(*id, 30, 100));
  EXPECT_EQ((*pty->try_wait(*id))->code, 3);
  auto closed = pty->kill(*id);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->code, 3);
  EXPECT_FALSE(pty->scrollback(*id));
}

TEST(PtyAdapter, ClosingEndsEverythingTheTerminalLeftRunning) {
  struct Case {
    const char* name;
    // {stray} and {self} stand for the sleeps' lengths, which name them.
    const char* line;
    // Let the child end by itself (once told on its input) before the
    // terminal is closed.
    bool ends_first;
  };
  const Case cases[] = {
      {"a grandchild in a session of its own", "setsid sleep {stray} & echo ready; exec sleep {self}",
       false},
      {"a shell that ignores the hang-up", "trap '' HUP; sleep {stray} & echo ready; wait", false},
      {"a shell that ignores the hang-up and TERM",
       "trap '' HUP TERM; sleep {stray} & echo ready; wait", false},
      {"a stray whose parent has gone", "(setsid sleep {stray} &); echo ready; exec sleep {self}",
       false},
      {"a child that ended first", "setsid sleep {stray} & echo ready; read x; exit 3", true},
  };
  auto pty = PtyAdapter::create();
  int n = 0;
  for (const Case& c : cases) {
    const std::string stray = std::to_string(600000 + ::getpid() % 1000 * 100 + n++);
    const std::string self = stray + "1";
    std::string line = c.line;
    line.replace(line.find("{stray}"), 7, stray);
    if (const auto at = line.find("{self}"); at != std::string::npos) line.replace(at, 6, self);
    auto id = pty->spawn(command("sh", {"-c", line}), 24, 80);
    ASSERT_TRUE(id) << c.name;
    auto stream = pty->subscribe_output(*id);
    ASSERT_TRUE(stream) << c.name;
    wait_for_text(*pty, *id, **stream, "ready");
    std::vector<pid_t> left;
    for (int i = 0; i < 500 && left.empty(); ++i) {
      left = testing::processes_with_argument(stray);
      if (left.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(left.empty()) << c.name;
    if (c.ends_first) {
      ASSERT_TRUE(pty->write(*id, bytes("go\n"))) << c.name;
      EXPECT_EQ(pty->wait(*id).value().code, 3) << c.name;
    }

    auto closed = pty->kill(*id);
    ASSERT_TRUE(closed) << c.name << ": " << closed.error().message();
    drain(**stream);  // the output ends
    for (pid_t pid : left) EXPECT_TRUE(testing::process_gone(pid)) << c.name << ": " << pid;
    EXPECT_TRUE(testing::processes_with_argument(stray).empty()) << c.name;
    EXPECT_TRUE(testing::processes_with_argument(self).empty()) << c.name;
  }
}

}  // namespace
}  // namespace kavo::infrastructure
