#include "infrastructure/orchestrator/mcp/endpoint.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "domain/ports/agent_processes.hpp"
#include "domain/validation.hpp"
#include "infrastructure/orchestrator/mcp/server.hpp"
#include "infrastructure/orchestrator/mcp/transport.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure {
namespace {

// Creates each missing folder of an absolute path, mode 0700; the folders
// that exist are left as they are.
void make_parents(const std::string& path) {
  for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
    ::mkdir(path.substr(0, at).c_str(), 0700);
}

// The folder as a real folder of ours with mode 0700, or false.
bool own_private_folder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno == ENOENT) {
    make_parents(folder);
    ::mkdir(folder.c_str(), 0700);
  }
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
  if (ok && (st.st_mode & 07777) != 0700) ok = ::fchmod(fd, 0700) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::string project_hex(domain::ProjectId project) {
  std::string hex = project.to_string();
  std::erase(hex, '-');
  return hex;
}

std::optional<std::string> mcp_endpoint_in(domain::ProjectId project,
                                           const std::vector<std::string>& bases) {
  const std::string hex = project_hex(project);
  for (std::string base : bases) {
    if (base.empty() || base.front() != '/') continue;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    const std::string folder = (base == "/" ? std::string() : base) + "/kavo-mcp";
    const std::string path = folder + "/" + hex + "/" + std::string(kMcpSocketName);
    // A path that does not fit a socket address could never be bound.
    if (path.size() >= sizeof(sockaddr_un::sun_path)) continue;
    if (own_private_folder(folder) && own_private_folder(folder + "/" + hex)) return path;
  }
  return std::nullopt;
}

std::optional<std::string> mcp_endpoint(domain::ProjectId project) {
  std::vector<std::string> bases;
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"})
    if (const char* value = std::getenv(name)) bases.emplace_back(value);
  bases.emplace_back("/tmp");
  return mcp_endpoint_in(project, bases);
}

Handshake parse_handshake(std::string_view line) {
  const auto parsed = json::parse(domain::validation::trim_white_space(line));
  Handshake out;
  if (!parsed || parsed->kind() != json::Value::Kind::Object) return out;
  auto text = [&](std::string_view key) {
    const json::Value* v = parsed->find(key);
    return v && v->kind() == json::Value::Kind::String ? v->as_string() : std::string();
  };
  out.project = text("project");
  out.requester = text("requester");
  return out;
}

std::string handshake_line(domain::ProjectId project, std::string_view requester) {
  json::Writer w(json::Style::Compact);
  w.begin_object();
  w.key("project");
  w.string(project_hex(project));
  w.key("requester");
  w.string(requester);
  w.end_object();
  return w.take() + "\n";
}

}  // namespace kavo::infrastructure
