#include "domain/plugin/contributions.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "json/json.hpp"

namespace kavo::domain {
namespace {

std::string menu(std::string_view id, std::string_view extra = "") {
  return fmt::format(R"({{"id":"{}","label":"L","topLevel":true{}}})", id, extra);
}
std::string item(std::string_view id, std::string_view command = "run.it",
                 std::string_view extra = "") {
  return fmt::format(R"({{"id":"{}","targetMenuId":"m","label":"L","command":"{}"{}}})", id,
                     command, extra);
}
std::string layout(std::string_view type, std::string_view component = "Board") {
  return fmt::format(R"({{"type":"{}","label":"L","component":"{}"}})", type, component);
}
std::string server(std::string_view id, std::string_view extra = "",
                   std::string_view command = "node", std::string_view transport = "stdio") {
  return fmt::format(R"({{"id":"{}","displayName":"S","command":"{}","transport":"{}"{}}})", id,
                     command, transport, extra);
}
std::string servers(std::string_view s) { return fmt::format(R"({{"mcpServers":[{}]}})", s); }

Result<PluginContributionSet, PluginManifestError> validate(std::string_view contributes) {
  auto raw = json::read<RawContributes>(contributes);
  EXPECT_TRUE(raw) << contributes << ": " << raw.error().text();
  return validate_contributes(raw ? std::move(*raw) : RawContributes{});
}

TEST(ValidateContributes, RulesAndTheirOrder) {
  const std::string invalid = "invalid plugin manifest: ";
  const std::string bad_command = invalid + "invalid plugin field command: invalid command id";
  const auto bad_path = [&](std::string_view p) {
    return invalid + "invalid plugin path path: " + std::string(p);
  };
  struct Case {
    std::string contributes;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"{}", ""},
      {fmt::format(R"({{"menus":[{}]}})", menu("m")), ""},
      {R"({"menus":[{"id":"m","label":"L","topLevel":false}]})",
       invalid + "menus[].topLevel must be true"},
      {fmt::format(R"({{"menus":[{}]}})", menu("m", R"(,"icon":"../i.png")")),
       bad_path("../i.png")},
      {fmt::format(R"({{"menus":[{}],"menuItems":[{}]}})", menu("dup"), item("dup")),
       invalid + "duplicate contribution id: dup"},
      {fmt::format(R"({{"menuItems":[{}]}})", item("i", "a b")), bad_command},
      {fmt::format(R"({{"menuItems":[{}]}})", item("i", "ok.cmd", R"(,"icon":"/i.png")")),
       bad_path("/i.png")},
      {fmt::format(R"({{"layouts":[{}],"mcpServers":[{}]}})", layout("kanban"), server("kanban")),
       invalid + "duplicate contribution id: kanban"},
      {servers(server("srv") + "," + server("SRV")), ""},
      {fmt::format(R"({{"layouts":[{}]}})", layout("board", "")),
       invalid + "layouts[].component is required"},
      {fmt::format(R"({{"layouts":[{}]}})", layout("board", " \\t")),
       invalid + "layouts[].component is required"},
      {fmt::format(R"({{"layouts":[{}]}})", layout("ab")), bad_command},
      {fmt::format(R"({{"layouts":[{}]}})", layout("a b")), bad_command},
      {fmt::format(R"({{"layouts":[{}]}})", layout("ab", " ")),
       invalid + "layouts[].component is required"},
      {servers(server("srv", "", "node", "STDIO")),
       invalid + "mcpServers[].transport must be stdio"},
      {servers(server("srv", "", "node", "stdio ")),
       invalid + "mcpServers[].transport must be stdio"},
      {servers(server("srv", "", "/usr/bin/node")),
       invalid + "absolute MCP command requires allowAbsoluteCommand=true"},
      {servers(server("srv", R"(,"allowAbsoluteCommand":true)", "/usr/bin/node")), ""},
      {servers(server("srv", "", "C:\\\\node.exe")),
       invalid + "absolute MCP command requires allowAbsoluteCommand=true"},
      {servers(server("srv", R"(,"allowAbsoluteCommand":true)", "C:\\\\node.exe")), ""},
      {servers(server("srv", R"(,"allowAbsoluteCommand":true)")), ""},
      {servers(server("srv", "", "")), bad_path("")},
      {servers(server("srv", "", "./run")), bad_path("./run")},
      {servers(server("srv", "", "bin/../../run")), bad_path("bin/../../run")},
      {servers(server("srv", "", "${pluginRoot}/bin/run")), ""},
      {servers(server("ab")), bad_command},
      {servers(server("ab", "", "/abs")),
       invalid + "absolute MCP command requires allowAbsoluteCommand=true"},
      // Working folders: a placeholder only as the leading component.
      {servers(server("srv", R"(,"cwd":"${pluginRoot}")")), ""},
      {servers(server("srv", R"(,"cwd":"${appDataDir}/data/x")")), ""},
      {servers(server("srv", R"(,"cwd":"${appDataDir}\\data")")), ""},
      {servers(server("srv", R"(,"cwd":"work")")), ""},
      {servers(server("srv", R"(,"cwd":null)")), ""},
      {servers(server("srv", R"(,"cwd":"${pluginRoot}/../other")")),
       bad_path("${pluginRoot}/../other")},
      {servers(server("srv", R"(,"cwd":"${appDataDir}\\..\\..")")),
       bad_path("${appDataDir}\\..\\..")},
      {servers(server("srv", R"(,"cwd":"${pluginRoot}/")")), bad_path("${pluginRoot}/")},
      {servers(server("srv", R"(,"cwd":"x/${pluginRoot}/..")")), bad_path("x/${pluginRoot}/..")},
      {servers(server("srv", R"(,"cwd":"/srv/${pluginRoot}")")), bad_path("/srv/${pluginRoot}")},
      {servers(server("srv", R"(,"cwd":"/tmp","allowAbsoluteCommand":true)")), bad_path("/tmp")},
      {servers(server("srv", R"(,"cwd":"../x")")), bad_path("../x")},
      // The first failure wins: menus come before MCP servers.
      {fmt::format(R"({{"mcpServers":[{}],"menus":[{}]}})", server("srv", "", "", "x"),
                   R"({"id":"m","label":"L","topLevel":false})"),
       invalid + "menus[].topLevel must be true"},
  };
  for (const Case& c : cases) {
    const auto r = validate(c.contributes);
    EXPECT_EQ(r ? std::string() : r.error().message(), c.error) << c.contributes;
  }
}

TEST(ValidateContributes, RecordsAndTheirJsonForm) {
  const auto r = validate(fmt::format(
      R"({{"menus":[{}],"menuItems":[{}],"layouts":[{}],"mcpServers":[{}]}})",
      menu("m", R"(,"order":-3,"icon":"icons\\m.png")"),
      item("i", "run.it", R"(,"when":"x > 1","icon":null)"), layout("board", " Board "),
      server("srv",
             R"(,"args":["-v"],"env":{"B":"2","A":"1"},"cwd":"${pluginRoot}","autoStart":true)",
             "bin\\\\run")));
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->layouts.size(), 1u);
  EXPECT_EQ(r->layouts[0].component, " Board ");
  EXPECT_EQ(json::write_compact(*r),
            R"({"menus":[{"id":"m","label":"L","topLevel":true,"order":-3,"icon":"icons/m.png"}],)"
            R"("menuItems":[{"id":"i","targetMenuId":"m","label":"L","command":"run.it",)"
            R"("order":null,"icon":null,"when":"x > 1"}],)"
            R"("layouts":[{"type":"board","label":"L","component":" Board ","order":null,)"
            R"("icon":null,"when":null}],)"
            R"("mcpServers":[{"id":"srv","displayName":"S","command":"bin\\run","args":["-v"],)"
            R"("env":[["A","1"],["B","2"]],"cwd":"${pluginRoot}","transport":"stdio",)"
            R"("autoStart":true,"allowAbsoluteCommand":false}]})");
}

TEST(RawContributes, ReadRefusesAMissingKeyOrAWrongType) {
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {R"({"menus":[{"id":"m","label":"L"}]})", "missing field `topLevel`"},
      {servers(R"({"id":"s","displayName":"S","command":"c"})"), "missing field `transport`"},
      {servers(server("s", R"(,"env":{"A":1})")), "invalid type: integer `1`, expected a string"},
      {R"({"layouts":[{"type":"t","label":"L","component":"c","order":2147483648}]})",
       "invalid value: integer `2147483648`, expected i32"},
  };
  for (const Case& c : cases) {
    const auto r = json::read<RawContributes>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
  }
}

}  // namespace
}  // namespace kavo::domain
