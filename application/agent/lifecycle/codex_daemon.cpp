#include "application/agent/lifecycle/codex_daemon.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "application/agent/lifecycle/projection.hpp"
#include "diag/diag.hpp"
#include "domain/permission/sandbox.hpp"

namespace kavo::application {

void grant_codex_daemon_folder(domain::SpawnSpec& spec, const domain::AgentProfile& profile) {
  if (!spec.sandbox || !spec.sandbox->restricts()) return;
  if (profile.structured_adapter != domain::StructuredAdapter::Codex &&
      select_projector_key(profile) != domain::ProjectorKey::Codex)
    return;
  const std::string folder = fmt::format("/tmp/codex-daemon-{}", ::getuid());
  (void)::mkdir(folder.c_str(), 0700);
  // Anyone may make a name in /tmp: only the user's own folder is granted.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 07777) != 0700) {
    diag::diag(
        fmt::format("[launch] {} is not a folder of the user's own with mode 0700: "
                    "Codex's daemon cannot start confined",
                    folder));
    return;
  }
  // Both forms: where no private view can be made, the plan without one is
  // what the child gets.
  domain::add_grant(*spec.sandbox, folder, domain::PathAccess{domain::PathAccess::kWrite});
}

}  // namespace kavo::application
