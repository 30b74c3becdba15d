// The Codex configuration edits take any text: none fails, each ends its
// result with a line feed, and no line outside what they manage is lost.
#include "application/agent/lifecycle/codex_config.hpp"
#include "application/agent/lifecycle/toml_check.hpp"
#include "json/fuzz/engine.hpp"

namespace kavo::application {
namespace {

const std::vector<std::string> kMcp = {std::string(kMcpTableName)};
const std::vector<std::string> kTables = {"sandbox_workspace_write", "model_providers.\"corp\""};
const std::vector<std::string> kKeys = {"sandbox_mode", "approval_policy", "model",
                                        "model_provider"};
constexpr std::string_view kManaged =
    "sandbox_mode = \"workspace-write\"\napproval_policy = \"on-request\"\nmodel = \"m\"\n"
    "model_provider = \"corp\"\n\n[sandbox_workspace_write]\nnetwork_access = false\n\n"
    "[model_providers.\"corp\"]\nname = \"corp\"\n";
constexpr std::string_view kTable =
    "[mcp_servers.kavo]\ncommand = \"kavo\"\nargs = [\"mcp-server\"]\n";

void shapes(const fuzz::Input& in) {
  const std::string_view body = in.text();
  const std::string config = codex_config_toml(body, kTable, "/r/.kavoi/run/a", "/r");
  if (!config.ends_with('\n') || config.ends_with("\n\n"))
    fuzz::broken("codex_config_toml", "does not end with one line feed", fuzz::escaped(config));
  if (auto lost = testing::lost_line(body, config, kMcp, {}))
    fuzz::broken("codex_config_toml", "lost a line", fuzz::escaped(*lost));

  const std::string merged = merge_managed_toml(body, kTables, kKeys, kManaged);
  if (!merged.ends_with('\n'))
    fuzz::broken("merge_managed_toml", "does not end with a line feed", fuzz::escaped(merged));
  if (auto lost = testing::lost_line(body, merged, kTables, kKeys))
    fuzz::broken("merge_managed_toml", "lost a line", fuzz::escaped(*lost));
  // The text as managed content too: whatever it holds is taken or skipped.
  (void)merge_managed_toml(kManaged, kTables, kKeys, body);

  const std::string trusted = ensure_codex_trust(body, "/r");
  if (ensure_codex_trust(trusted, "/r") != trusted)
    fuzz::broken("ensure_codex_trust", "adds a second entry", fuzz::escaped(trusted));
}

const char* const kSeeds[] = {
    "model = \"o3\"\n[tui]\nx = 1\n[mcp_servers.kavo]\ncommand = \"old\"\n\n# c\n[b]\n",
    "[mcp_servers.kavo]\na = 1\n[mcp_servers.kavo.env]\nK = \"v\"\r\n[mcp_servers.kavo]\n",
    "sandbox_mode = \"x\"\nsandbox_mode = \"y\"\n[sandbox_workspace_write]\nsandbox_mode = 1",
    "  [projects.\"/r\"]  \ntrust_level = \"no\"\n\n\n",
    "a\rb\n\x7f = 1\n[[arr]]\n\xef\xbb\xbfkey = 2",
};

const fuzz::Registration kShapes(shapes, kSeeds);

}  // namespace
}  // namespace kavo::application
