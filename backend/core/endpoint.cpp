#include "backend/core/endpoint.hpp"

#include <fmt/core.h>
#include <unistd.h>

#include <climits>

#include "base/lossy_utf8.hpp"

namespace kavo::backend::core {

std::string project_simple_id(domain::ProjectId project) {
  std::string text = project.to_string();
  std::erase(text, '-');
  return text;
}

std::optional<std::string> kavo_exe_path(const CoreEnvironment& env) {
  if (env.appimage) return *env.appimage;
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
  return lossy_utf8(std::string_view(buf, static_cast<std::size_t>(n)));
}

domain::McpRuntime mcp_runtime(std::string executable, std::string endpoint,
                               domain::ProjectId project, domain::AgentId agent) {
  return {std::move(executable), std::move(endpoint), project_simple_id(project),
          agent.to_string()};
}

std::function<void(std::string_view)> ready_sink(
    std::function<void(domain::AgentId)> release_cold_start) {
  return [release = std::move(release_cold_start)](std::string_view requester) {
    if (const auto uuid = Uuid::parse(requester)) release(domain::AgentId::from_uuid(*uuid));
  };
}

}  // namespace kavo::backend::core
