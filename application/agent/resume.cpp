#include "application/agent/resume.hpp"

#include <algorithm>

#include "application/layout/store.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/ports/agent_context_store.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/profile_store.hpp"
#include "domain/profile/agent_profile.hpp"
#include "domain/work/conversation.hpp"

namespace kavo::application {

AppResult<ListResumableAgentsOutput> ListResumableAgents::execute(const domain::Project& project) {
  // A layouts document that cannot be read is an error, not a project
  // with nothing to resume; a listing writes nothing.
  const LayoutsDoc doc = KAVO_TRY(read_doc(*ports_.fs, project));
  const auto manifest = ports_.store->load_manifest(project);
  if (!manifest) return ListResumableAgentsOutput{};
  const auto profiles = ports_.profiles->list().value_or(std::vector<domain::AgentProfile>{});

  ListResumableAgentsOutput rows;
  for (const auto& layout : doc.layouts)
    for (const auto& [node, agent_id] : layout.tree.agent_leaves()) {
      const auto* leaf = layout.tree.leaf(node);
      if (!leaf) continue;
      if (!leaf->agent_was_running && !leaf->conversation_id) continue;
      const auto entry = std::find_if(manifest->agents.begin(), manifest->agents.end(),
                                      [&](const auto& e) { return e.agent_id == agent_id; });
      if (entry == manifest->agents.end()) continue;
      bool supported = false;
      if (const auto agent = entry->to_agent()) {
        const auto profile = std::find_if(profiles.begin(), profiles.end(),
                                          [&](const auto& p) { return p.id == agent->profile_id; });
        supported = profile != profiles.end() && (profile->structured_adapter || profile->session);
      }
      rows.push_back(ResumableAgent{agent_id, entry->name, node, leaf->conversation_id,
                                    leaf->agent_was_running, supported});
    }
  return rows;
}

}  // namespace kavo::application
