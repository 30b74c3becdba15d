// The held start of a confined agent, as `kavo_holder` takes it: the child
// Kavo starts sharing its memory enters its confinement and then becomes
//
//   kavo_holder --held <report> <go> <program> <argument 0> ...
//
// with the agent's environment, which reports on <report> that it is held,
// waits for a byte on <go> (its end of file: exit 127) and then becomes the
// program. Kavo's copy of Kavo's memory is gone with that first exec.
#pragma once

namespace kavo::infrastructure::holder {

inline constexpr char kHeldMode[] = "--held";

// What ends a confined agent at once, started by its held start in a
// Landlock domain of its own that scopes signals and restricts nothing
// else, before the agent's own domain is entered within it:
//
//   kavo_holder --ender <word>
//
// At a byte on <word> (the holder's), or its end of file, it kills every
// process of its domain and of those within it, the agent's and no other,
// by one kill(-1), which the kernel takes whole: a fork under way either
// fails or its child is killed too. The agent cannot signal it: it lies
// outside the agent's domain.
inline constexpr char kEnderMode[] = "--ender";

// What the child writes on <report>: an error of 0 once held; otherwise the
// errno, with `step` a text of Kavo's own memory (none from `kavo_holder`)
// and `exec` set when the program's exec failed.
struct HeldReport {
  int error = 0;
  const char* step = nullptr;
  bool exec = false;
};

}  // namespace kavo::infrastructure::holder
