// The documents of agents and plugins: a project's agents.json, the plugin
// registry.json and the contributions of a plugin manifest.
#include "domain/agent/manifest.hpp"
#include "domain/plugin/contributions.hpp"
#include "domain/plugin/registry.hpp"
#include "json/fuzz/engine.hpp"

namespace kavo::domain {
namespace {

void shapes(const fuzz::Input& in) {
  in.check<AgentManifest>("AgentManifest");
  in.check<PluginRegistry>("PluginRegistry");
  in.check<RawContributes>("RawContributes");
}

const char* const kSeeds[] = {
    R"({"version":1,"agents":[{"agentId":"00000000-0000-4000-8000-000000000001","name":"Ada","mdPath":"agents/ada.md","profileId":"00000000-0000-4000-8000-000000000002","templateId":"00000000-0000-4000-8000-000000000003","synchronized":true,"syncedTemplateVersion":4,"skills":[{"skillId":"00000000-0000-4000-8000-000000000004","scope":"project"}]},{"agentId":"00000000-0000-4000-8000-000000000005","name":"Bob","mdPath":"bob.md","profileId":"00000000-0000-4000-8000-000000000002","synchronized":false}],"orchestrator":"00000000-0000-4000-8000-000000000005"})",
    R"({"version":1,"plugins":[{"id":"kanban","lifecycleState":"pending-enable","source":{"kind":"archive","path_label":"kanban.zip"},"contentHash":"ab12","restartRequired":true,"error":null},{"id":"notes","lifecycleState":"invalid","source":{"kind":"directory","path_label":"/src/notes"},"contentHash":"FF","error":"bad manifest"}]})",
    R"({"menus":[{"id":"m","label":"M","topLevel":true,"icon":"i.png","order":-1}],"menuItems":[{"id":"i","targetMenuId":"m","label":"I","command":"run.it","when":"x"}],"layouts":[{"type":"board","label":"B","component":"Board"}],"mcpServers":[{"id":"srv","displayName":"S","command":"node","transport":"stdio","args":["a"],"env":{"B":"2","A":"1"},"cwd":"${pluginRoot}","autoStart":true}]})",
};

const fuzz::Registration kShapes(shapes, kSeeds);

}  // namespace
}  // namespace kavo::domain
