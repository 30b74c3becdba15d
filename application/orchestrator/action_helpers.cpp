#include <fmt/core.h>

#include <vector>

#include "application/orchestrator/actions.hpp"
#include "base/ascii.hpp"
#include "base/lossy_utf8.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/profile/agent_profile.hpp"
#include "domain/validation.hpp"
#include "json/json.hpp"

namespace kavo::application {

namespace {

AppError invalid(std::string_view text) { return AppError::Invalid{std::string(text)}; }

struct Components {
  bool rooted = false;
  std::vector<std::string_view> parts;
  bool parent = false;  // a ".." was met
};

// Lexical components: empty and "." parts vanish, ".." is reported.
Components components_of(std::string_view path) {
  Components out;
  out.rooted = path.starts_with('/');
  std::size_t i = 0;
  while (i <= path.size()) {
    const std::size_t end = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, end - i);
    if (part == "..")
      out.parent = true;
    else if (!part.empty() && part != ".")
      out.parts.push_back(part);
    i = end + 1;
  }
  return out;
}

}  // namespace

std::string normalise(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text)
    if (is_ascii_letter(c) || is_ascii_digit(c)) out.push_back(to_ascii_lower(c));
  return out;
}

AppResult<domain::ProfileId> resolve_profile(domain::ProfileStore& profiles,
                                             std::string_view reference) {
  const std::string wanted = normalise(reference);
  auto listed = profiles.list();
  if (!listed) return std::unexpected(to_app_error(listed.error()));
  for (const domain::AgentProfile& profile : *listed) {
    if (normalise(profile.command) == wanted || normalise(profile.name) == wanted ||
        profile.id.to_string() == reference)
      return profile.id;
  }
  return std::unexpected(AppError::NotFound{fmt::format("profile matching '{}'", reference)});
}

AppResult<domain::ProjectPath> resolve_background_cwd(std::string_view root,
                                                      std::optional<std::string> cwd) {
  const std::string_view trimmed =
      cwd ? domain::validation::trim_white_space(*cwd) : std::string_view{};
  std::string candidate;
  if (trimmed.empty()) {
    candidate = root;
  } else if (trimmed.starts_with('/')) {
    candidate = trimmed;
  } else {
    candidate = root;
    if (!candidate.ends_with('/')) candidate += '/';
    candidate += trimmed;
  }

  const Components path = components_of(candidate);
  if (path.parent) return std::unexpected(invalid("background task cwd must not contain `..`"));
  const Components base = components_of(root);
  bool under = path.rooted == base.rooted && !base.parent && path.parts.size() >= base.parts.size();
  for (std::size_t i = 0; under && i < base.parts.size(); ++i)
    under = path.parts[i] == base.parts[i];
  if (!under)
    return std::unexpected(invalid("background task cwd must stay under the project root"));

  std::string rebuilt = path.rooted ? "/" : "";
  for (std::size_t i = 0; i < path.parts.size(); ++i) {
    if (i > 0) rebuilt += '/';
    rebuilt += path.parts[i];
  }
  if (!valid_utf8(rebuilt))
    return std::unexpected(invalid("background task cwd is not valid UTF-8"));
  auto made = domain::ProjectPath::create(std::move(rebuilt));
  if (!made) return std::unexpected(invalid("invalid background task cwd"));
  return std::move(*made);
}

std::optional<json::Value> workstate_row(const LeanLiveEntry& entry,
                                         const std::map<domain::AgentId, std::string>& names) {
  const auto name = names.find(entry.agent_id);
  if (name == names.end()) return std::nullopt;
  auto status = json::to_value(entry.status);
  KAVO_INVARIANT(status.has_value(), "a work status always writes");
  json::Object row;
  row.emplace_back("agent", name->second);
  row.emplace_back("intent", entry.intent);
  if (entry.last_delegation) row.emplace_back("lastDelegation", entry.last_delegation->to_string());
  row.emplace_back("status", std::move(*status));
  if (entry.ticket) row.emplace_back("ticket", entry.ticket->to_string());
  return json::Value(std::move(row));
}

}  // namespace kavo::application
