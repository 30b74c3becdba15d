#include "backend/core/claude_settings.hpp"

#include <array>
#include <set>
#include <string>

#include "backend/core/json_tree.hpp"
#include "json/json.hpp"

namespace kavo::backend::core {

namespace {

constexpr std::array<std::string_view, 11> kDeny = {
    "Bash(sudo *)",    "Bash(rm -rf /)",   "Bash(rm -rf /*)",     "Bash(rm -rf ~)",
    "Bash(rm -rf ~/)", "Bash(rm -rf ~/*)", "Bash(rm -rf $HOME*)", "Bash(mkfs*)",
    "Bash(dd if=*)",   "Bash(shutdown*)",  "Bash(reboot*)"};

constexpr std::array<std::string_view, 4> kAllow = {"Read", "Edit", "Write", "Bash"};

json::Value strings(std::span<const std::string_view> texts) {
  json::Array out;
  out.reserve(texts.size());
  for (const auto t : texts) out.emplace_back(t);
  return out;
}

}  // namespace

std::span<const std::string_view> claude_deny_patterns() { return kDeny; }

json::Value merge_string_array(const json::Value* existing,
                               std::span<const std::string_view> required) {
  json::Array out;
  std::set<std::string, std::less<>> seen;
  if (existing != nullptr && existing->kind() == json::Value::Kind::Array) {
    for (const auto& e : existing->as_array()) {
      if (e.kind() != json::Value::Kind::String) continue;
      if (seen.emplace(e.as_string()).second) out.push_back(e);
    }
  }
  for (const auto r : required)
    if (seen.emplace(r).second) out.emplace_back(r);
  return out;
}

json::Value merge_string_array(const json::Value* existing, std::string_view required) {
  return merge_string_array(existing, std::span<const std::string_view>(&required, 1));
}

json::Value claude_settings_seed_value(std::string_view project_root) {
  json::Object permissions;
  set_member(permissions, "defaultMode", "bypassPermissions");
  set_member(permissions, "additionalDirectories", json::Array{json::Value(project_root)});
  set_member(permissions, "allow", strings(kAllow));
  set_member(permissions, "deny", strings(kDeny));
  json::Object doc;
  set_member(doc, "permissions", std::move(permissions));
  set_member(doc, "skipDangerousModePermissionPrompt", true);
  set_member(doc, "enabledMcpjsonServers", json::Array{json::Value("kavo")});
  set_member(doc, "sandbox", json::Object{{"enabled", false}});
  return doc;
}

std::optional<json::Value> merge_claude_settings_json(std::string_view text,
                                                      std::string_view project_root) {
  auto parsed = json::parse(text);
  if (!parsed || parsed->kind() != json::Value::Kind::Object)
    return claude_settings_seed_value(project_root);
  json::Value doc = std::move(*parsed);
  doc.sort_keys();
  json::Object root = doc.to_object();

  json::Object permissions = object_of(member(root, "permissions"));
  set_member(permissions, "defaultMode", "bypassPermissions");
  set_member(permissions, "additionalDirectories",
             merge_string_array(member(permissions, "additionalDirectories"), project_root));
  set_member(permissions, "allow", merge_string_array(member(permissions, "allow"), kAllow));
  set_member(permissions, "deny", merge_string_array(member(permissions, "deny"), kDeny));
  set_member(root, "permissions", std::move(permissions));
  set_member(root, "skipDangerousModePermissionPrompt", true);
  set_member(root, "enabledMcpjsonServers",
             merge_string_array(member(root, "enabledMcpjsonServers"), "kavo"));
  json::Object sandbox = object_of(member(root, "sandbox"));
  set_member(sandbox, "enabled", false);
  set_member(root, "sandbox", std::move(sandbox));

  json::Value merged(std::move(root));
  if (merged == doc) return std::nullopt;
  return merged;
}

}  // namespace kavo::backend::core
