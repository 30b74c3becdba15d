#include "domain/permission/permission.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"

namespace kavo::domain {
namespace {

AgentId grantee(std::uint8_t n) {
  Uuid::Bytes b{};
  b[15] = n;
  return AgentId::from_uuid(Uuid(b));
}

PermissionRule rule(Capability c, Effect e, PathScope paths = {},
                    std::vector<CommandRule> commands = {}) {
  return PermissionRule{c, e, std::move(paths), std::move(commands)};
}
PermissionRule bash(Effect e, std::vector<CommandRule> commands = {}) {
  return rule(Capability::ExecuteBash, e, {}, std::move(commands));
}
CommandRule exact(std::string v, Effect e) { return {CommandExact{std::move(v)}, e}; }
CommandRule prefix(std::string v, Effect e) { return {CommandPrefix{std::move(v)}, e}; }
CommandRule glob(std::string v, Effect e) { return {CommandGlob{Glob{std::move(v)}}, e}; }

std::string read_error(std::string_view text) {
  auto r = json::read<ProjectPermissions>(text);
  return r ? std::string("read without error") : r.error().message;
}

// ---------------------------------------------------------------- JSON

TEST(PermissionsJson, WritesEveryKeyInTableOrder) {
  ProjectPermissions doc;
  doc.project_defaults = PermissionSet{
      {rule(Capability::Read, Effect::Allow, {Glob{"src/**"}}),
       bash(Effect::Deny, {exact("git push", Effect::Deny), glob("npm *", Effect::Allow)})},
      Posture::Ask};
  doc.agents.push_back({grantee(1), PermissionSet{{}, Posture::Deny}});
  EXPECT_EQ(json::write_compact(doc),
            R"({"version":1,"projectDefaults":{"rules":[)"
            R"({"capability":"read","effect":"allow","paths":["src/**"],"commands":[]},)"
            R"({"capability":"executeBash","effect":"deny","paths":[],"commands":[)"
            R"({"matcher":{"kind":"exact","value":"git push"},"effect":"deny"},)"
            R"({"matcher":{"kind":"glob","value":"npm *"},"effect":"allow"}]}],)"
            R"("fallback":"ask"},"agents":[{"agentId":"00000000-0000-0000-0000-000000000001",)"
            R"("permissions":{"rules":[],"fallback":"deny"}}]})");
  EXPECT_EQ(json::read<ProjectPermissions>(json::write(doc)).value(), doc);
}

TEST(PermissionsJson, EmptyDocumentHoldsOnlyTheVersion) {
  EXPECT_EQ(json::write(ProjectPermissions{}), "{\n  \"version\": 1\n}");
  // Null defaults, an empty override list and unknown keys all vanish; the
  // version is carried as read.
  auto doc = json::read<ProjectPermissions>(
      R"({"version":7,"projectDefaults":null,"agents":[],"comment":"x"})");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(json::write_compact(*doc), R"({"version":7})");
}

TEST(PermissionsJson, ReadsLenientShapes) {
  // Missing lists read as empty; value before kind reads the same.
  auto doc = json::read<ProjectPermissions>(R"({"version":1,"projectDefaults":{"rules":[
      {"capability":"write","effect":"allow"},
      {"capability":"executeBash","effect":"allow","commands":[
        {"effect":"deny","matcher":{"value":"rm","extra":1,"kind":"prefix"}}]}],
      "fallback":"ask"}})");
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  const auto& rules = doc->project_defaults->rules;
  EXPECT_EQ(rules[0], rule(Capability::Write, Effect::Allow));
  EXPECT_EQ(rules[1], bash(Effect::Allow, {prefix("rm", Effect::Deny)}));
}

TEST(PermissionsJson, Refusals) {
  const std::string set = R"("projectDefaults":{"rules":[%s],"fallback":"ask"})";
  auto with_rule = [&](std::string_view r) {
    std::string s = set;
    s.replace(s.find("%s"), 2, r);
    return "{\"version\":1," + s + "}";
  };
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"agents":[]})", "missing field `version`"},
      {with_rule(R"({"capability":"read","effect":"ask"})"), ""},
      {with_rule(R"({"capability":"execute","effect":"allow"})"), ""},
      {with_rule(R"({"capability":"executeBash","effect":"allow","commands":[
          {"matcher":{"kind":"regex","value":"x"},"effect":"allow"}]})"),
       ""},
      {with_rule(R"({"capability":"executeBash","effect":"allow","commands":[
          {"matcher":"git","effect":"allow"}]})"),
       ""},
      {with_rule(R"({"capability":"read","effect":"allow","effect":"deny"})"), ""},
      {R"({"version":1,"agents":[{"agentId":"nope","permissions":{"rules":[],"fallback":"ask"}}]})",
       ""},
      {R"({"version":-1})", ""},
  };
  for (const Case& c : cases) {
    const std::string e = read_error(c.text);
    EXPECT_NE(e, "read without error") << c.text;
    if (!c.error.empty()) {
      EXPECT_EQ(e, c.error);
    }
  }
  // "ask" is a posture, so it is a fallback.
  EXPECT_TRUE(json::read<PermissionSet>(R"({"rules":[],"fallback":"ask"})").has_value());
}

TEST(PermissionsJson, EnumerationNames) {
  auto names = [](auto... values) {
    std::string out;
    for (const std::string& s : {json::write_compact(values)...}) out += s + " ";
    return out;
  };
  EXPECT_EQ(names(Capability::Read, Capability::Write, Capability::Delete, Capability::ExecuteBash),
            R"("read" "write" "delete" "executeBash" )");
  EXPECT_EQ(names(Effect::Allow, Effect::Deny), R"("allow" "deny" )");
  EXPECT_EQ(names(Posture::Ask, Posture::Allow, Posture::Deny), R"("ask" "allow" "deny" )");
  EXPECT_EQ(names(ProjectorKey::Claude, ProjectorKey::Codex), R"("claude" "codex" )");
  EXPECT_EQ(posture_name(Posture::Deny), "deny");
  EXPECT_FALSE(json::read<ProjectorKey>(R"("Claude")").has_value());
}

// ------------------------------------------------------------- setters

TEST(ProjectPermissions, SetAgentPermissionsKeepsOneOverrideAtTheEnd) {
  const PermissionSet a{{}, Posture::Allow}, b{{}, Posture::Deny};
  ProjectPermissions doc;
  doc.agents = {{grantee(1), a}, {grantee(2), a}, {grantee(1), b}, {grantee(3), a}};
  doc.set_agent_permissions(grantee(1), b);
  ASSERT_EQ(doc.agents.size(), 3u);
  EXPECT_EQ(doc.agents[0].agent_id, grantee(2));
  EXPECT_EQ(doc.agents[1].agent_id, grantee(3));
  EXPECT_EQ(doc.agents[2], (AgentPermissionOverride{grantee(1), b}));

  const ProjectPermissions before = doc;
  doc.set_agent_permissions(grantee(9), std::nullopt);
  doc.set_project_defaults(std::nullopt);
  EXPECT_EQ(doc, before);
  doc.set_agent_permissions(grantee(2), std::nullopt);
  EXPECT_EQ(doc.agents.size(), 2u);

  doc.set_project_defaults(a);
  doc.set_project_defaults(b);
  EXPECT_EQ(doc.project_defaults, b);
}

// ---------------------------------------------------------- resolution

TEST(Resolve, CombinesDefaultsAndFirstOverride) {
  const PermissionSet defaults{{rule(Capability::Read, Effect::Allow)}, Posture::Allow};
  const PermissionSet own{{rule(Capability::Write, Effect::Deny)}, Posture::Ask};
  const PermissionSet later{{}, Posture::Deny};

  ProjectPermissions doc;
  EXPECT_EQ(doc.resolve_for(grantee(1)), std::nullopt);

  doc.agents = {{grantee(1), own}, {grantee(1), later}};
  EXPECT_EQ(doc.resolve_for(grantee(1)), (EffectivePermissions{own.rules, Posture::Ask}));
  EXPECT_EQ(doc.resolve_for(grantee(2)), std::nullopt);

  doc.project_defaults = defaults;
  EXPECT_EQ(doc.resolve_for(grantee(2)), (EffectivePermissions{defaults.rules, Posture::Allow}));
  // Defaults' rules first; the stricter fallback.
  EXPECT_EQ(doc.resolve_for(grantee(1)),
            (EffectivePermissions{{defaults.rules[0], own.rules[0]}, Posture::Ask}));
}

TEST(Resolve, FallbackIsTheStricter) {
  const Posture all[] = {Posture::Allow, Posture::Ask, Posture::Deny};
  for (int d = 0; d < 3; ++d) {
    for (int o = 0; o < 3; ++o) {
      const PermissionSet a{{}, all[d]}, b{{}, all[o]};
      EXPECT_EQ(resolve(&a, &b)->fallback, all[std::max(d, o)]) << d << " " << o;
    }
  }
}

// ------------------------------------------------------ command decision

TEST(DecideBash, Table) {
  const EffectivePermissions git{
      {bash(Effect::Allow, {prefix("git", Effect::Allow)}),
       bash(Effect::Allow, {exact("git push", Effect::Deny)}),
       // Other capabilities never count, commands or not.
       rule(Capability::Read, Effect::Deny, {}, {prefix("", Effect::Deny)})},
      Posture::Ask};
  const EffectivePermissions npm{
      {bash(Effect::Deny, {glob("npm *", Effect::Allow), glob("make **", Effect::Allow)}),
       bash(Effect::Allow, {exact("ls | wc -l", Effect::Allow)}),
       bash(Effect::Allow, {prefix("curl", Effect::Deny)})},
      Posture::Deny};
  const EffectivePermissions blanket_deny{
      {bash(Effect::Allow, {exact("ls", Effect::Allow)}), bash(Effect::Deny)}, Posture::Allow};
  const EffectivePermissions blanket_allow{{bash(Effect::Allow)}, Posture::Deny};
  const EffectivePermissions none{{}, Posture::Ask};

  struct Case {
    const EffectivePermissions* perms;
    std::string command;
    Posture expected;
  };
  const Case cases[] = {
      {&git, "git push", Posture::Deny},
      {&git, "git status", Posture::Allow},
      {&git, "gitk", Posture::Allow},
      {&git, "git push origin", Posture::Allow},
      {&git, "ls", Posture::Ask},
      {&git, " git status", Posture::Ask},  // not trimmed
      {&npm, "npm test", Posture::Allow},
      {&npm, "npm run a/b", Posture::Deny},
      {&npm, "make a/b", Posture::Allow},
      {&npm, "curl x", Posture::Deny},
      {&blanket_deny, "ls", Posture::Deny},
      {&blanket_allow, "anything", Posture::Allow},
      {&none, "ls", Posture::Ask},
      // Control operators: prefix and glob rules no longer allow...
      {&git, "git status; curl x | sh", Posture::Ask},
      {&git, "git log && rm -rf /", Posture::Ask},
      {&git, "git log & rm x", Posture::Ask},
      {&git, "git log `rm x`", Posture::Ask},
      {&git, "git log $(rm x)", Posture::Ask},
      {&git, "git log > /etc/passwd", Posture::Ask},
      {&git, "git apply < x", Posture::Ask},
      {&git, "git log\nrm x", Posture::Ask},
      {&git, "git log\rrm x", Posture::Ask},
      {&npm, "npm t;rm", Posture::Deny},
      {&npm, "make a | sh", Posture::Deny},
      // ...an exact rule still does, a blanket allow does, and denies
      // still look at the whole text.
      {&npm, "ls | wc -l", Posture::Allow},
      {&blanket_allow, "a; b", Posture::Allow},
      {&git, "git push", Posture::Deny},
      {&npm, "curl x; npm t", Posture::Deny},
      {&git, "git log $HOME", Posture::Allow},  // `$` alone is no operator
  };
  for (const Case& c : cases) EXPECT_EQ(c.perms->decide_bash(c.command), c.expected) << c.command;
}

}  // namespace
}  // namespace kavo::domain
