#include "domain/permission/opencode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.hpp"

namespace kavo::domain {
namespace {

PermissionRule write_rule(Effect e, std::vector<std::string> globs) {
  PermissionRule r{Capability::Write, e, {}, {}};
  for (auto& g : globs) r.paths.push_back(Glob{std::move(g)});
  return r;
}
PermissionRule bash_rule(Effect e, std::vector<CommandRule> commands = {}) {
  return PermissionRule{Capability::ExecuteBash, e, {}, std::move(commands)};
}

TEST(OpenCodeBlock, Table) {
  struct Case {
    std::string name;
    std::vector<PermissionRule> rules;
    Posture fallback;
    std::string block;
  };
  const Case cases[] = {
      {"no rules", {}, Posture::Ask, R"({"bash":"ask","edit":"ask"})"},
      {"scoped write allow",
       {write_rule(Effect::Allow, {"src/**"})},
       Posture::Deny,
       R"({"bash":"deny","edit":"deny"})"},
      {"blanket write deny",
       {write_rule(Effect::Deny, {"src/**", "**"})},
       Posture::Allow,
       R"({"bash":"allow","edit":"deny"})"},
      {"deny wins over an earlier allow",
       {write_rule(Effect::Allow, {"**"}), write_rule(Effect::Deny, {"*"})},
       Posture::Ask,
       R"({"bash":"ask","edit":"deny"})"},
      {"blanket write allow",
       {write_rule(Effect::Allow, {"*"})},
       Posture::Deny,
       R"({"bash":"deny","edit":"allow"})"},
      {"read and delete play no part",
       {PermissionRule{Capability::Read, Effect::Deny, {Glob{"**"}}, {}},
        PermissionRule{Capability::Delete, Effect::Deny, {Glob{"**"}}, {}}},
       Posture::Allow,
       R"({"bash":"allow","edit":"allow"})"},
      {"prefix command rule does not count",
       {bash_rule(Effect::Deny, {{CommandPrefix{"git"}, Effect::Deny}})},
       Posture::Ask,
       R"({"bash":"ask","edit":"ask"})"},
      {"glob star denies",
       {bash_rule(Effect::Allow, {{CommandGlob{Glob{"*"}}, Effect::Deny}})},
       Posture::Allow,
       R"({"bash":"deny","edit":"allow"})"},
      {"blanket bash allow",
       {bash_rule(Effect::Allow)},
       Posture::Deny,
       R"({"bash":"allow","edit":"deny"})"},
  };
  for (const Case& c : cases) {
    const auto block = opencode_permission_block(EffectivePermissions{c.rules, c.fallback});
    ASSERT_TRUE(block.has_value()) << c.name;
    EXPECT_EQ(json::write_compact(*block), c.block) << c.name;
  }
  EXPECT_EQ(opencode_permission_block(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace kavo::domain
