// The plugin manifest: one table of texts and what the validator makes of
// them, a manifest or the exact message of the first broken rule.
#include "application/plugin/manifest.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace kavo::application {
namespace {

using domain::PluginManifestError;

// A manifest's top-level members in order, as raw JSON values.
using Members = std::vector<std::pair<std::string, std::string>>;

const Members kBase = {{"kavoPluginManifestVersion", "1"},
                       {"id", R"("demo.tools")"},
                       {"displayName", R"("Demo")"},
                       {"version", R"("1.2.3")"},
                       {"main", R"("dist/index.js")"},
                       {"trustLevel", R"("full")"},
                       {"contributes", "{}"}};

// The base manifest with members replaced (or added at the end); an empty
// value leaves the member out.
std::string doc(const Members& changes = {}) {
  Members members = kBase;
  for (const auto& [key, value] : changes) {
    auto it = std::find_if(members.begin(), members.end(),
                           [&](const auto& m) { return m.first == key; });
    if (it == members.end())
      members.emplace_back(key, value);
    else
      it->second = value;
  }
  std::string out = "{";
  for (const auto& [key, value] : members) {
    if (value.empty()) continue;
    if (out.size() > 1) out += ",";
    out += "\"" + key + "\":" + value;
  }
  return out + "}";
}

std::string contributes(std::string_view kind, std::string_view entries) {
  return "{\"" + std::string(kind) + "\":[" + std::string(entries) + "]}";
}

const char* const kServer =
    R"({"id":"search","displayName":"Search","command":"bin/server","transport":"stdio"})";

std::string server_with(std::string_view extra) {
  std::string s = kServer;
  s.insert(s.size() - 1, std::string(",") + std::string(extra));
  return contributes("mcpServers", s);
}

domain::PluginManifest base_manifest() {
  return domain::PluginManifest{.manifest_version = 1,
                                .id = domain::PluginId::create("demo.tools").value(),
                                .display_name = "Demo",
                                .version = domain::PluginVersion::create("1.2.3").value(),
                                .main = domain::RelativePath::create("dist/index.js").value()};
}

struct Case {
  std::string name;
  std::string text;
  // The manifest, changed from the base one; or the error.
  std::function<void(domain::PluginManifest&)> manifest;
  std::optional<PluginManifestError> error;
  // For reader errors: the message before " at line".
  bool positioned = false;
};

Case accepts(std::string name, std::string text,
             std::function<void(domain::PluginManifest&)> change = [](auto&) {}) {
  return {std::move(name), std::move(text), std::move(change), std::nullopt};
}
Case refuses(std::string name, std::string text, std::string message) {
  return {std::move(name), std::move(text), nullptr, PluginManifestError::Invalid{std::move(message)}};
}
Case unreadable(std::string name, std::string text, std::string message) {
  return {std::move(name), std::move(text), nullptr, PluginManifestError::Json{std::move(message)},
          true};
}
Case incompatible(std::string name, std::string requirement) {
  return {std::move(name), doc({{"engines", "{\"kavo\":\"" + requirement + "\"}"}}), nullptr,
          PluginManifestError::IncompatibleEngine{requirement}};
}
Case compatible(std::string name, std::string requirement) {
  return accepts(std::move(name), doc({{"engines", "{\"kavo\":\"" + requirement + "\"}"}}),
                 [requirement](domain::PluginManifest& m) { m.engine_requirement = requirement; });
}

TEST(JsonPluginManifestValidator, TextToManifestOrTheFirstBrokenRule) {
  using namespace std::string_literals;
  const std::string kDuplicateIds = "{\"menus\":[{\"id\":\"tools\",\"label\":\"T\",\"topLevel\":true}],"
                                    "\"mcpServers\":[{\"id\":\"tools\",\"displayName\":\"S\","
                                    "\"command\":\"bin/s\",\"transport\":\"stdio\"}]}";
  const Case cases[] = {
      // Reading.
      accepts("the required keys and an empty contributes", doc()),
      accepts("null optional texts read as absent",
              doc({{"publisher", "null"}, {"description", "null"}, {"icon", "null"}})),
      accepts("unknown keys are ignored at every level",
              doc({{"extra", "[1]"},
                   {"contributes", contributes("menuItems",
                                               R"({"id":"open","targetMenuId":"x","label":"",)"
                                               R"("command":"demo.open","later":{}})")}}),
              [](domain::PluginManifest& m) {
                m.contributes.menu_items.push_back(
                    {"open", "x", "", domain::PluginCommandId::create("demo.open").value(),
                     std::nullopt, std::nullopt, std::nullopt});
              }),
      accepts("a server without its optional keys", doc({{"contributes", contributes("mcpServers", kServer)}}),
              [](domain::PluginManifest& m) {
                m.contributes.mcp_servers.push_back(
                    {domain::PluginCommandId::create("search").value(), "Search", "bin/server", {}, {},
                     std::nullopt, "stdio", false, false});
              }),
      accepts("a record as the array of its values",
              doc({{"contributes", contributes("menus", R"(["tools","Tools",true,3,"assets/t.png"])")}}),
              [](domain::PluginManifest& m) {
                m.contributes.menus.push_back(
                    {"tools", "Tools", true, 3, domain::RelativePath::create("assets/t.png").value()});
              }),
      unreadable("missing id and main: id is named", doc({{"id", ""}, {"main", ""}}),
                 "missing field `id`"),
      unreadable("a menu without topLevel",
                 doc({{"contributes", contributes("menus", R"({"id":"tools","label":"T"})")}}),
                 "missing field `topLevel`"),
      unreadable("contributes is required", doc({{"contributes", ""}}), "missing field `contributes`"),
      unreadable("a key twice", R"({"id":"a.b.c","id":"a.b.c"})", "duplicate field `id`"),
      unreadable("null engines", doc({{"engines", "null"}}),
                 "invalid type: null, expected struct RawEngines"),
      unreadable("null capabilities", doc({{"capabilities", "null"}}),
                 "invalid type: null, expected a sequence"),
      unreadable("a negative format version", doc({{"kavoPluginManifestVersion", "-1"}}),
                 "invalid value: integer `-1`, expected u32"),
      unreadable("a fractional format version", doc({{"kavoPluginManifestVersion", "1.5"}}),
                 "invalid type: floating point `1.5`, expected u32"),
      unreadable("an env value that is not text",
                 doc({{"contributes", server_with(R"("env":{"A":1})")}}),
                 "invalid type: integer `1`, expected a string"),
      unreadable("a short record array", doc({{"contributes", contributes("menus", R"(["tools"])")}}),
                 "invalid length 1, expected struct RawMenu with 5 elements"),
      unreadable("text after the document", doc() + " x", "trailing characters"),
      // Checking, in step order.
      refuses("format version 2, with every other fault", R"({"kavoPluginManifestVersion":2,"id":"A",)"
              R"("displayName":" ","version":"x","main":"/a","trustLevel":"Full","contributes":{}})",
              "kavoPluginManifestVersion must be 1"),
      refuses("a blank display name", doc({{"displayName", R"("   ")"}}), "displayName is required"),
      accepts("a display name keeps its blanks", doc({{"displayName", R"(" Demo ")"}}),
              [](domain::PluginManifest& m) { m.display_name = " Demo "; }),
      refuses("trust level Full", doc({{"trustLevel", R"("Full")"}}), "trustLevel must be full in v1"),
      refuses("trust level with a blank", doc({{"trustLevel", R"(" full")"}}),
              "trustLevel must be full in v1"),
      compatible(">=0.3.0", ">=0.3.0"),
      compatible("a range", ">=0.2.0 <1.0.0"),
      compatible("=0.3.0", "=0.3.0"),
      compatible("a caret is ignored", "^0.3.0"),
      compatible("blank", "  "),
      incompatible(">0.3.0", ">0.3.0"),
      incompatible("an operator without version", ">= 0.2.0"),
      incompatible("an unreadable version", "<0.3"),
      incompatible("two equals signs", "==0.3.0"),
      refuses("id too short", doc({{"id", R"("ab")"}}),
              "invalid plugin field id: expected [a-z0-9][a-z0-9.-]{2,127}"),
      refuses("id with a capital", doc({{"id", R"("Abc")"}}),
              "invalid plugin field id: expected [a-z0-9][a-z0-9.-]{2,127}"),
      accepts("id a-b.c", doc({{"id", R"("a-b.c")"}}),
              [](domain::PluginManifest& m) { m.id = domain::PluginId::create("a-b.c").value(); }),
      accepts("a pre-release version is kept whole", doc({{"version", R"("1.2.3-rc.1")"}}),
              [](domain::PluginManifest& m) {
                m.version = domain::PluginVersion::create("1.2.3-rc.1").value();
              }),
      refuses("version 1.02.3", doc({{"version", R"("1.02.3")"}}),
              "invalid plugin field version: expected semantic version MAJOR.MINOR.PATCH"),
      refuses("version 1.2", doc({{"version", R"("1.2")"}}),
              "invalid plugin field version: expected semantic version MAJOR.MINOR.PATCH"),
      refuses("version v1.2.3", doc({{"version", R"("v1.2.3")"}}),
              "invalid plugin field version: expected semantic version MAJOR.MINOR.PATCH"),
      refuses("version 1.2.3+build", doc({{"version", R"("1.2.3+build")"}}),
              "invalid plugin field version: expected semantic version MAJOR.MINOR.PATCH"),
      accepts("main with a backslash", doc({{"main", R"("dist\\index.js")"}}),
              [](domain::PluginManifest& m) {
                m.main = domain::RelativePath::create("dist/index.js").value();
              }),
      refuses("main upward", doc({{"main", R"("../app.js")"}}), "invalid plugin path path: ../app.js"),
      refuses("main .JS", doc({{"main", R"("index.JS")"}}), "main must point to a .js or .mjs file"),
      accepts("main .mjs", doc({{"main", R"("index.mjs")"}}), [](domain::PluginManifest& m) {
        m.main = domain::RelativePath::create("index.mjs").value();
      }),
      refuses("icon absolute", doc({{"icon", R"("/etc/icon.png")"}}),
              "invalid plugin path path: /etc/icon.png"),
      accepts("capabilities keep duplicates", doc({{"capabilities", R"(["ui","mcp","ui"])"}}),
              [](domain::PluginManifest& m) {
                m.capabilities = {domain::PluginCapability::Ui, domain::PluginCapability::Mcp,
                                  domain::PluginCapability::Ui};
              }),
      refuses("capability UI", doc({{"capabilities", R"(["ui","UI"])"}}), "unknown capability: UI"),
      // Contributions.
      refuses("a menu and a server sharing an id", doc({{"contributes", kDuplicateIds}}),
              "duplicate contribution id: tools"),
      refuses("a menu that is not top-level",
              doc({{"contributes", contributes("menus", R"({"id":"m","label":"M","topLevel":false})")}}),
              "menus[].topLevel must be true"),
      refuses("a one-letter layout type",
              doc({{"contributes", contributes("layouts", R"({"type":"x","label":"X","component":"C"})")}}),
              "invalid plugin field command: invalid command id"),
      refuses("a blank layout component",
              doc({{"contributes", contributes("layouts", R"({"type":"xyz","label":"X","component":" "})")}}),
              "layouts[].component is required"),
      refuses("a server over HTTP", doc({{"contributes", contributes("mcpServers",
                                        R"({"id":"s12","displayName":"S","command":"bin/s","transport":"http"})")}}),
              "mcpServers[].transport must be stdio"),
      refuses("an absolute command", doc({{"contributes", contributes("mcpServers",
                                         R"({"id":"s12","displayName":"S","command":"/usr/bin/s","transport":"stdio"})")}}),
              "absolute MCP command requires allowAbsoluteCommand=true"),
      refuses("a drive-letter command", doc({{"contributes", contributes("mcpServers",
                                           R"({"id":"s12","displayName":"S","command":"C:s","transport":"stdio"})")}}),
              "absolute MCP command requires allowAbsoluteCommand=true"),
      accepts("an absolute command allowed",
              doc({{"contributes", contributes("mcpServers",
                                               R"({"id":"s12","displayName":"S","command":"/usr/bin/s",)"
                                               R"("transport":"stdio","allowAbsoluteCommand":true})")}}),
              [](domain::PluginManifest& m) {
                m.contributes.mcp_servers.push_back({domain::PluginCommandId::create("s12").value(), "S",
                                                     "/usr/bin/s", {}, {}, std::nullopt, "stdio",
                                                     false, true});
              }),
      refuses("an upward command", doc({{"contributes", contributes("mcpServers",
                                       R"({"id":"s12","displayName":"S","command":"../s","transport":"stdio"})")}}),
              "invalid plugin path path: ../s"),
      refuses("an absolute working folder", doc({{"contributes", server_with(R"("cwd":"/tmp")")}}),
              "invalid plugin path path: /tmp"),
      accepts("a working folder under the user data folder, env by name",
              doc({{"contributes", server_with(R"("cwd":"${appDataDir}/cache","env":{"B":"2","A":"1"})")}}),
              [](domain::PluginManifest& m) {
                m.contributes.mcp_servers.push_back(
                    {domain::PluginCommandId::create("search").value(), "Search", "bin/server", {},
                     {{"A", "1"}, {"B", "2"}}, "${appDataDir}/cache", "stdio", false, false});
              }),
  };
  JsonPluginManifestValidator validator("0.3.0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = validator.validate(c.text);
    if (!c.error) {
      ASSERT_TRUE(got) << got.error().message();
      domain::PluginManifest expected = base_manifest();
      c.manifest(expected);
      EXPECT_EQ(*got, expected);
      continue;
    }
    ASSERT_FALSE(got);
    if (c.positioned) {
      const auto* json = std::get_if<PluginManifestError::Json>(&got.error().value);
      ASSERT_NE(json, nullptr) << got.error().message();
      const std::string& expected = std::get<PluginManifestError::Json>(c.error->value).text;
      EXPECT_TRUE(json->text.starts_with(expected + " at line ")) << json->text;
    } else {
      EXPECT_EQ(got.error(), *c.error);
    }
  }
}

TEST(JsonPluginManifestValidator, AnUnreadableEngineVersionIsZero) {
  JsonPluginManifestValidator validator("dev");
  for (const char* requirement : {"<0.0.1", "<=1.0.0", "=0.0.0"})
    EXPECT_TRUE(validator.validate(doc({{"engines", "{\"kavo\":\"" + std::string(requirement) + "\"}"}})))
        << requirement;
  EXPECT_FALSE(validator.validate(doc({{"engines", R"({"kavo":">0.0.0"})"}})));
}

TEST(ParseVersionTuple, ReadsThreeNumbersBeforeAHyphen) {
  using V = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;
  EXPECT_EQ(parse_version_tuple("1.2.3-beta"), V(1, 2, 3));
  EXPECT_EQ(parse_version_tuple("1.2.3.4"), V(1, 2, 3));
  EXPECT_EQ(parse_version_tuple("01.2.+3"), V(1, 2, 3));
  for (const char* bad : {"1.2", "1.2.x", "1.2.3+build", "", "1..3", "+.1.2",
                          "18446744073709551616.0.0"})
    EXPECT_EQ(parse_version_tuple(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace kavo::application
