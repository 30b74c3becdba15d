#include "infrastructure/orchestrator/watcher.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unicode/ucasemap.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <stop_token>
#include <system_error>
#include <thread>
#include <tuple>

#include "application/orchestrator/service.hpp"
#include "base/ascii.hpp"
#include "base/lossy_utf8.hpp"
#include "diag/diag.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/ports/agent_context_store.hpp"
#include "domain/ports/background_task_store.hpp"
#include "domain/ports/conversation_registry.hpp"
#include "domain/ports/mcp_tool_permission_store.hpp"
#include "domain/work/orchestrator_request.hpp"
#include "infrastructure/fs/beneath.hpp"
#include "infrastructure/fs/os_error.hpp"
#include "infrastructure/orchestrator/inotify.hpp"
#include "infrastructure/orchestrator/mcp/policy.hpp"
#include "infrastructure/orchestrator/mcp/tools.hpp"
#include "infrastructure/orchestrator/request_file.hpp"
#include "json/codec.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure {

constexpr auto json_schema(json::Tag<OrchestratorResponse>) {
  using R = OrchestratorResponse;
  return json::record<R>("OrchestratorResponse", json::required("ok", &R::ok),
                         json::optional("action", &R::action, json::omit_absent),
                         json::optional("detail", &R::detail, json::omit_absent),
                         json::optional("error", &R::error, json::omit_absent),
                         json::optional("reply", &R::reply, json::omit_absent));
}
KAVO_JSON_DEFINE(OrchestratorResponse)

namespace {

constexpr auto kRescan = std::chrono::milliseconds(500);
// A scan that saw a request still changing looks again this soon.
constexpr auto kSettle = std::chrono::milliseconds(100);
// What a request is renamed to once taken: scans skip it.
constexpr std::string_view kTakenSuffix = ".taken";
constexpr std::string_view kInterrupted = "interrupted by a Kavo restart";

// Closes a descriptor at the end of its scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  explicit operator bool() const { return fd >= 0; }
};

int open_folder(int at, const char* name) {
  return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_request_name(std::string_view name) {
  return valid_utf8(name) && ends_with(name, ".json") && !ends_with(name, ".response.json");
}

// `text` with its letter case folded (Unicode's full folding), so that
// names differing only in case compare equal; as it is when it does not
// fold (malformed UTF-8).
std::string folded(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(
      ucasemap_open("", U_FOLD_CASE_DEFAULT, &status), &ucasemap_close);
  if (U_FAILURE(status)) return std::string(text);
  // Folding may lengthen the text ("ß" becomes "ss").
  std::string out(text.size() * 3 + 4, '\0');
  const auto fold = [&] {
    status = U_ZERO_ERROR;
    return ucasemap_utf8FoldCase(map.get(), out.data(), static_cast<std::int32_t>(out.size()),
                                 text.data(), static_cast<std::int32_t>(text.size()), &status);
  };
  std::int32_t len = fold();
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(len), '\0');
    len = fold();
  }
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(len));
  return out;
}

// Byte for byte, with only A to Z folded.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_ascii_lower(a[i]) != to_ascii_lower(b[i])) return false;
  return true;
}

struct Signature {
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  ino_t inode = 0;
  friend bool operator==(const Signature&, const Signature&) = default;
};

// Where a request that was refused unread is kept.
constexpr std::string_view kRefusedSuffix = ".refused";

class Watcher {
 public:
  Watcher(domain::Project project, std::shared_ptr<application::OrchestratorService> orchestrator,
          std::shared_ptr<domain::AgentContextStore> manifests, RequestToolGate gate,
          FsOrchestratorWatcher::Publish publish)
      : project_(std::move(project)),
        orchestrator_(std::move(orchestrator)),
        manifests_(std::move(manifests)),
        gate_(std::move(gate)),
        publish_(std::move(publish)),
        requests_path_(project_.root.text() + "/.kavoi/requests") {}

  void run(int wake, std::stop_token stop) {
    answer_interrupted();
    if (auto created = Inotify::create()) inotify_.emplace(std::move(*created));
    auto next_tick = std::chrono::steady_clock::now();
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      auto due = next_tick;
      if (unsettled_ && now + kSettle < due) due = now + kSettle;
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
      pollfd fds[2] = {{wake, POLLIN, 0}, {inotify_ ? inotify_->fd() : -1, POLLIN, 0}};
      const int ready = ::poll(fds, 2, wait > 0 ? static_cast<int>(wait) : 0);
      if (fds[0].revents != 0 || stop.stop_requested()) return;
      if (ready > 0 && (fds[1].revents & POLLIN)) inotify_->drain();
      if (std::chrono::steady_clock::now() >= next_tick)
        next_tick = std::chrono::steady_clock::now() + kRescan;
      scan_once(stop);
    }
  }

 private:
  void scan_once(std::stop_token stop) {
    unsettled_ = false;
    const Fd root(::open(project_.root.text().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return;
    ::mkdirat(root.fd, ".kavoi", 0755);
    const Fd kavoi(open_folder(root.fd, ".kavoi"));
    if (!kavoi) return;
    ::mkdirat(kavoi.fd, "requests", 0755);
    const Fd requests(open_folder(kavoi.fd, "requests"));
    if (!requests) return;
    if (inotify_) inotify_->watch_folder(requests_path_);

    std::map<std::string, Signature> seen;
    for (const std::string& folder_name : beneath::names(requests.fd)) {
      const Fd folder(open_folder(requests.fd, folder_name.c_str()));
      if (!folder) continue;
      if (inotify_) inotify_->watch_folder(requests_path_ + "/" + folder_name);
      for (const std::string& name : beneath::names(folder.fd)) {
        if (!is_request_name(name)) continue;
        // Links, FIFOs and the like are taken too, to be refused in the
        // answer; only folders are passed over.
        struct stat st {};
        if (::fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISDIR(st.st_mode))
          continue;
        const std::string key = folder_name + '\0' + name;
        const Signature now{st.st_size, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                            st.st_ino};
        const auto before = seen_.find(key);
        if (before == seen_.end() || !(before->second == now)) {
          seen.emplace(key, now);
          unsettled_ = true;
          continue;
        }
        if (stop.stop_requested()) return;
        take(folder.fd, folder_name, name, stop);
      }
    }
    seen_ = std::move(seen);
  }

  // A request still taken when a watcher starts was cut short by the end
  // of the run that took it: what it did is unknown, so it is answered as
  // interrupted and never run a second time.
  void answer_interrupted() {
    const Fd root(::open(project_.root.text().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return;
    const Fd kavoi(open_folder(root.fd, ".kavoi"));
    if (!kavoi) return;
    const Fd requests(open_folder(kavoi.fd, "requests"));
    if (!requests) return;
    for (const std::string& folder_name : beneath::names(requests.fd)) {
      const Fd folder(open_folder(requests.fd, folder_name.c_str()));
      if (!folder) continue;
      for (const std::string& taken : beneath::names(folder.fd)) {
        if (!ends_with(taken, kTakenSuffix)) continue;
        const std::string name = taken.substr(0, taken.size() - kTakenSuffix.size());
        if (!is_request_name(name)) continue;
        const std::string shown = lossy_utf8(".kavoi/requests/" + folder_name + "/" + name);
        OrchestratorResponse response;
        response.error = std::string(kInterrupted);
        (void)write_answer(folder.fd, name + ".response.json", shown + ".response.json",
                           json::write(response));
        ::unlinkat(folder.fd, taken.c_str(), 0);
        if (publish_)
          publish_(domain::DomainEvent::OrchestratorRequestProcessed{
              lossy_utf8(folder_name), "", false, domain::RequestSource::File});
      }
    }
  }

  void take(int folder, const std::string& folder_name, const std::string& name,
            std::stop_token stop) {
    const std::string taken = name + std::string(kTakenSuffix);
    if (::renameat(folder, name.c_str(), folder, taken.c_str()) != 0) return;
    const std::string shown = lossy_utf8(".kavoi/requests/" + folder_name + "/" + name);
    OrchestratorResponse response;
    auto bytes = read_request(folder, taken, shown);
    if (bytes) {
      response = dispatch_file(*bytes, folder_name, stop);
    } else {
      response.error = std::move(bytes.error().text);
      if (bytes.error().keep) {
        const std::string kept = name + std::string(kRefusedSuffix);
        if (::renameat(folder, taken.c_str(), folder, kept.c_str()) == 0)
          *response.error += fmt::format("; it is kept as `{}`", lossy_utf8(kept));
      }
    }
    (void)write_answer(folder, name + ".response.json", shown + ".response.json",
                       json::write(response));
    ::unlinkat(folder, taken.c_str(), 0);
    if (publish_)
      publish_(domain::DomainEvent::OrchestratorRequestProcessed{
          lossy_utf8(folder_name), response.action.value_or(""), response.ok,
          domain::RequestSource::File});
  }

  struct FolderAgent {
    domain::AgentId id;
    std::string name;
  };

  // The agent the requester folder is, else the refusal: its exact id, or
  // the name of one agent, ASCII letter case aside, whose name no other
  // agent shares in any letter case. A case-insensitive file system would
  // give two such agents one folder, and a near miss must never reach
  // another agent.
  std::expected<FolderAgent, std::string> folder_agent(const std::string& folder_name) const {
    const std::string shown = lossy_utf8(folder_name);
    if (!manifests_)
      return std::unexpected(
          fmt::format("requester folder `{}` names no agent of this project", shown));
    auto manifest = manifests_->load_manifest(project_);
    if (!manifest)
      return std::unexpected("failed to load the agent manifest: " + manifest.error().message());
    const std::string key = folded(folder_name);
    std::vector<const domain::ManifestEntry*> near;
    for (const auto& entry : manifest->agents)
      if (entry.agent_id.to_string() == folder_name || folded(entry.name) == key)
        if (std::none_of(near.begin(), near.end(),
                         [&](const auto* e) { return e->agent_id == entry.agent_id; }))
          near.push_back(&entry);
    if (near.size() > 1)
      return std::unexpected(fmt::format(
          "requester folder `{}` names {} agents of this project, whose names differ only in "
          "letter case; a request goes in the folder named after the agent's id",
          shown, near.size()));
    if (near.size() == 1 &&
        (near[0]->agent_id.to_string() == folder_name || ascii_iequal(near[0]->name, folder_name)))
      return FolderAgent{near[0]->agent_id, near[0]->name};
    return std::unexpected(
        fmt::format("requester folder `{}` names no agent of this project", shown));
  }

  OrchestratorResponse dispatch_file(const std::string& bytes, const std::string& folder_name,
                                     std::stop_token stop) const {
    OrchestratorResponse response;
    auto request = json::read<domain::OrchestratorRequest>(bytes);
    if (!request) {
      response.error = "invalid json: " + request.error().text();
      return response;
    }
    response.action = request->type ? request->type : request->action;

    const auto agent = folder_agent(folder_name);
    if (!agent) {
      response.error = agent.error();
      return response;
    }
    const std::string& by = request->requested_by.value_or("");
    if (by.find_first_not_of(" \t\r\n") != std::string::npos) {
      // The agent's id or its name, as an agent is likely to write itself.
      const auto named = Uuid::parse(by);
      if (named ? *named != agent->id.uuid() : !ascii_iequal(by, agent->name)) {
        response.error = fmt::format("requestedBy `{}` is not the agent of requester folder `{}`",
                                     by, lossy_utf8(folder_name));
        return response;
      }
    }
    request->requested_by = agent->id.to_string();

    auto command = request->validate();
    if (!command) {
      response.error = command.error().message();
      return response;
    }
    // The socket door's decision, with its texts: a file is no way around
    // the requester's tool policy.
    if (const auto tool = tool_of(*command)) {
      auto allowed =
          check_tool_call(project_, agent->id.to_string(), *tool, json::Value(json::Object{}),
                          gate_.policies.get(), gate_.permissions.get());
      if (!allowed) {
        response.error = std::move(allowed.error().text);
        return response;
      }
    }
    auto outcome = orchestrator_->dispatch(project_, std::move(*command), std::move(stop));
    if (!outcome) {
      response.error = outcome.error().message();
      return response;
    }
    response.ok = true;
    response.detail = outcome->detail;
    response.reply = outcome->reply;
    return response;
  }

  domain::Project project_;
  std::shared_ptr<application::OrchestratorService> orchestrator_;
  std::shared_ptr<domain::AgentContextStore> manifests_;
  RequestToolGate gate_;
  FsOrchestratorWatcher::Publish publish_;
  std::string requests_path_;
  std::optional<Inotify> inotify_;
  std::map<std::string, Signature> seen_;
  bool unsettled_ = false;
};

}  // namespace

struct OrchestratorWatchHandle::State {
  int wake = -1;
  std::stop_source dispatch_stop;
  std::thread thread;
  ~State() {
    if (wake >= 0) ::close(wake);
  }
};

OrchestratorWatchHandle::OrchestratorWatchHandle(std::shared_ptr<State> state)
    : state_(std::move(state)) {}

OrchestratorWatchHandle::~OrchestratorWatchHandle() {
  if (!state_) return;
  stop();
  state_->dispatch_stop.request_stop();
  if (state_->thread.joinable()) state_->thread.join();
}

bool OrchestratorWatchHandle::watching() const { return state_ && state_->thread.joinable(); }

void OrchestratorWatchHandle::stop() const {
  if (!state_ || state_->wake < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(state_->wake, &one, sizeof one);
}

OrchestratorWatchHandle FsOrchestratorWatcher::start(
    domain::Project project, std::shared_ptr<application::OrchestratorService> orchestrator,
    std::shared_ptr<domain::AgentContextStore> manifests, RequestToolGate gate, Publish publish) {
  const domain::ProjectId project_id = project.id;
  auto state = std::make_shared<OrchestratorWatchHandle::State>();
  state->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  auto watcher =
      std::make_unique<Watcher>(std::move(project), std::move(orchestrator), std::move(manifests),
                                std::move(gate), std::move(publish));
  try {
    state->thread =
        std::thread([watcher = std::move(watcher), wake = state->wake,
                     stop = state->dispatch_stop.get_token()] { watcher->run(wake, stop); });
  } catch (const std::system_error& e) {
    // At the user's process limit: a handle that does not watch, which its
    // owner does not keep, so that a later start tries again.
    diag::diag(fmt::format("[orchestrator] no thread to watch the requests of project={}: {}",
                           project_id, e.what()));
  }
  return OrchestratorWatchHandle(std::move(state));
}

}  // namespace kavo::infrastructure
