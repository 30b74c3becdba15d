#include "domain/permission/missed_grant.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavo::domain {
namespace {

// Named apart from the sandbox tests' R and W, which share a unity unit with these.
constexpr std::uint8_t Rd = PathAccess::kRead, Wr = PathAccess::kWrite;

PermissionRule rule(Capability c, Effect e, const char* glob) {
  PermissionRule r{c, e, {}, {}};
  r.paths.push_back(Glob{glob});
  return r;
}

// An agent's confinement as a launch makes it, over the project /p.
SandboxPlan confined(std::vector<PermissionRule> rules) {
  std::optional<SandboxPlan> plan =
      compile_sandbox_plan(EffectivePermissions{std::move(rules), Posture::Ask}, "/p");
  AgentQuarters quarters;
  quarters.writable = {"/p/.kavoi/requests/a", "/p/.kavoi/run/a/tmp", "/p/.kavoi/run/a/home"};
  quarters.readable = {"/p/.kavoi/run/a"};
  confine_agent(*plan, quarters);
  return *plan;
}

TEST(MissedGrants, AreTheRefusedPathsTheirPlanDoesNotGrant) {
  // Writing in src/ only; reading free.
  const SandboxPlan writes_src = confined({rule(Capability::Write, Effect::Allow, "src/**")});
  // Reading src/ only (and what confinement adds: the system's folders).
  const SandboxPlan reads_src = confined({rule(Capability::Read, Effect::Allow, "src/**")});
  // Reading everything but secrets/: carved out with a view, the whole
  // root's reading dropped without one.
  const SandboxPlan hides_secrets = confined({rule(Capability::Read, Effect::Allow, "**"),
                                              rule(Capability::Read, Effect::Deny, "secrets/**")});
  struct Case {
    const char* name;
    const SandboxPlan& plan;
    std::string output;
    std::vector<MissedGrant> missed;
  };
  const Case cases[] = {
      {"a folder made outside the grants",
       writes_src,
       "mkdir: cannot create directory '/home/u/.cache/x': Permission denied\n",
       {{"/home/u/.cache/x", {Wr}}}},
      {"a write the plan grants",
       writes_src,
       "touch: cannot touch '/p/src/a': Permission denied\n",
       {}},
      {"an open that does not say which way, reading free",
       writes_src,
       "Error: EACCES: permission denied, open '/home/u/.config/tool/state.json'\r\n",
       {{"/home/u/.config/tool/state.json", {Wr}}}},
      {"a read of its own temporary folder, granted",
       writes_src,
       "Temp directory /p/.kavoi/run/a/tmp/claude-0 is not readable\n",
       {}},
      {"in colour",
       writes_src,
       "\x1b[31mError:\x1b[0m EPERM: operation not permitted, mkdir "
       "\x1b[1m'/home/u/.local/share/opencode'\x1b[0m\n",
       {{"/home/u/.local/share/opencode", {Wr}}}},
      {"the project's .kavoi/ outside its own folders",
       writes_src,
       "cannot create /p/.kavoi/agents.json: Read-only file system\n"
       "cannot create /p/.kavoi/requests/a/r.json: Read-only file system\n",
       {{"/p/.kavoi/agents.json", {Wr}}}},
      {"a line without a refusal", writes_src, "    at open (/home/u/lib/x.js:1:2)\n", {}},
      {"a URL, not a path", writes_src, "EACCES connecting to https://api.example.com/v1\n", {}},
      {"a path with . or .. parts",
       writes_src,
       "cannot create '/p/src/../x': Permission denied\ncannot create /home/./x: EACCES\n",
       {}},
      {"each once, and only the path nearest the refusal",
       writes_src,
       "mv: cannot move '/home/u/a' to '/home/u/b': Permission denied\n"
       "/p/src/run.sh: 3: cannot create /home/u/b: Permission denied\n",
       {{"/home/u/b", {Wr}}}},
      {"a listing outside the read grants",
       reads_src,
       "ls: cannot open directory '/home/u/projects': Permission denied\n",
       {{"/home/u/projects", {Rd}}}},
      {"a read the plan grants, said as a read",
       reads_src,
       "Temp directory /p/src/t is not readable\n",
       {}},
      {"writing the user left free: refused by something else",
       reads_src,
       "sh: 1: cannot create /etc/kavo.conf: Permission denied\n",
       {}},
      {"a denied tree, in neither form of the plan",
       hides_secrets,
       "cat: /p/secrets/key: not readable\n",
       {{"/p/secrets/key", {Rd}}}},
      {"a file one form reads", hides_secrets, "cat: /p/README.md: not readable\n", {}},
      {"at most three",
       writes_src,
       "/x/1: EACCES\n/x/2: EACCES\n/x/3: EACCES\n/x/4: EACCES\n",
       {{"/x/1", {Wr}}, {"/x/2", {Wr}}, {"/x/3", {Wr}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(missed_grants(c.plan, c.output), c.missed) << c.name;

  SandboxPlan free;
  EXPECT_TRUE(missed_grants(free, "mkdir '/x': Permission denied").empty())
      << "a plan that restricts nothing";
}

TEST(MissedGrants, SayWhatEachLacks) {
  EXPECT_EQ(missed_grants_text({}), "");
  EXPECT_EQ(missed_grants_text({{"/x/y", {Wr}}, {"/a", {Rd}}}),
            "its confinement does not let it write /x/y (not granted); its confinement does not "
            "let it read /a (not granted)");
}

}  // namespace
}  // namespace kavo::domain
