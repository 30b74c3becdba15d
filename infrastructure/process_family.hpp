// What a terminal's or a turn's child leaves running, found and ended
// with it: the child's descendants, the members of its process group and
// session, and the strays that escaped both (a `setsid cmd &`) yet still
// hold its terminal or its output pipes. The process is made a child
// subreaper, so a stray whose parent has ended becomes our child: found
// among our children and reaped by us, never left to run on.
//
//   auto family = family_of(pid, false, held);
//   end_family(pid, family, grace);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace kavo::infrastructure {

// How long a family has, after TERM, before KILL.
inline constexpr std::chrono::milliseconds kFamilyGrace{500};

// Makes this process the reaper of its descendants' orphans (once; later
// calls do nothing).
void adopt_orphans();

// Reaps the adopted orphans that have ended and returns how many. A zombie
// child qualifies whose session or process group is another's, or that
// leads a session of its own (a daemon's `setsid`) and was not started by
// us under an `OwnChildStart`: every other child we start ourselves (or a
// library in this process does) keeps our session, and another part of
// the program may be waiting for it. An orphan that led only its group is
// left to the end of its terminal or turn, or to our exit.
std::size_t reap_adopted_orphans();

// Held around the start of a child that leads a session of its own and is
// reaped by whoever starts it (a terminal's program): from `keep` on, the
// orphan sweep leaves that child alone, until its number is another
// process's. The sweep waits for the starts under way.
class OwnChildStart {
 public:
  OwnChildStart();
  ~OwnChildStart();
  OwnChildStart(const OwnChildStart&) = delete;
  OwnChildStart& operator=(const OwnChildStart&) = delete;
  void keep(pid_t pid);
};

// Runs `reap_adopted_orphans` every `period` until destroyed, so that an
// orphan ending long after whatever started it leaves no zombie behind.
class OrphanReaper {
 public:
  explicit OrphanReaper(std::chrono::milliseconds period);
  ~OrphanReaper();
  OrphanReaper(const OrphanReaper&) = delete;
  OrphanReaper& operator=(const OrphanReaper&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

// A file by device and inode: a terminal or a pipe.
struct HeldFile {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const HeldFile&, const HeldFile&) = default;
};
// None (a zero inode) when the descriptor cannot be looked at.
HeldFile held_file(int fd);

// The processes that go with the child `leader`: its descendants, the
// members of the process group and the session it leads, and our adopted
// children holding one of `held`, each with its descendants. Never the
// leader nor this process. A `leader_reaped` pid now names someone else's
// group when a process runs under it again; its group is then left alone.
std::vector<pid_t> family_of(pid_t leader, bool leader_reaped, std::span<const HeldFile> held);

// Sends `signal` to each process and to its group when it leads one.
void signal_family(std::span<const pid_t> family, int signal);

// Whether every process has ended: gone, or a zombie.
bool family_ended(std::span<const pid_t> family);

// Reaps those that are our children and have ended; never waits.
void reap_family(std::span<const pid_t> family);

// KILL to those that still run, a short moment for it to land, then
// reaps those that are ours.
void settle_family(std::span<const pid_t> family);

// TERM to each, then `settle_family` once all have ended or `grace` has
// passed. Never waits on a descendant beyond that.
void end_family(std::span<const pid_t> family, std::chrono::milliseconds grace = kFamilyGrace);

}  // namespace kavo::infrastructure
