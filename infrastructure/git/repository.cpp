#include "infrastructure/git/repository.hpp"

#include <git2.h>

#include <map>
#include <memory>
#include <utility>

#include "base/lossy_utf8.hpp"
#include "base/utf8.hpp"
#include "domain/project.hpp"

namespace kavo::infrastructure::git {

using domain::GitError;

namespace {

template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Freer<T, Free>>;

using Repo = Owned<git_repository, git_repository_free>;
using Ref = Owned<git_reference, git_reference_free>;
using Object = Owned<git_object, git_object_free>;
using Commit = Owned<git_commit, git_commit_free>;
using Tree = Owned<git_tree, git_tree_free>;
using Index = Owned<git_index, git_index_free>;
using Signature = Owned<git_signature, git_signature_free>;
using Walk = Owned<git_revwalk, git_revwalk_free>;
using StatusList = Owned<git_status_list, git_status_list_free>;
using BranchIter = Owned<git_branch_iterator, git_branch_iterator_free>;
using RefIter = Owned<git_reference_iterator, git_reference_iterator_free>;

// libgit2's message alone, without its class or code.
GitError failure() {
  const git_error* e = git_error_last();
  return GitError::Operation{e && e->message ? e->message : "unknown libgit2 error"};
}

Result<void, GitError> check(int rc) {
  if (rc < 0) return std::unexpected(failure());
  return {};
}

std::string utf8_or_empty(const char* s) {
  if (s == nullptr || !valid_utf8(s)) return {};
  return s;
}

std::string hex(const git_oid* id) {
  char buf[GIT_OID_HEXSZ + 1] = {};
  git_oid_tostr(buf, sizeof buf, id);
  return buf;
}

Result<Repo, GitError> open(const domain::ProjectPath& root) {
  git_repository* raw = nullptr;
  const int rc =
      git_repository_open_ext(&raw, root.text().c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  if (rc == GIT_ENOTFOUND) return std::unexpected(GitError::RepositoryNotFound{});
  KAVO_TRY(check(rc));
  return Repo(raw);
}

Result<Index, GitError> index_of(git_repository* repo) {
  git_index* raw = nullptr;
  KAVO_TRY(check(git_repository_index(&raw, repo)));
  return Index(raw);
}

// HEAD's commit, or none when HEAD cannot be read (no commit yet).
Result<std::optional<Commit>, GitError> head_commit(git_repository* repo) {
  git_reference* raw = nullptr;
  if (git_repository_head(&raw, repo) < 0) return std::optional<Commit>();
  Ref head(raw);
  git_object* obj = nullptr;
  KAVO_TRY(check(git_reference_peel(&obj, head.get(), GIT_OBJECT_COMMIT)));
  return std::optional<Commit>(Commit(reinterpret_cast<git_commit*>(obj)));
}

std::string summary_of(const git_commit* c) {
  return utf8_or_empty(git_commit_summary(const_cast<git_commit*>(c)));
}

Result<Commit, GitError> lookup(git_repository* repo, const git_oid* id) {
  git_commit* raw = nullptr;
  KAVO_TRY(check(git_commit_lookup(&raw, repo, id)));
  return Commit(raw);
}

bool valid_branch_name(const std::string& name) {
  int valid = 0;
  return git_branch_name_is_valid(&valid, name.c_str()) == 0 && valid != 0;
}

void init_library() {
  // Never shut down: other threads may still use it while the process ends.
  static const int once = git_libgit2_init();
  (void)once;
}

}  // namespace

std::vector<std::string> tracked_among(const std::string& root,
                                       const std::vector<std::string>& trees) {
  init_library();
  std::vector<std::string> out;
  const auto path = domain::ProjectPath::create(root);
  if (!path || trees.empty()) return out;
  auto repo = open(*path);
  if (!repo) return out;
  auto index = index_of(repo->get());
  if (!index) return out;
  std::vector<bool> found(trees.size(), false);
  const std::size_t count = git_index_entrycount(index->get());
  std::size_t left = trees.size();
  for (std::size_t i = 0; i < count && left > 0; ++i) {
    const git_index_entry* entry = git_index_get_byindex(index->get(), i);
    if (entry == nullptr || entry->path == nullptr) continue;
    const std::string_view path = entry->path;
    for (std::size_t t = 0; t < trees.size(); ++t)
      if (!found[t] && (path == trees[t] || (path.starts_with(trees[t]) &&
                                             path.size() > trees[t].size() &&
                                             path[trees[t].size()] == '/'))) {
        found[t] = true;
        --left;
      }
  }
  for (std::size_t t = 0; t < trees.size(); ++t)
    if (found[t]) out.push_back(trees[t]);
  return out;
}

std::string first_line(std::string_view message) {
  std::string_view line = message.substr(0, message.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

LibGitRepository::LibGitRepository() { init_library(); }

Result<void, GitError> LibGitRepository::init(const domain::ProjectPath& root) {
  git_repository* raw = nullptr;
  KAVO_TRY(check(git_repository_init(&raw, root.text().c_str(), 0)));
  Repo repo(raw);
  return {};
}

Result<std::vector<domain::GitFileStatus>, GitError> LibGitRepository::status(
    const domain::ProjectPath& root) {
  const Repo repo = KAVO_TRY(open(root));
  git_status_options opts;
  KAVO_TRY(check(git_status_options_init(&opts, GIT_STATUS_OPTIONS_VERSION)));
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  git_status_list* raw = nullptr;
  KAVO_TRY(check(git_status_list_new(&raw, repo.get(), &opts)));
  const StatusList list(raw);

  constexpr unsigned kIndexSide = GIT_STATUS_INDEX_NEW | GIT_STATUS_INDEX_MODIFIED |
                                  GIT_STATUS_INDEX_DELETED | GIT_STATUS_INDEX_RENAMED |
                                  GIT_STATUS_INDEX_TYPECHANGE;
  std::vector<domain::GitFileStatus> out;
  const std::size_t n = git_status_list_entrycount(list.get());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const git_status_entry* e = git_status_byindex(list.get(), i);
    if (e == nullptr || (e->status & GIT_STATUS_IGNORED) != 0) continue;
    const git_diff_delta* d = e->head_to_index ? e->head_to_index : e->index_to_workdir;
    if (d == nullptr) continue;
    const char* path = d->new_file.path ? d->new_file.path : d->old_file.path;
    if (path == nullptr || !valid_utf8(path)) continue;
    out.push_back({path, (e->status & kIndexSide) != 0});
  }
  return out;
}

Result<void, GitError> LibGitRepository::stage(const domain::ProjectPath& root,
                                               std::string_view path) {
  const Repo repo = KAVO_TRY(open(root));
  const Index index = KAVO_TRY(index_of(repo.get()));
  const std::string p(path);
  KAVO_TRY(check(git_index_add_bypath(index.get(), p.c_str())));
  return check(git_index_write(index.get()));
}

Result<void, GitError> LibGitRepository::unstage(const domain::ProjectPath& root,
                                                 std::string_view path) {
  const Repo repo = KAVO_TRY(open(root));
  std::string p(path);
  const auto head = KAVO_TRY(head_commit(repo.get()));
  if (head) {
    char* specs[] = {p.data()};
    const git_strarray spec{specs, 1};
    return check(git_reset_default(repo.get(), reinterpret_cast<git_object*>(head->get()), &spec));
  }
  const Index index = KAVO_TRY(index_of(repo.get()));
  KAVO_TRY(check(git_index_remove_bypath(index.get(), p.c_str())));
  return check(git_index_write(index.get()));
}

Result<domain::GitCommitInfo, GitError> LibGitRepository::commit(const domain::ProjectPath& root,
                                                                 std::string_view message) {
  const Repo repo = KAVO_TRY(open(root));
  const Index index = KAVO_TRY(index_of(repo.get()));
  git_oid tree_id;
  KAVO_TRY(check(git_index_write_tree(&tree_id, index.get())));
  git_tree* tree_raw = nullptr;
  KAVO_TRY(check(git_tree_lookup(&tree_raw, repo.get(), &tree_id)));
  const Tree tree(tree_raw);

  git_signature* sig_raw = nullptr;
  if (git_signature_default(&sig_raw, repo.get()) < 0) {
    sig_raw = nullptr;
    KAVO_TRY(check(git_signature_now(&sig_raw, std::string(kFallbackName).c_str(),
                                     std::string(kFallbackEmail).c_str())));
  }
  const Signature sig(sig_raw);

  const auto parent = KAVO_TRY(head_commit(repo.get()));
  const git_commit* parents[1] = {parent ? parent->get() : nullptr};
  const std::string text(message);
  git_oid id;
  KAVO_TRY(check(git_commit_create(&id, repo.get(), "HEAD", sig.get(), sig.get(), nullptr,
                                   text.c_str(), tree.get(), parent ? 1 : 0, parents)));
  return domain::GitCommitInfo{hex(&id), first_line(message)};
}

Result<std::vector<std::string>, GitError> LibGitRepository::branches(
    const domain::ProjectPath& root) {
  const Repo repo = KAVO_TRY(open(root));
  git_branch_iterator* raw = nullptr;
  KAVO_TRY(check(git_branch_iterator_new(&raw, repo.get(), GIT_BRANCH_LOCAL)));
  const BranchIter iter(raw);
  std::vector<std::string> out;
  for (;;) {
    git_reference* ref_raw = nullptr;
    git_branch_t type{};
    const int rc = git_branch_next(&ref_raw, &type, iter.get());
    if (rc == GIT_ITEROVER) break;
    KAVO_TRY(check(rc));
    const Ref ref(ref_raw);
    const char* name = nullptr;
    KAVO_TRY(check(git_branch_name(&name, ref.get())));
    if (name != nullptr && valid_utf8(name)) out.emplace_back(name);
  }
  return out;
}

Result<std::optional<std::string>, GitError> LibGitRepository::current_branch(
    const domain::ProjectPath& root) {
  const Repo repo = KAVO_TRY(open(root));
  git_reference* raw = nullptr;
  const int rc = git_repository_head(&raw, repo.get());
  if (rc == GIT_EUNBORNBRANCH) return std::optional<std::string>();
  KAVO_TRY(check(rc));
  const Ref head(raw);
  if (!git_reference_is_branch(head.get())) return std::optional<std::string>();
  const char* name = git_reference_shorthand(head.get());
  if (name == nullptr || !valid_utf8(name)) return std::optional<std::string>();
  return std::optional<std::string>(name);
}

Result<void, GitError> LibGitRepository::checkout(const domain::ProjectPath& root,
                                                  std::string_view name) {
  const Repo repo = KAVO_TRY(open(root));
  const std::string n(name);
  git_checkout_options opts;
  KAVO_TRY(check(git_checkout_options_init(&opts, GIT_CHECKOUT_OPTIONS_VERSION)));

  git_reference* branch_raw = nullptr;
  if (git_branch_lookup(&branch_raw, repo.get(), n.c_str(), GIT_BRANCH_LOCAL) == 0) {
    const Ref branch(branch_raw);
    git_object* target = nullptr;
    KAVO_TRY(check(git_reference_peel(&target, branch.get(), GIT_OBJECT_COMMIT)));
    const Object commit(target);
    KAVO_TRY(check(git_checkout_tree(repo.get(), commit.get(), &opts)));
    return check(git_repository_set_head(repo.get(), git_reference_name(branch.get())));
  }

  git_object* resolved = nullptr;
  KAVO_TRY(check(git_revparse_single(&resolved, repo.get(), n.c_str())));
  const Object object(resolved);
  git_object* peeled = nullptr;
  KAVO_TRY(check(git_object_peel(&peeled, object.get(), GIT_OBJECT_COMMIT)));
  const Object commit(peeled);
  KAVO_TRY(check(git_checkout_tree(repo.get(), commit.get(), &opts)));
  return check(git_repository_set_head_detached(repo.get(), git_object_id(commit.get())));
}

Result<void, GitError> LibGitRepository::create_branch(const domain::ProjectPath& root,
                                                       std::string_view name) {
  const Repo repo = KAVO_TRY(open(root));
  const std::string n(name);
  if (!valid_branch_name(n))
    return std::unexpected(GitError::Operation{"'" + n + "' is not a valid branch name"});
  const std::string ref = "refs/heads/" + n;
  const auto head = KAVO_TRY(head_commit(repo.get()));
  if (head) {
    git_reference* raw = nullptr;
    KAVO_TRY(check(git_branch_create(&raw, repo.get(), n.c_str(), head->get(), 0)));
    const Ref branch(raw);
  } else {
    // On an unborn HEAD the branch is where the first commit will go; an
    // existing branch there is refused as git_branch_create would.
    git_reference* raw = nullptr;
    if (git_reference_lookup(&raw, repo.get(), ref.c_str()) == 0) {
      const Ref existing(raw);
      return std::unexpected(GitError::Operation{"a branch named '" + n + "' already exists"});
    }
  }
  return check(git_repository_set_head(repo.get(), ref.c_str()));
}

Result<std::vector<domain::GitCommitInfo>, GitError> LibGitRepository::log(
    const domain::ProjectPath& root, std::uint64_t limit) {
  const Repo repo = KAVO_TRY(open(root));
  std::vector<domain::GitCommitInfo> out;
  if (limit == 0) return out;
  git_revwalk* raw = nullptr;
  KAVO_TRY(check(git_revwalk_new(&raw, repo.get())));
  const Walk walk(raw);
  if (git_revwalk_push_head(walk.get()) < 0) return out;
  git_oid id;
  while (out.size() < limit) {
    const int rc = git_revwalk_next(&id, walk.get());
    if (rc == GIT_ITEROVER) break;
    KAVO_TRY(check(rc));
    const Commit c = KAVO_TRY(lookup(repo.get(), &id));
    out.push_back({hex(&id), summary_of(c.get())});
  }
  return out;
}

Result<std::vector<domain::GraphCommit>, GitError> LibGitRepository::log_graph(
    const domain::ProjectPath& root, std::uint64_t limit) {
  const Repo repo = KAVO_TRY(open(root));

  std::map<std::string, std::vector<std::string>> labels;
  git_reference_iterator* iter_raw = nullptr;
  if (git_reference_iterator_new(&iter_raw, repo.get()) == 0) {
    const RefIter iter(iter_raw);
    for (;;) {
      git_reference* ref_raw = nullptr;
      const int rc = git_reference_next(&ref_raw, iter.get());
      if (rc == GIT_ITEROVER) break;
      if (rc < 0) continue;
      const Ref ref(ref_raw);
      git_reference* direct_raw = nullptr;
      if (git_reference_resolve(&direct_raw, ref.get()) < 0) continue;
      const Ref direct(direct_raw);
      const git_oid* target = git_reference_target(direct.get());
      if (target == nullptr) continue;
      std::string id = hex(target);
      // An annotated tag names its tag object: the label belongs to the
      // commit that object points at.
      git_object* peeled_raw = nullptr;
      if (git_reference_peel(&peeled_raw, direct.get(), GIT_OBJECT_COMMIT) == 0) {
        const Object peeled(peeled_raw);
        id = hex(git_object_id(peeled.get()));
      }
      const char* shorthand = git_reference_shorthand(ref.get());
      if (shorthand == nullptr || !valid_utf8(shorthand)) continue;
      const std::string_view full = git_reference_name(ref.get());
      labels[id].push_back(full.starts_with("refs/tags/") ? "tag: " + std::string(shorthand)
                                                          : std::string(shorthand));
    }
  }

  git_revwalk* raw = nullptr;
  KAVO_TRY(check(git_revwalk_new(&raw, repo.get())));
  const Walk walk(raw);
  KAVO_TRY(check(git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME)));
  std::vector<domain::GraphCommit> out;
  if (limit == 0 || git_revwalk_push_glob(walk.get(), "refs/heads/*") < 0) return out;
  git_oid id;
  while (out.size() < limit) {
    const int rc = git_revwalk_next(&id, walk.get());
    if (rc == GIT_ITEROVER) break;
    KAVO_TRY(check(rc));
    const Commit c = KAVO_TRY(lookup(repo.get(), &id));
    domain::GraphCommit g;
    g.hash = hex(&id);
    g.summary = summary_of(c.get());
    const unsigned n = git_commit_parentcount(c.get());
    for (unsigned i = 0; i < n; ++i) g.parents.push_back(hex(git_commit_parent_id(c.get(), i)));
    if (const auto it = labels.find(g.hash); it != labels.end()) g.refs = it->second;
    const git_signature* author = git_commit_author(c.get());
    g.author = author ? utf8_or_empty(author->name) : std::string();
    g.timestamp = static_cast<std::int64_t>(git_commit_time(c.get()));
    out.push_back(std::move(g));
  }
  return out;
}

Result<void, GitError> LibGitRepository::pull(const domain::ProjectPath&) {
  return std::unexpected(GitError::Operation{std::string(domain::kPullUnsupported)});
}

Result<void, GitError> LibGitRepository::push(const domain::ProjectPath&) {
  return std::unexpected(GitError::Operation{std::string(domain::kPushUnsupported)});
}

}  // namespace kavo::infrastructure::git
