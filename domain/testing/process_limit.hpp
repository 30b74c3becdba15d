// Running a step where the user may start no more processes or threads.
//
//   const std::string said = answer_at_the_process_limit(61731, 0, [&] { ... });
//   EXPECT_EQ(said, "...");
#pragma once

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <string>

namespace kavo::domain::testing {

// What `step` answers run in a forked child under RLIMIT_NPROC. As root,
// whose count the limit does not bind, the child first becomes `lone_id`,
// a user no other process runs as (each test its own, as the count is the
// user's), allowed `as_root` more; otherwise nothing more is allowed.
// Where the child does not end with its answer, the answer says so.
inline std::string answer_at_the_process_limit(uid_t lone_id, rlim_t as_root,
                                               const std::function<std::string()>& step) {
  int answer[2];
  if (::pipe(answer) != 0) return "no pipe for the child's answer";
  const pid_t child = ::fork();
  if (child < 0) return "no child";
  if (child == 0) {
    ::close(answer[0]);
    rlim_t allowed = 0;
    if (::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(lone_id, lone_id, lone_id) != 0 ||
          ::setresuid(lone_id, lone_id, lone_id) != 0)
        ::_exit(2);
      allowed = as_root;
    }
    const rlimit limit{allowed, allowed};
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(3);
    // An exception must not leave the child to run the rest of the tests.
    std::string said;
    int status = 0;
    try {
      said = step();
    } catch (const std::exception& e) {
      said = std::string("the step threw: ") + e.what();
      status = 5;
    } catch (...) {
      said = "the step threw";
      status = 5;
    }
    const bool sent =
        ::write(answer[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
    ::_exit(!sent ? 4 : status);
  }
  ::close(answer[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = ::read(answer[0], buf, sizeof buf)) > 0;)
    said.append(buf, static_cast<std::size_t>(n));
  ::close(answer[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return "the child was lost: " + said;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the child ended with status " + std::to_string(status) + ": " + said;
  return said;
}

}  // namespace kavo::domain::testing
