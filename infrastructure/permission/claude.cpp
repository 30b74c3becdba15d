#include "infrastructure/permission/claude.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>

#include "base/overloaded.hpp"
#include "infrastructure/permission/escape.hpp"

namespace kavo::infrastructure {

namespace permission {

using domain::Capability;
using domain::Effect;

void push_path_entries(std::vector<std::string>& out, std::string_view tool,
                       const domain::PathScope& paths) {
  if (paths.empty()) {
    out.emplace_back(tool);
    return;
  }
  for (const domain::Glob& g : paths) out.push_back(fmt::format("{}({})", tool, g.pattern));
}

std::vector<std::string> claude_permission_entries(const domain::EffectivePermissions& permissions,
                                                   Effect wanted) {
  std::vector<std::string> out;
  for (const domain::PermissionRule& rule : permissions.rules) {
    if (rule.effect != wanted) continue;
    switch (rule.capability) {
      case Capability::Read: push_path_entries(out, "Read", rule.paths); break;
      case Capability::Write:
        push_path_entries(out, "Edit", rule.paths);
        push_path_entries(out, "Write", rule.paths);
        break;
      case Capability::Delete:
        if (rule.paths.empty()) out.emplace_back("Bash(rm *)");
        for (const domain::Glob& g : rule.paths)
          out.push_back(fmt::format("Bash(rm {})", g.pattern));
        break;
      case Capability::ExecuteBash:
        if (rule.commands.empty()) out.emplace_back("Bash");
        for (const domain::CommandRule& c : rule.commands) {
          if (c.effect != wanted) continue;
          const std::string text =
              std::visit(Overloaded{[](const domain::CommandExact& m) { return m.value; },
                                    [](const domain::CommandPrefix& m) { return m.value + "*"; },
                                    [](const domain::CommandGlob& m) { return m.value.pattern; }},
                         c.matcher);
          out.push_back(fmt::format("Bash({})", text));
        }
        break;
    }
  }
  return out;
}

}  // namespace permission

namespace {

constexpr std::array<std::string_view, 11> kAlwaysDenied = {
    "Bash(sudo *)",    "Bash(rm -rf /)",   "Bash(rm -rf /*)",     "Bash(rm -rf ~)",
    "Bash(rm -rf ~/)", "Bash(rm -rf ~/*)", "Bash(rm -rf $HOME*)", "Bash(mkfs*)",
    "Bash(dd if=*)",   "Bash(shutdown*)",  "Bash(reboot*)"};

std::string_view default_mode(domain::Posture p) {
  switch (p) {
    case domain::Posture::Ask: return "acceptEdits";
    case domain::Posture::Allow: return "bypassPermissions";
    case domain::Posture::Deny: return "plan";
  }
  return "acceptEdits";
}

}  // namespace

domain::PermissionProjection ClaudePermissionProjector::project(
    const std::optional<domain::EffectivePermissions>& permissions, bool /*network_allowed*/,
    const domain::ProjectionContext& context) {
  if (!permissions && !context.model) return {};
  const std::string model_line =
      context.model ? fmt::format("  \"model\": {},\n", json_quoted(*context.model)) : "";
  std::string content;
  if (!permissions) {
    content = "{\n" + model_line + "  \"enabledMcpjsonServers\": [\"kavo\"]\n}\n";
  } else {
    std::vector<std::string> allow =
        permission::claude_permission_entries(*permissions, domain::Effect::Allow);
    if (allow.empty()) allow = {"Read", "Edit", "Write", "Bash"};
    std::vector<std::string> deny =
        permission::claude_permission_entries(*permissions, domain::Effect::Deny);
    for (std::string_view fixed : kAlwaysDenied)
      if (std::find(deny.begin(), deny.end(), fixed) == deny.end()) deny.emplace_back(fixed);
    content = fmt::format(
        "{{\n"
        "{}"
        "  \"permissions\": {{\n"
        "    \"defaultMode\": \"{}\",\n"
        "    \"additionalDirectories\": [\n"
        "      {}\n"
        "    ],\n"
        "    \"allow\": {},\n"
        "    \"deny\": {}\n"
        "  }},\n"
        "  \"skipDangerousModePermissionPrompt\": true,\n"
        "  \"enabledMcpjsonServers\": [\"kavo\"],\n"
        "  \"sandbox\": {{\n"
        "    \"enabled\": false\n"
        "  }}\n"
        "}}\n",
        model_line, default_mode(permissions->fallback), json_quoted(context.project_root),
        permission::json_string_array(allow), permission::json_string_array(deny));
  }
  domain::PermissionProjection out;
  out.files.emplace_back(
      domain::ProjectedFile::WholeFile{std::string(kClaudeSettingsPath), std::move(content)});
  return out;
}

}  // namespace kavo::infrastructure
