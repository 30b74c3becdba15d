#include "application/agent/lifecycle/codex_config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "application/agent/lifecycle/toml_check.hpp"
#include "backend/integration/testing/lifecycle_support.hpp"
#include "domain/profile/mcp_wiring.hpp"
#include "infrastructure/permission/codex.hpp"

namespace kavo::application {
namespace {

using namespace std::string_literals;

const std::string kBlock = "[mcp_servers.kavo]\ncommand = \"new\"\n";
const std::vector<std::string> kLimits = {"limits"};
const std::vector<std::string> kModePolicy = {"mode", "policy"};
const std::string kWorked = "mode = 1\npolicy = 2\n\n[limits]\nx = 1\n";

TEST(CodexConfigText, Operations) {
  using Op = std::function<std::string(std::string_view)>;
  const Op append = [](std::string_view b) { return append_block(b, "[t]\nx = 1\n\n\n"); };
  const Op replace = [](std::string_view b) {
    return replace_toml_table(b, "mcp_servers.kavo", kBlock);
  };
  auto trust = [](std::string path) -> Op {
    return [path](std::string_view b) { return ensure_codex_trust(b, path); };
  };
  const Op config = [](std::string_view b) {
    return codex_config_toml(std::optional<std::string_view>(b), kBlock, "/run", "/root");
  };
  auto merge = [](std::vector<std::string> tables, std::vector<std::string> keys,
                  std::string managed) -> Op {
    return [=](std::string_view b) { return merge_managed_toml(b, tables, keys, managed); };
  };
  const std::string kTrusted = "\ntrust_level = \"trusted\"\n";

  struct Case {
    std::string name;
    Op op;
    std::string body;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"append: white space at both ends folds to one empty line", append, "a = 1\n\n \t\n",
       "a = 1\n\n[t]\nx = 1\n"},
      {"append to nothing", append, " \n", "[t]\nx = 1\n"},
      {"append: Unicode white space at the end goes too", append, "a = 1\u00a0\u3000\n",
       "a = 1\n\n[t]\nx = 1\n"},
      {"user key and table before the old table stay; the new one goes last", replace,
       "model = \"m\"\n[tui]\nx = 1\n[mcp_servers.kavo]\ncommand = \"old\"\n",
       "model = \"m\"\n[tui]\nx = 1\n\n" + kBlock},
      {"CR LF line ends come back as LF; trailing blank lines shrink", replace,
       "a = 1\r\n[t]\r\nx = 2\r\n\r\n\r\n", "a = 1\n[t]\nx = 2\n\n" + kBlock},
      {"two sections: neither kept", replace,
       "[mcp_servers.kavo]\na = 1\n[b]\nc = 1\n  [mcp_servers.kavo]  \nd = 2\n",
       "[b]\nc = 1\n\n" + kBlock},
      {"a repeated header inside the section does not end it", replace,
       "[mcp_servers.kavo]\na = 1\n\n[mcp_servers.kavo]\nb = 2\n[c]\n", "[c]\n\n" + kBlock},
      {"a subtable header ends the section and stays", replace,
       "[mcp_servers.kavo]\na = 1\n[mcp_servers.kavo.env]\nK = \"v\"\n",
       "[mcp_servers.kavo.env]\nK = \"v\"\n\n" + kBlock},
      {"a comment before the header stays; one before the next table goes with the section",
       replace, "# mine\n[mcp_servers.kavo]\na = 1\n\n# about tui\n[tui]\nx = 1\n",
       "# mine\n[tui]\nx = 1\n\n" + kBlock},
      {"a header with a comment or inner spaces is not the table", replace,
       "[mcp_servers.kavo] # c\n[ mcp_servers.kavo ]\n",
       "[mcp_servers.kavo] # c\n[ mcp_servers.kavo ]\n\n" + kBlock},
      {"lone CR, NUL and bytes that are not UTF-8 stay in their lines", replace,
       "a\rb = 1\n\0x\n\xff\xfe = 2\r\r\n"s, "a\rb = 1\n\0x\n\xff\xfe = 2\n\n"s + kBlock},
      {"trust: appended with one empty line", trust("/run"), "a = 1\n",
       "a = 1\n\n[projects.\"/run\"]" + kTrusted},
      {"trust: backslash, quote, tab, escape and DEL escaped", trust("/a\"b\\c\td\x1b\x7f"), "",
       "[projects.\"/a\\\"b\\\\c\\td\\u001b\\u007f\"]" + kTrusted},
      {"trust: the escaped header is found again", trust("/a\"b\x7f"),
       "[projects.\"/a\\\"b\\u007f\"]\nx = 1", "[projects.\"/a\\\"b\\u007f\"]\nx = 1"},
      {"trust: an entry with another level is left alone, byte for byte", trust("/run"),
       "\u00a0[projects.\"/run\"] \ntrust_level = \"untrusted\"\r\n\n",
       "\u00a0[projects.\"/run\"] \ntrust_level = \"untrusted\"\r\n\n"},
      {"trust: non-ASCII stays as it is", trust("/prój"), "", "[projects.\"/prój\"]" + kTrusted},
      {"config: an empty file gives the fresh text", config, "",
       kBlock + "\n[projects.\"/run\"]" + kTrusted + "\n[projects.\"/root\"]" + kTrusted},
      {"config: the same path twice gets one entry",
       [](std::string_view b) {
         return codex_config_toml(std::optional<std::string_view>(b), kBlock, "/p", "/p");
       },
       "x = 1", "x = 1\n\n" + kBlock + "\n[projects.\"/p\"]" + kTrusted},
      {"merge: the worked example", merge(kLimits, kModePolicy, kWorked), "",
       "policy = 2\nmode = 1\n[limits]\nx = 1\n"},
      {"merge: again, one empty line before the table", merge(kLimits, kModePolicy, kWorked),
       "policy = 2\nmode = 1\n[limits]\nx = 1\n", "policy = 2\nmode = 1\n\n[limits]\nx = 1\n"},
      {"merge: settled", merge(kLimits, kModePolicy, kWorked),
       "policy = 2\nmode = 1\n\n[limits]\nx = 1\n", "policy = 2\nmode = 1\n\n[limits]\nx = 1\n"},
      {"merge: a key keeps its place: its first top-level line replaced, a later one dropped",
       merge({}, {"mode"}, "  mode = 9\n"), "a = 1\nmode = 0\nmode = 5\n[t]\nmode = 7\n",
       "a = 1\n  mode = 9\n[t]\nmode = 7\n"},
      {"merge: a key found only in a table goes to the top", merge({}, {"mode"}, "mode = 9\n"),
       "\n\n  a = 1\n[t]\nmode = 7\n", "mode = 9\n  a = 1\n[t]\nmode = 7\n"},
      {"merge: a key the managed text holds only below a header is not set: the body's goes",
       merge({}, {"mode"}, "[t]\nmode = 9\n"), "a = 1\nmode = 1", "a = 1\n"},
      {"merge: a key is found with or without blanks before the equals sign",
       merge({}, {"mode"}, "mode=9\n"), "mode\t= 1\n", "mode=9\n"},
      {"merge: a longer name is another key", merge({}, {"mode"}, "mode = 9\n"),
       "model = 1\nmode_x=2\n", "mode = 9\nmodel = 1\nmode_x=2\n"},
      {"merge: a key the managed text lacks is taken out; the others stay",
       merge({}, {"mode"}, "x = 1\n"), "# c\nmode = 1\nx = 2\n", "# c\nx = 2\n"},
      {"merge: a table the managed text lacks is taken out",
       merge({"gone", "t"}, {}, "[t]\nx = 2\n"), "[gone]\na = 1\n[t]\nx = 1\n[u]\n",
       "[u]\n\n[t]\nx = 2\n"},
      {"merge: a table taken out from the end leaves no blank lines behind",
       merge({"gone"}, {}, ""), "a = 1\n\n[gone]\nb = 2\n\n", "a = 1\n"},
      {"merge: nothing managed is there: the body stays byte for byte",
       merge({"gone"}, {"mode"}, ""), "a = 1\r\n\n\n", "a = 1\r\n\n\n"},
      {"merge: a repeated managed header is collected too",
       merge({"t"}, {}, "[t]\na = 1\n[t]\nb = 2\n[u]\nc = 3\n"), "", "[t]\na = 1\n[t]\nb = 2\n"},
      {"merge: blank lines at the end survive a merge of keys only", merge({}, {"a"}, "a = 2"),
       "a = 1\n\n\n", "a = 2\n\n"},
      {"merge: an empty body takes the key alone", merge({}, {"a"}, "a = 2"), " \n\n", "a = 2\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.op(c.body), c.result) << c.name;
}

// The managed part of a text: its top-level lines that set one of `keys`
// and the lines of the sections of `tables`, blank ones left out, sorted.
std::vector<std::string> managed_lines(std::string_view text, std::span<const std::string> tables,
                                       std::span<const std::string> keys) {
  std::vector<std::string> out;
  bool top = true;
  bool inside = false;
  for (std::string_view line : testing::toml_check_lines(text)) {
    const std::string_view t = domain::validation::trim_white_space(line);
    if (t.starts_with('[')) {
      top = false;
      inside = std::any_of(tables.begin(), tables.end(),
                           [&](const std::string& table) { return t == "[" + table + "]"; });
    }
    if (t.empty()) continue;
    const bool key = top && std::any_of(keys.begin(), keys.end(), [&](const std::string& k) {
                       return t.starts_with(k + " =");
                     });
    if (inside || key) out.emplace_back(t);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Each switch of the sandbox mode and of the network, in both orders, over
// the user's own file: what the earlier launch wrote of Kavo's keys and
// tables is gone, what the current one writes is there once, and every
// line of the user's stays.
TEST(CodexConfigText, EachSwitchOfSandboxAndNetworkLeavesOnlyTheCurrentManagedLines) {
  using domain::EffectivePermissions;
  using domain::Posture;
  struct State {
    const char* name;
    std::optional<EffectivePermissions> permissions;
    bool confined;
    bool network;
  };
  const std::vector<State> states = {
      {"no permissions, network allowed", std::nullopt, false, true},
      {"no permissions, network denied", std::nullopt, false, false},
      {"workspace-write, network allowed", EffectivePermissions{{}, Posture::Ask}, false, true},
      {"workspace-write, network denied", EffectivePermissions{{}, Posture::Ask}, false, false},
      {"read-only, network allowed", EffectivePermissions{{}, Posture::Deny}, false, true},
      {"read-only, network denied", EffectivePermissions{{}, Posture::Deny}, false, false},
      {"confined, network allowed", EffectivePermissions{{}, Posture::Ask}, true, true},
      {"confined, network denied", EffectivePermissions{{}, Posture::Ask}, true, false},
  };
  const std::string user =
      "# the user's own\npersonality = \"terse\"\n\n[tui]\nnotifications = true\n\n"
      "[projects.\"/elsewhere\"]\ntrust_level = \"trusted\"\n";
  infrastructure::CodexPermissionProjector projector;
  const auto project = [&](const State& state) {
    domain::ProjectionContext context;
    context.project_root = "/p";
    context.run_dir = "/p/.kavoi/run/a";
    context.confined = state.confined;
    const auto projection = projector.project(state.permissions, state.network, context);
    return std::get<domain::ProjectedFile::ManagedMerge>(projection.files.at(0).value);
  };
  // Every name any state manages.
  std::vector<std::string> tables, keys;
  for (const State& state : states) {
    const auto merge = project(state);
    for (const std::string& t : merge.managed_tables)
      if (std::find(tables.begin(), tables.end(), t) == tables.end()) tables.push_back(t);
    for (const std::string& k : merge.managed_keys)
      if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
  }
  ASSERT_TRUE(managed_lines(user, tables, keys).empty());

  for (const State& before : states) {
    for (const State& after : states) {
      if (&before == &after) continue;
      const std::string what = std::string(before.name) + " then " + after.name;
      const auto first = project(before);
      const auto second = project(after);
      const std::string earlier =
          merge_managed_toml(user, first.managed_tables, first.managed_keys, first.content);
      const std::string now =
          merge_managed_toml(earlier, second.managed_tables, second.managed_keys, second.content);
      EXPECT_EQ(managed_lines(now, tables, keys), managed_lines(second.content, tables, keys))
          << what << ":\n"
          << now;
      EXPECT_EQ(testing::lost_line(user, now, tables, keys), std::nullopt) << what << ":\n" << now;
      EXPECT_EQ(merge_managed_toml(now, second.managed_tables, second.managed_keys, second.content),
                now)
          << what;
    }
  }
}

// Codex's file as the MCP step writes it for the launch of testing::kAgent
// in /home/u/proj.
class CodexConfigGolden : public ::testing::Test {
 protected:
  std::string run(std::optional<std::string_view> existing) const {
    return codex_config_toml(existing, table_, run_dir_, "/home/u/proj");
  }
  const std::string table_ =
      domain::mcp_server_wiring(domain::McpTransport::Stdio, testing::kRuntime).to_config_toml();
  const std::string run_dir_ = "/home/u/proj/.kavoi/run/" + testing::kAgent.to_string();
};

TEST_F(CodexConfigGolden, FreshAndRerun) {
  const std::string fresh = run(std::nullopt);
  testing::expect_golden("config_fresh.toml", fresh);
  EXPECT_EQ(run(""), fresh);
  const std::string second = run(fresh);
  testing::expect_golden("config_fresh_second.toml", second);
  EXPECT_EQ(run(second), second);
}

TEST_F(CodexConfigGolden, OverUserFile) {
  const std::string user = infrastructure::testing::slurp(testing::golden_path("user_config.toml"));
  ASSERT_FALSE(user.empty());
  const std::string first = run(user);
  testing::expect_golden("config_user.toml", first);
  const std::string second = run(first);
  testing::expect_golden("config_user_second.toml", second);
  EXPECT_EQ(run(second), second) << "third run";
  const std::vector<std::string> tables = {std::string(kMcpTableName)};
  EXPECT_EQ(testing::lost_line(user, first, tables, {}), std::nullopt);
}

// Bodies made of the pieces a real file holds, and of the ones that
// confuse line-based edits, with every kind of line end.
TEST(CodexConfigText, GeneratedBodiesKeepEveryOtherLine) {
  const std::vector<std::string> pieces = {
      "model = \"o3\"",
      "mode = 0",
      "  sandbox_mode = \"danger\"",
      "approval_policy = \"never\"",
      "# a comment",
      "",
      " \t",
      "[tui]",
      "[mcp_servers.kavo]",
      "  [mcp_servers.kavo]\u00a0",
      "[mcp_servers.kavo.env]",
      "[mcp_servers.other]",
      "[[profiles]]",
      "[sandbox_workspace_write]",
      "network_access = true",
      "[projects.\"/home/u/proj\"]",
      "trust_level = \"trusted\"",
      "command = \"x\"",
      "x\ry = 1",
      "nul\0here"s,
      "caf\xc3\xa9 = \"\xe2\x80\x94\"",
      "\xff\xfe broken",
      "[limits]",
      "[ limits ]",
  };
  const std::vector<std::string> ends = {"\n", "\r\n", "\r\r\n"};
  const std::vector<std::string> mcp = {std::string(kMcpTableName)};
  const std::vector<std::string> tables = {"sandbox_workspace_write", "limits"};
  const std::vector<std::string> keys = {"sandbox_mode", "approval_policy", "model", "mode"};
  const std::string managed =
      "sandbox_mode = \"workspace-write\"\napproval_policy = \"on-request\"\nmodel = \"m\"\n\n"
      "[sandbox_workspace_write]\nnetwork_access = false\n\n[limits]\nx = 1\n";
  std::mt19937 rng(20261214);
  for (int round = 0; round < 2000; ++round) {
    std::string body;
    const int n = static_cast<int>(rng() % 14);
    for (int i = 0; i < n; ++i) {
      body += pieces[rng() % pieces.size()];
      if (i + 1 < n || rng() % 2) body += ends[rng() % ends.size()];
    }
    const std::string config = codex_config_toml(body, kBlock, "/r/run", "/r");
    ASSERT_TRUE(config.ends_with('\n') && !config.ends_with("\n\n")) << body;
    ASSERT_EQ(testing::lost_line(body, config, mcp, {}), std::nullopt) << body;
    const std::string merged = merge_managed_toml(body, tables, keys, managed);
    ASSERT_TRUE(merged.ends_with('\n')) << body;
    ASSERT_EQ(testing::lost_line(body, merged, tables, keys), std::nullopt) << body;
    const std::string trusted = ensure_codex_trust(body, "/r");
    ASSERT_EQ(ensure_codex_trust(trusted, "/r"), trusted) << body;
  }
}

}  // namespace
}  // namespace kavo::application
