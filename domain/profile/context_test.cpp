#include "domain/profile/context.hpp"

#include <gtest/gtest.h>

#include "domain/testing/profile_outcomes.hpp"

namespace kavo::domain {
namespace {

using testing::refusal;
using testing::reread;

std::string unsafe(std::string_view path) {
  return fmt::format("path `{}` must be relative and must not contain `..`", path);
}

TEST(ContextInjection, ConventionFileAcceptsRelativeSafeTargetsUnchanged) {
  struct Case {
    std::string target;
    std::string refusal;
  };
  const Case cases[] = {
      {"CLAUDE.md", ""},
      {"./CLAUDE.md", ""},
      {"docs//CLAUDE.md", ""},
      {"...", ""},
      {"a/..b", ""},
      {" CLAUDE.md", ""},
      {"1:x", ""},
      {"", unsafe("")},
      {"/CLAUDE.md", unsafe("/CLAUDE.md")},
      {"\\x", unsafe("\\x")},
      {"C:", unsafe("C:")},
      {"c:/x", unsafe("c:/x")},
      {"..", unsafe("..")},
      {"../CLAUDE.md", unsafe("../CLAUDE.md")},
      {"a/../b", unsafe("a/../b")},
      {"a\\..\\b", unsafe("a\\..\\b")},
      {"a/..", unsafe("a/..")},
  };
  for (const Case& c : cases) {
    const auto r = ContextInjection::convention_file(c.target);
    EXPECT_EQ(refusal(r), c.refusal) << c.target;
    if (r) {
      EXPECT_EQ(r->value, ContextInjection::Variant(ContextInjection::ConventionFile{c.target}));
    }
  }
}

TEST(ContextInjection, FlagRefusesBlankAndKeepsPadding) {
  for (const char* blank : {"", "   ", "\t", "\xC2\xA0"}) {
    EXPECT_EQ(refusal(ContextInjection::flag(blank)),
              "field `contextInjection.flag` must not be empty")
        << blank;
  }
  const auto r = ContextInjection::flag(" --message-file {path} ");
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<ContextInjection::Flag>(r->value).flag, " --message-file {path} ");
}

TEST(McpConfigStrategy, FactoriesCheckTargetThenVariableName) {
  const std::string bad_var = "`{}` is not a valid environment variable identifier";
  struct Case {
    DomainResult<McpConfigStrategy> result;
    std::string refusal;
  };
  const Case cases[] = {
      {McpConfigStrategy::config_file(".mcp.json"), ""},
      {McpConfigStrategy::open_code_config("opencode.json"), ""},
      {McpConfigStrategy::config_file(""), unsafe("")},
      {McpConfigStrategy::config_file("/tmp/.mcp.json"), unsafe("/tmp/.mcp.json")},
      {McpConfigStrategy::open_code_config("C:x"), unsafe("C:x")},
      {McpConfigStrategy::open_code_config("a/../b"), unsafe("a/../b")},
      {McpConfigStrategy::toml_config_home(".codex/config.toml", "CODEX_HOME"), ""},
      {McpConfigStrategy::toml_config_home("c.toml", "_H"), ""},
      {McpConfigStrategy::toml_config_home("c.toml", "H1"), ""},
      // The target is checked first.
      {McpConfigStrategy::toml_config_home("../config.toml", ""), unsafe("../config.toml")},
      {McpConfigStrategy::toml_config_home("c.toml", ""), fmt::format(fmt::runtime(bad_var), "")},
      {McpConfigStrategy::toml_config_home("c.toml", "1H"),
       fmt::format(fmt::runtime(bad_var), "1H")},
      {McpConfigStrategy::toml_config_home("c.toml", "A-B"),
       fmt::format(fmt::runtime(bad_var), "A-B")},
      {McpConfigStrategy::toml_config_home("c.toml", "A B"),
       fmt::format(fmt::runtime(bad_var), "A B")},
      {McpConfigStrategy::toml_config_home("c.toml", " A"),
       fmt::format(fmt::runtime(bad_var), " A")},
      {McpConfigStrategy::toml_config_home("c.toml", "\xC3\xA9"),
       fmt::format(fmt::runtime(bad_var), "\xC3\xA9")},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.result), c.refusal);
  EXPECT_EQ(cases[6].result->value, McpConfigStrategy::Variant(McpConfigStrategy::TomlConfigHome{
                                        ".codex/config.toml", "CODEX_HOME"}));
}

TEST(ContextInjection, Json) {
  const std::string variants = "expected one of `conventionFile`, `flag`, `stdin`, `env`";
  struct Case {
    std::string text;
    std::string outcome;
  };
  const Case cases[] = {
      {R"({"strategy":"conventionFile","target":"CLAUDE.md"})",
       R"({"strategy":"conventionFile","target":"CLAUDE.md"})"},
      {R"({"target":"CLAUDE.md","strategy":"conventionFile"})",
       R"({"strategy":"conventionFile","target":"CLAUDE.md"})"},
      // The array form of a tagged record reads as the object form.
      {R"(["conventionFile","CLAUDE.md"])",
       R"({"strategy":"conventionFile","target":"CLAUDE.md"})"},
      {R"(["stdin"])", R"({"strategy":"stdin"})"},
      {R"({"strategy":"stdin","target":"x","var":1})", R"({"strategy":"stdin"})"},
      {R"({"var":"CTX","strategy":"env"})", R"({"strategy":"env","var":"CTX"})"},
      {R"({"strategy":"flag","flag":""})", R"({"strategy":"flag","flag":""})"},
      {R"({"strategy":"conventionFile","target":"../x"})",
       R"({"strategy":"conventionFile","target":"../x"})"},
      {R"({"strategy":"conventionFile"})", "missing field `target`"},
      {R"({"target":"CLAUDE.md"})", "missing field `strategy`"},
      {R"({"strategy":"ConventionFile","target":"x"})",
       "unknown variant `ConventionFile`, " + variants},
      {R"({"strategy":"convention_file","target":"x"})",
       "unknown variant `convention_file`, " + variants},
      {R"({"strategy":"Stdin"})", "unknown variant `Stdin`, " + variants},
      {R"({"strategy":"stdin","strategy":"stdin"})", "duplicate field `strategy`"},
      {R"({"strategy":"flag","flag":"a","flag":"b"})", "duplicate field `flag`"},
      {R"({"strategy":"env","var":null})", "invalid type: null, expected a string"},
      {R"({"strategy":"flag","flag":null})", "invalid type: null, expected a string"},
      {R"("stdin")",
       "invalid type: string \"stdin\", expected internally tagged enum ContextInjection"},
      {"null", "invalid type: null, expected internally tagged enum ContextInjection"},
  };
  for (const Case& c : cases) EXPECT_EQ(reread<ContextInjection>(c.text), c.outcome) << c.text;
}

TEST(McpCapability, Json) {
  const std::string transports = "expected `stdio` or `socket`";
  struct Case {
    std::string text;
    std::string outcome;
  };
  const Case cases[] = {
      {R"({"config":{"strategy":"configFile","target":".mcp.json"}})",
       R"({"config":{"strategy":"configFile","target":".mcp.json"},"transport":"stdio"})"},
      {R"({"transport":"socket","config":{"strategy":"flag","flag":"--mcp"},"x":[1]})",
       R"({"config":{"strategy":"flag","flag":"--mcp"},"transport":"socket"})"},
      {R"({"config":{"home_env":"CODEX_HOME","target":".codex/config.toml","strategy":"tomlConfigHome"}})",
       R"({"config":{"strategy":"tomlConfigHome","target":".codex/config.toml","home_env":"CODEX_HOME"},"transport":"stdio"})"},
      {R"({"config":{"strategy":"openCodeConfig","target":"/abs"}})",
       R"({"config":{"strategy":"openCodeConfig","target":"/abs"},"transport":"stdio"})"},
      {R"({"config":{"strategy":"env","var":""}})",
       R"({"config":{"strategy":"env","var":""},"transport":"stdio"})"},
      {R"({"config":{"strategy":"tomlConfigHome","target":".codex/config.toml"}})",
       "missing field `home_env`"},
      {R"({"config":{"strategy":"tomlConfigHome","target":"c","homeEnv":"H"}})",
       "missing field `home_env`"},
      {R"({"config":{"strategy":"tomlConfigHome"}})", "missing field `target`"},
      {R"({"config":{"strategy":"file","target":"c"}})",
       "unknown variant `file`, expected one of `configFile`, `flag`, `env`, `tomlConfigHome`, "
       "`openCodeConfig`"},
      {R"({"transport":"stdio"})", "missing field `config`"},
      {R"({"config":{"strategy":"env","var":"V"},"transport":"Stdio"})",
       "unknown variant `Stdio`, " + transports},
      {R"({"config":{"strategy":"env","var":"V"},"transport":"stdio","transport":"stdio"})",
       "duplicate field `transport`"},
      {R"([])", "invalid length 0, expected struct McpCapability with 2 elements"},
      {R"("x")", "invalid type: string \"x\", expected struct McpCapability"},
  };
  for (const Case& c : cases) EXPECT_EQ(reread<McpCapability>(c.text), c.outcome) << c.text;
}

TEST(McpCapability, NullOrNumericTransportFails) {
  for (const char* transport : {"null", "1"}) {
    const auto r = json::read<McpCapability>(
        fmt::format(R"({{"config":{{"strategy":"env","var":"V"}},"transport":{}}})", transport));
    EXPECT_FALSE(r) << transport;
  }
}

}  // namespace
}  // namespace kavo::domain
