// What a confined program said it was refused that its plan does not
// grant: read from its own output (a terminal's scrollback), so that a
// program that stops at its start can be told apart from one that failed
// for a reason of its own.
//
//   missed_grants(plan, "mkdir: cannot create directory '/home/u/.cache/x': Permission denied")
//   // {"/home/u/.cache/x", write} when the plan grants no writing there
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "domain/permission/sandbox.hpp"

namespace kavo::domain {

struct MissedGrant {
  // Absolute, as the program printed it.
  std::string path;
  // `kRead` or `kWrite`.
  PathAccess access;
  friend bool operator==(const MissedGrant&, const MissedGrant&) = default;
};

// Whether `plan` lets its child have `access` (`kRead` or `kWrite`) at the
// absolute `path`, in either of its forms (with or without a private
// view): a carve-out hides or keeps read-only only a whole tree here, so a
// pattern's carve-out never counts against a path.
bool plan_grants(const SandboxPlan& plan, std::string_view path, PathAccess access);

// The absolute paths that lines of `output` report refused (permission
// denied, EACCES, EPERM, not readable, not writable, a read-only file
// system) and that `plan` does not grant, with the access the line speaks
// of (writing for a creation, a removal or a write; reading for a read or
// a listing; otherwise the first of the two the plan refuses). A path
// with `.` or `..` among its parts is passed over: what it names is not
// known here. Terminal control sequences are read as blanks. In order of
// first appearance, each once, at most `limit`.
std::vector<MissedGrant> missed_grants(const SandboxPlan& plan, std::string_view output,
                                       std::size_t limit = 3);

// "its confinement does not let it write /x/y (not granted)", one clause
// per grant joined by "; "; empty for none.
std::string missed_grants_text(const std::vector<MissedGrant>& missed);

}  // namespace kavo::domain
