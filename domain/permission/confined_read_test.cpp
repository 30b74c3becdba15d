#include "domain/permission/confined_read.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavo::domain {
namespace {

PermissionRule rule(Capability c, Effect e, std::vector<std::string> globs) {
  PermissionRule r{c, e, {}, {}};
  for (auto& g : globs) r.paths.push_back(Glob{std::move(g)});
  return r;
}

TEST(ConfinementReads, Table) {
  constexpr auto R = Capability::Read, W = Capability::Write;
  constexpr auto Allow = Effect::Allow, Deny = Effect::Deny;
  struct Case {
    std::string name;
    std::vector<PermissionRule> rules;
    Posture fallback;
    std::string path;
    bool reads;
  };
  const Case cases[] = {
      {"no rule, ask", {}, Posture::Ask, "/work/app/CLAUDE.md", true},
      {"the project read", {rule(R, Allow, {"**"})}, Posture::Ask, "/work/app/CLAUDE.md", true},
      {"written, so read", {rule(W, Allow, {"**"})}, Posture::Deny, "/work/app/CLAUDE.md", true},
      {"reading kept to src",
       {rule(R, Allow, {"src/**"})},
       Posture::Ask,
       "/work/app/CLAUDE.md",
       false},
      {"inside the read tree", {rule(R, Allow, {"src/**"})}, Posture::Ask, "/work/app/src/a", true},
      {"a neighbour of the tree",
       {rule(R, Allow, {"src/**"})},
       Posture::Ask,
       "/work/app/src2/a",
       false},
      {"everything denied", {}, Posture::Deny, "/work/app/CLAUDE.md", false},
      {"a denied tree",
       {rule(R, Allow, {"**"}), rule(R, Deny, {"secret/**"})},
       Posture::Allow,
       "/work/app/secret/key",
       false},
      {"a denied tree named bare",
       {rule(R, Deny, {"./secret"})},
       Posture::Allow,
       "/work/app/secret/deep/key",
       false},
      {"beside the denied tree",
       {rule(R, Allow, {"docs/**"}), rule(R, Deny, {"secret/**"})},
       Posture::Ask,
       "/work/app/docs/a.md",
       true},
      {"a denied pattern", {rule(R, Deny, {"**/.env"})}, Posture::Allow, "/work/app/a/.env", false},
      {"a read deny leaves the rest of the project",
       {rule(R, Allow, {"**"}), rule(R, Deny, {"secret/**"})},
       Posture::Deny,
       "/work/app/CLAUDE.md",
       true},
      {"within a denied pattern's match",
       {rule(R, Deny, {"**/node_modules"})},
       Posture::Allow,
       "/work/app/a/node_modules/x/index.js",
       false},
      {"a write deny reads", {rule(W, Deny, {"**"})}, Posture::Allow, "/work/app/CLAUDE.md", true},
      {"outside the project, reading kept",
       {rule(R, Allow, {"**"})},
       Posture::Ask,
       "/etc/passwd",
       false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(confinement_reads(EffectivePermissions{c.rules, c.fallback}, "/work/app", c.path),
              c.reads)
        << c.name;
  EXPECT_TRUE(confinement_reads(std::nullopt, "/work/app", "/etc/passwd"));
}

}  // namespace
}  // namespace kavo::domain
