// A confined child must not make namespaces of its own: in a user and mount
// namespace of its own it could take away the covers its view placed (the
// kernel drops a cover in every namespace where the entry beneath it was
// replaced) where no keeper places them again, and join another's to leave
// its view. A seccomp filter refuses `unshare` and `clone` with a namespace
// flag and every `setns` with EPERM, and `clone3`, whose flags it cannot
// read, with ENOSYS, so that the C library falls back to `clone`.
#pragma once

namespace kavo::infrastructure {

// Binds the filter to the calling process and all it starts afterwards
// (no new privileges is set first). A process of another architecture than
// the filter knows is killed at its first system call. 0, or the errno of
// the refusal. Async-signal-safe.
int refuse_namespaces() noexcept;

}  // namespace kavo::infrastructure
