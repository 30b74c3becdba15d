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
#include <span>
#include <vector>

namespace kavo::infrastructure {

// How long a family has, after TERM, before KILL.
inline constexpr std::chrono::milliseconds kFamilyGrace{500};

// Makes this process the reaper of its descendants' orphans (once; later
// calls do nothing).
void adopt_orphans();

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
