#include "infrastructure/permission/claude.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavo::infrastructure {
namespace {

using domain::Capability;
using domain::CommandExact;
using domain::CommandGlob;
using domain::CommandPrefix;
using domain::CommandRule;
using domain::Effect;
using domain::EffectivePermissions;
using domain::Glob;
using domain::PermissionRule;
using domain::Posture;

PermissionRule rule(Capability cap, Effect effect, std::vector<std::string> paths = {},
                    std::vector<CommandRule> commands = {}) {
  PermissionRule r{cap, effect, {}, std::move(commands)};
  for (auto& p : paths) r.paths.push_back(Glob{std::move(p)});
  return r;
}

TEST(ClaudePermissionEntries, ByCapability) {
  struct Case {
    std::string name;
    std::vector<PermissionRule> rules;
    Effect wanted;
    std::vector<std::string> entries;
  };
  const std::vector<Case> cases = {
      {"read",
       {rule(Capability::Read, Effect::Allow, {"src/**", "docs/*"})},
       Effect::Allow,
       {"Read(src/**)", "Read(docs/*)"}},
      {"read without paths", {rule(Capability::Read, Effect::Allow)}, Effect::Allow, {"Read"}},
      {"write, edits before writes",
       {rule(Capability::Write, Effect::Allow, {"A", "B"})},
       Effect::Allow,
       {"Edit(A)", "Edit(B)", "Write(A)", "Write(B)"}},
      {"write without paths",
       {rule(Capability::Write, Effect::Allow)},
       Effect::Allow,
       {"Edit", "Write"}},
      {"delete",
       {rule(Capability::Delete, Effect::Deny, {"tmp/*"})},
       Effect::Deny,
       {"Bash(rm tmp/*)"}},
      {"delete without paths",
       {rule(Capability::Delete, Effect::Deny)},
       Effect::Deny,
       {"Bash(rm *)"}},
      {"bash without commands",
       {rule(Capability::ExecuteBash, Effect::Allow)},
       Effect::Allow,
       {"Bash"}},
      {"bash matchers; a command of the other effect is in neither list",
       {rule(Capability::ExecuteBash, Effect::Allow, {},
             {{CommandExact{"git status"}, Effect::Allow},
              {CommandPrefix{"cargo "}, Effect::Allow},
              {CommandGlob{Glob{"npm run *"}}, Effect::Allow},
              {CommandExact{"git push"}, Effect::Deny}})},
       Effect::Allow,
       {"Bash(git status)", "Bash(cargo *)", "Bash(npm run *)"}},
      {"the other effect's rules are skipped; order and repeats kept",
       {rule(Capability::Read, Effect::Deny, {"x"}), rule(Capability::Read, Effect::Allow, {"a"}),
        rule(Capability::Read, Effect::Allow, {"a"})},
       Effect::Allow,
       {"Read(a)", "Read(a)"}},
      {"denied command of an allow rule is not a deny entry",
       {rule(Capability::ExecuteBash, Effect::Allow, {}, {{CommandExact{"rm"}, Effect::Deny}})},
       Effect::Deny,
       {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(permission::claude_permission_entries(EffectivePermissions{c.rules, Posture::Ask},
                                                    c.wanted),
              c.entries)
        << c.name;
  }
}

const std::string kDenyTail =
    "      \"Bash(sudo *)\",\n"
    "      \"Bash(rm -rf /)\",\n"
    "      \"Bash(rm -rf /*)\",\n"
    "      \"Bash(rm -rf ~)\",\n"
    "      \"Bash(rm -rf ~/)\",\n"
    "      \"Bash(rm -rf ~/*)\",\n"
    "      \"Bash(rm -rf $HOME*)\",\n";
const std::string kDenyEnd =
    "      \"Bash(dd if=*)\",\n"
    "      \"Bash(shutdown*)\",\n"
    "      \"Bash(reboot*)\"\n";

std::string settings(std::string_view model_line, std::string_view mode, std::string_view root,
                     std::string_view allow, std::string_view deny) {
  return std::string("{\n") + std::string(model_line) +
         "  \"permissions\": {\n"
         "    \"defaultMode\": \"" +
         std::string(mode) +
         "\",\n"
         "    \"additionalDirectories\": [\n"
         "      " +
         std::string(root) +
         "\n"
         "    ],\n"
         "    \"allow\": " +
         std::string(allow) +
         ",\n"
         "    \"deny\": " +
         std::string(deny) +
         "\n"
         "  },\n"
         "  \"skipDangerousModePermissionPrompt\": true,\n"
         "  \"enabledMcpjsonServers\": [\"kavo\"],\n"
         "  \"sandbox\": {\n"
         "    \"enabled\": false\n"
         "  }\n"
         "}\n";
}

TEST(ClaudePermissionProjector, SettingsFiles) {
  const std::string fixed_deny =
      "[\n" + kDenyTail + "      \"Bash(mkfs*)\",\n" + kDenyEnd + "    ]";
  const std::string default_allow =
      "[\n      \"Read\",\n      \"Edit\",\n      \"Write\",\n      \"Bash\"\n    ]";
  struct Case {
    std::string name;
    std::optional<EffectivePermissions> permissions;
    std::optional<std::string> model;
    std::string root;
    std::optional<std::string> content;  // none: no file at all
  };
  const std::vector<Case> cases = {
      {"nothing to project", std::nullopt, std::nullopt, "/p", std::nullopt},
      {"model alone", std::nullopt, "opus", "/p",
       "{\n  \"model\": \"opus\",\n  \"enabledMcpjsonServers\": [\"kavo\"]\n}\n"},
      {"ask, no allow rule, a quoted root", EffectivePermissions{{}, Posture::Ask}, std::nullopt,
       "/p/a\"b\\c", settings("", "acceptEdits", "\"/p/a\\\"b\\\\c\"", default_allow, fixed_deny)},
      {"allow with a model that needs escaping", EffectivePermissions{{}, Posture::Allow},
       "m\"\n\x7f", "/p",
       settings("  \"model\": \"m\\\"\\n\x7f\",\n", "bypassPermissions", "\"/p\"", default_allow,
                fixed_deny)},
      {"deny posture; a denied mkfs* keeps its place and is not repeated",
       EffectivePermissions{{rule(Capability::Read, Effect::Allow, {"src/**"}),
                             rule(Capability::ExecuteBash, Effect::Deny, {},
                                  {{CommandExact{"mkfs*"}, Effect::Deny}}),
                             rule(Capability::Delete, Effect::Deny, {"a\"b"})},
                            Posture::Deny},
       std::nullopt, "/p",
       settings("", "plan", "\"/p\"", "[\n      \"Read(src/**)\"\n    ]",
                "[\n      \"Bash(mkfs*)\",\n      \"Bash(rm a\\\"b)\",\n" + kDenyTail + kDenyEnd +
                    "    ]")},
  };
  ClaudePermissionProjector projector;
  for (const Case& c : cases) {
    for (bool network : {true, false}) {
      domain::ProjectionContext ctx{c.root,       "/run",       c.model,
                                    std::nullopt, std::nullopt, std::nullopt};
      const domain::PermissionProjection got = projector.project(c.permissions, network, ctx);
      EXPECT_TRUE(got.args.empty()) << c.name;
      EXPECT_TRUE(got.env.empty()) << c.name;
      if (!c.content) {
        EXPECT_TRUE(got.files.empty()) << c.name;
        continue;
      }
      ASSERT_EQ(got.files.size(), 1u) << c.name;
      const auto* file = std::get_if<domain::ProjectedFile::WholeFile>(&got.files[0].value);
      ASSERT_NE(file, nullptr) << c.name;
      EXPECT_EQ(file->path, ".claude/settings.local.json");
      EXPECT_EQ(file->content, *c.content) << c.name;
    }
  }
  EXPECT_EQ(projector.key(), domain::ProjectorKey::Claude);
  EXPECT_EQ(projector.owned_replace_paths(),
            std::vector<std::string>{".claude/settings.local.json"});
}

}  // namespace
}  // namespace kavo::infrastructure
