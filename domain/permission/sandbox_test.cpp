#include "domain/permission/sandbox.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace kavo::domain {
namespace {

constexpr std::uint8_t R = PathAccess::kRead, W = PathAccess::kWrite, RW = R | W;

PermissionRule on(Capability c, Effect e, std::vector<std::string> globs) {
  PermissionRule r{c, e, {}, {}};
  for (auto& g : globs) r.paths.push_back(Glob{std::move(g)});
  return r;
}
PermissionRule allow(Capability c, std::vector<std::string> g) {
  return on(c, Effect::Allow, std::move(g));
}
PermissionRule deny(Capability c, std::vector<std::string> g) {
  return on(c, Effect::Deny, std::move(g));
}
constexpr auto kR = Capability::Read;
constexpr auto kW = Capability::Write;
constexpr auto kD = Capability::Delete;

TEST(StaticPrefix, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"src/**/*.rs", "src"},
      {"src/main.rs", "src/main.rs"},
      {"docs/", "docs"},
      {"a/b?c/d", "a"},
      {"/etc/*.conf", "/etc"},
      {"*.md", ""},
      {"**", ""},
      {"/*", ""},
      {"", ""},
      {"a//b/*", "a//b"},
      {"../x/**", "../x"},
      {"a/[b]/c", "a"},
      {"docs///", "docs"},
  };
  for (const auto& [glob, prefix] : cases) EXPECT_EQ(static_prefix(glob), prefix) << glob;
}

struct PlanCase {
  std::string name;
  std::vector<PermissionRule> rules;
  Posture fallback;
  std::vector<PathGrant> grants;
  std::uint8_t handled;
};

TEST(SandboxPlan, Table) {
  const PermissionRule no_paths_deny{kR, Effect::Deny, {}, {}};
  PermissionRule bash_deny{Capability::ExecuteBash, Effect::Deny, {Glob{"src/**"}}, {}};
  const std::string root = "/work/app";
  const PlanCase cases[] = {
      {"no allow rule", {}, Posture::Ask, {}, 0},
      {"one read tree", {allow(kR, {"src/**"})}, Posture::Ask, {{"/work/app/src", {R}}}, R},
      {"read and write merge",
       {allow(kR, {"src/**"}), allow(kW, {"src/*.rs"})},
       Posture::Ask,
       {{"/work/app/src", {RW}}},
       RW},
      {"first appearance order",
       {allow(kR, {"b/**", "a/**"}), allow(kW, {"a/**"}), allow(kD, {"b/x"})},
       Posture::Ask,
       {{"/work/app/b", {R}}, {"/work/app/a", {RW}}, {"/work/app/b/x", {W}}},
       RW},
      {"whole root", {allow(kR, {"**"})}, Posture::Ask, {{"/work/app", {R}}}, R},
      // A deny takes out its own tree, not the allowed one around it.
      {"a read deny keeps the root",
       {allow(kR, {"**"}), deny(kR, {"secret/**"})},
       Posture::Ask,
       {{"/work/app", {R}}},
       R},
      {"deny inside keeps the tree",
       {allow(kR, {"src/**"}), deny(kR, {"src/secret/**"})},
       Posture::Ask,
       {{"/work/app/src", {R}}},
       R},
      {"a whole denied tree drops the tree it holds",
       {deny(kR, {"src/**"}), allow(kR, {"src/a/**"})},
       Posture::Ask,
       {},
       R},
      {"a pattern deny above keeps the tree, its matches are carved",
       {deny(kR, {"src/*"}), allow(kR, {"src/a/**"})},
       Posture::Ask,
       {{"/work/app/src/a", {R}}},
       R},
      {"sibling with a longer name stays",
       {allow(kR, {"src/**"}), deny(kR, {"srcx/**"})},
       Posture::Ask,
       {{"/work/app/src", {R}}},
       R},
      {"write deny drops delete",
       {allow(kD, {"build/out/**"}), deny(kW, {"build/**"}), allow(kR, {"build/**"})},
       Posture::Ask,
       {{"/work/app/build", {R}}},
       RW},
      {"a hidden tree is not written either",
       {allow(kW, {"src/**"}), deny(kR, {"src/**"})},
       Posture::Ask,
       {},
       W},
      {"bash rules play no part",
       {allow(kR, {"src/**"}), bash_deny},
       Posture::Ask,
       {{"/work/app/src", {R}}},
       R},
      {"absolute glob stays under the root",
       {allow(kR, {"/etc/*.conf"})},
       Posture::Ask,
       {{"/work/app/etc", {R}}},
       R},
      {"spellings of one tree are one grant",
       {allow(kR, {"src/**", "./src/*"}), allow(kW, {"src//x/../*"})},
       Posture::Ask,
       {{"/work/app/src", {RW}}},
       RW},
      {"a deny is judged by where it points",
       {allow(kR, {"secret/**"}), deny(kR, {"./secret/**"})},
       Posture::Ask,
       {},
       R},
      // Trees outside the project are never granted, and their class stays
      // restricted as if they matched nothing.
      {"escaping tree",
       {allow(kR, {"../../x/**"}), allow(kW, {"src/../../app2/**"})},
       Posture::Ask,
       {},
       RW},
      {"escape beside a kept tree",
       {allow(kR, {"src/**", "../app2/**"})},
       Posture::Ask,
       {{"/work/app/src", {R}}},
       R},
      {"dot-dot that stays inside",
       {allow(kR, {"a/../b/**"})},
       Posture::Ask,
       {{"/work/app/b", {R}}},
       R},
      // A right that no grant brings in stays free: the denies are carved.
      {"deny-only policy", {deny(kW, {".git/**"})}, Posture::Ask, {}, 0},
      {"deny-only under allow", {deny(kR, {".env"})}, Posture::Allow, {}, 0},
      {"deny posture, nothing allowed", {}, Posture::Deny, {}, RW},
      {"deny rule without paths", {no_paths_deny}, Posture::Ask, {}, 0},
      {"allow posture alone restricts nothing",
       {allow(kR, {"src/**"})},
       Posture::Allow,
       {{"/work/app/src", {R}}},
       0},
  };
  for (const PlanCase& c : cases) {
    const auto plan = compile_sandbox_plan(EffectivePermissions{c.rules, c.fallback}, root);
    ASSERT_TRUE(plan.has_value()) << c.name;
    EXPECT_EQ(plan->grants, c.grants) << c.name;
    EXPECT_EQ(plan->posture, c.fallback) << c.name;
    EXPECT_EQ(plan->handled.bits, c.handled) << c.name;
    const bool carves = std::any_of(c.rules.begin(), c.rules.end(), [](const PermissionRule& r) {
      return r.effect == Effect::Deny && r.capability != Capability::ExecuteBash &&
             !r.paths.empty();
    });
    EXPECT_EQ(plan->restricts(), c.handled != 0 || carves) << c.name;
  }
}

// What each deny takes out of the agent's view, the grants and rights left
// to Landlock beside it, and the plan where no private view can carve.
TEST(SandboxPlan, DeniesAreCarvedOut) {
  struct Case {
    std::string name;
    std::vector<PermissionRule> rules;
    Posture fallback;
    std::vector<CarveOut> carve_outs;
    std::vector<PathGrant> grants;
    std::uint8_t handled;
    LandlockOnly alone;
    std::vector<std::string> unreadable_alone;
  };
  const std::string root = "/work/app";
  const Case cases[] = {
      {"fallback allow, read deny",
       {deny(kR, {"secrets/**"})},
       Posture::Allow,
       {{"/work/app/secrets", "", {R}, true}},
       {},
       0,
       {{}, {R}},
       {"/work/app"}},
      {"fallback ask, read deny, write allow",
       {deny(kR, {"secrets/**"}), allow(kW, {"src/**"})},
       Posture::Ask,
       {{"/work/app/secrets", "", {R}, true}},
       {{"/work/app/src", {W}}},
       W,
       {{{"/work/app/src", {W}}}, {RW}},
       {"/work/app"}},
      {"fallback deny, read all but a tree, write allow",
       {allow(kR, {"**"}), deny(kR, {"secrets/**"}), allow(kW, {"src/**"})},
       Posture::Deny,
       {{"/work/app/secrets", "", {R}, true}},
       {{"/work/app", {R}}, {"/work/app/src", {W}}},
       RW,
       {{{"/work/app/src", {W}}}, {RW}},
       {"/work/app"}},
      {"patterns without a tree of their own",
       {deny(kR, {"**/.env", "*.pem", "./keys/*.pem", "keys/**/*"})},
       Posture::Allow,
       {{"/work/app", "**/.env", {R}},
        {"/work/app", "*.pem", {R}},
        {"/work/app/keys", "keys/*.pem", {R}},
        {"/work/app/keys", "", {R}, true}},
       {},
       0,
       {{}, {R}},
       {"/work/app"}},
      {"write and delete denies of one tree are one carve-out",
       {deny(kW, {".git/**"}), deny(kD, {".git/**", ".git/"})},
       Posture::Ask,
       {{"/work/app/.git", "", {W}, true}},
       {},
       0,
       {{}, {W}},
       {}},
      {"a write deny keeps the read grant around it",
       {allow(kR, {"**"}), allow(kW, {"**"}), deny(kW, {"vendor/**"})},
       Posture::Ask,
       {{"/work/app/vendor", "", {W}, true}},
       {{"/work/app", {RW}}},
       RW,
       {{{"/work/app", {R}}}, {RW}},
       {}},
      {"a deny outside the project restricts its class",
       {deny(kR, {"../other/**"}), allow(kR, {"src/**"})},
       Posture::Allow,
       {},
       {{"/work/app/src", {R}}},
       R,
       {},
       {}},
  };
  for (const Case& c : cases) {
    const auto plan = compile_sandbox_plan(EffectivePermissions{c.rules, c.fallback}, root);
    ASSERT_TRUE(plan.has_value()) << c.name;
    EXPECT_EQ(plan->carve_outs, c.carve_outs) << c.name;
    EXPECT_EQ(plan->grants, c.grants) << c.name;
    EXPECT_EQ(plan->handled.bits, c.handled) << c.name;
    EXPECT_TRUE(plan->restricts()) << c.name;
    EXPECT_EQ(unreadable_without_view(*plan), c.unreadable_alone) << c.name;
    const SandboxPlan alone = without_carve_outs(*plan);
    EXPECT_TRUE(alone.carve_outs.empty()) << c.name;
    if (c.carve_outs.empty()) {
      EXPECT_EQ(plan->without_view, std::nullopt) << c.name;
      EXPECT_EQ(alone, *plan) << c.name;
      continue;
    }
    EXPECT_EQ(plan->without_view, c.alone) << c.name;
    EXPECT_EQ(alone.grants, c.alone.grants) << c.name;
    EXPECT_EQ(alone.handled, c.alone.handled) << c.name;
    EXPECT_TRUE(alone.restricts()) << c.name;
  }
}

TEST(SandboxPlan, RootSpellings) {
  const EffectivePermissions perms{{allow(kR, {"src/**", "**"})}, Posture::Deny};
  struct Case {
    std::string root;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"/work/app/", {"/work/app/src", "/work/app"}},
      {"/work//app/.", {"/work/app/src", "/work/app"}},
      {"/", {"/src", "/"}},
      {"/srv/app", {"/srv/app/src", "/srv/app"}},
  };
  for (const Case& c : cases) {
    const auto plan = compile_sandbox_plan(perms, c.root);
    std::vector<std::string> paths;
    for (const auto& g : plan->grants) paths.push_back(g.path);
    EXPECT_EQ(paths, c.paths) << c.root;
  }
  // `/srv/app2` is not inside `/srv/app`.
  const auto plan = compile_sandbox_plan(
      EffectivePermissions{{allow(kR, {"../app2/**"})}, Posture::Ask}, "/srv/app");
  EXPECT_TRUE(plan->grants.empty());
}

TEST(SandboxPlan, NoPermissionsNoPlan) {
  EXPECT_EQ(compile_sandbox_plan(std::nullopt, "/work/app"), std::nullopt);
}

// What confinement adds to the user's plan: writing restricted, `.kavoi/`
// kept read-only but for the agent's own quarters, the devices, and the
// system's folders when reading is restricted.
TEST(SandboxPlan, ConfinesAnAgentToItsQuarters) {
  constexpr std::uint8_t WO = PathAccess::kWriteOnly;
  const std::string root = "/work/app";
  const AgentQuarters quarters{{"/work/app/.kavoi/requests/a1", "/work/app/.kavoi/run/a1/tmp"},
                               {"/work/app/.kavoi/run/a1"}};
  const std::vector<PathGrant> own = {{"/work/app/.kavoi/requests/a1", {W}},
                                      {"/work/app/.kavoi/run/a1/tmp", {W}},
                                      {"/work/app/.kavoi/run/a1", {R}},
                                      {"/dev/null", {W}},
                                      {"/dev/tty", {W}}};
  std::vector<PathGrant> system;
  for (const auto folder : kSystemFolders) system.push_back({std::string(folder), {R}});
  auto join = [](std::vector<PathGrant> a, const std::vector<PathGrant>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const PlanCase cases[] = {
      // Trusted as the user is: nothing added.
      {"a plan that restricts nothing", {allow(kR, {"src/**"})}, Posture::Allow,
       {{"/work/app/src", {R}}}, 0},
      {"writing the whole project",
       {allow(kW, {"**"})},
       Posture::Ask,
       join({{"/work/app", {W}}}, own),
       W},
      {"the user's grant in Kavo's folder loses its writing",
       {allow(kW, {".kavoi/requests/other/**", "src/**"}), allow(kR, {".kavoi/**"})},
       Posture::Ask,
       join(join({{"/work/app/src", {W}}, {"/work/app/.kavoi", {R}}}, own), system),
       RW},
      {"a read deny, everything else left free",
       {deny(kR, {"secrets/**"})},
       Posture::Allow,
       join({{"/", {WO}}}, own),
       W},
      {"deny posture", {allow(kR, {"src/**"})}, Posture::Deny,
       join(join({{"/work/app/src", {R}}}, own), system), RW},
  };
  for (const PlanCase& c : cases) {
    auto plan = compile_sandbox_plan(EffectivePermissions{c.rules, c.fallback}, root);
    ASSERT_TRUE(plan.has_value()) << c.name;
    confine_agent(*plan, quarters);
    EXPECT_EQ(plan->grants, c.grants) << c.name;
    EXPECT_EQ(plan->handled.bits, c.handled) << c.name;
    EXPECT_EQ(plan->root, root) << c.name;
    EXPECT_EQ(plan->read_only, c.handled ? std::vector<std::string>{"/work/app/.kavoi"}
                                         : std::vector<std::string>{})
        << c.name;
  }
}

TEST(SandboxError, Messages) {
  EXPECT_EQ(SandboxError(SandboxError::Unsupported{"x"}).message(),
            "kernel/landlock too old to enforce sandbox: x");
  EXPECT_EQ(SandboxError(SandboxError::RulesetFailed{"y"}).message(),
            "failed to apply sandbox ruleset: y");
}

}  // namespace
}  // namespace kavo::domain
