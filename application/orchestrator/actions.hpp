// The pieces of the orchestrator's agent commands that stand on their own:
// which profile a launch request names, where a background command may
// run, and how the live work state is listed to agents.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "application/error.hpp"
#include "application/workstate/live.hpp"
#include "domain/ids.hpp"
#include "domain/project.hpp"
#include "json/value.hpp"

namespace kavo::domain {
class ProfileStore;
}  // namespace kavo::domain

namespace kavo::application {

// The ASCII letters and digits of the text, letters lower-cased.
std::string normalise(std::string_view text);

// The first stored profile whose normalised command, else normalised name,
// equals the normalised reference, or whose id text is the reference byte
// for byte; NotFound "profile matching '<reference>'".
AppResult<domain::ProfileId> resolve_profile(domain::ProfileStore& profiles,
                                             std::string_view reference);

// The folder a background command runs in: the root for a blank `cwd`,
// else the trimmed `cwd` (joined under the root when relative), rebuilt
// without "." components. Refused (Invalid) with a ".." component, outside
// the root, as invalid UTF-8 or as a path that is not absolute.
AppResult<domain::ProjectPath> resolve_background_cwd(std::string_view root,
                                                      std::optional<std::string> cwd);

// One row of `workstate.read`: {"agent", "intent", "lastDelegation"?,
// "status", "ticket"?}; none for an agent the names do not hold.
std::optional<json::Value> workstate_row(const LeanLiveEntry& entry,
                                         const std::map<domain::AgentId, std::string>& names);

}  // namespace kavo::application
