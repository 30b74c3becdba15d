// Makes one entry of a kind in a folder that may not exist yet, starting
// when the gate opens: the other half of the two-process first-document
// test. Usage: <ticket|list|secret> <folder> <gate folder> <tag>. It
// creates "<gate>/ready-<tag>", waits for "<gate>/go", then makes a ticket
// titled <tag> in the project at <folder>, lists its tickets, or makes the
// secret <tag> in the data folder <folder>.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "base/allocator.hpp"
#include "base/uuid.hpp"
#include "domain/project.hpp"
#include "domain/work/issue.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/issues/counter.hpp"
#include "infrastructure/issues/store.hpp"
#include "infrastructure/store/secrets.hpp"

namespace {

int fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  return 1;
}

int make_ticket(const std::string& folder, const std::string& tag) {
  namespace issues = kavo::infrastructure::issues;
  using namespace kavo::domain;
  auto root = ProjectPath::create(folder);
  if (!root) return fail("not a project root: " + folder);
  auto number = issues::FsIssueNumberAllocator().allocate_next(*root);
  if (!number) return fail(number.error().message());
  auto issue = Issue::create(IssueId::from_uuid(kavo::Uuid::new_v4()), *number, tag, "",
                             IssueStatus::Open, IssuePriority::Medium, "", {}, {},
                             IssueActorUser{}, 1000);
  if (!issue) return fail(issue.error().message());
  if (auto made = issues::FsIssueStore().create(*root, *issue); !made)
    return fail(made.error().message());
  return 0;
}

int list_tickets(const std::string& folder) {
  auto root = kavo::domain::ProjectPath::create(folder);
  if (!root) return fail("not a project root: " + folder);
  if (auto rows = kavo::infrastructure::issues::FsIssueStore().list(*root, {}); !rows)
    return fail(rows.error().message());
  return 0;
}

int make_secret(const std::string& folder, const std::string& tag) {
  kavo::infrastructure::store::secrets::FsSecretStore store(
      folder, std::make_shared<kavo::infrastructure::LocalFileSystem>());
  if (auto put = store.put(kavo::domain::SecretRef(tag), "v"); !put)
    return fail(put.error().message());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  kavo::keep_freed_memory();
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <ticket|list|secret> <folder> <gate folder> <tag>\n",
                 argv[0]);
    return 2;
  }
  const std::string_view kind = argv[1];
  const std::string folder = argv[2], gate = argv[3], tag = argv[4];
  const int ready = ::open((gate + "/ready-" + tag).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (ready < 0) return fail("cannot mark ready in " + gate);
  ::close(ready);
  // Spinning, not sleeping: both processes leave the gate within a moment.
  const std::string go = gate + "/go";
  while (::access(go.c_str(), F_OK) != 0) ::sched_yield();
  if (kind == "ticket") return make_ticket(folder, tag);
  if (kind == "list") return list_tickets(folder);
  if (kind == "secret") return make_secret(folder, tag);
  return fail("unknown kind: " + std::string(kind));
}
