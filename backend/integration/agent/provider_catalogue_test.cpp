#include "application/agent/provider_catalogue.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <variant>

#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::application {
namespace {

// Points XDG_CACHE_HOME (and HOME) at a temporary folder for one test.
class CacheHome {
 public:
  CacheHome() {
    save("XDG_CACHE_HOME", xdg_);
    save("HOME", home_);
    ::setenv("XDG_CACHE_HOME", dir_.path().c_str(), 1);
  }
  ~CacheHome() {
    restore("XDG_CACHE_HOME", xdg_);
    restore("HOME", home_);
  }
  void write(std::string_view models_json) const {
    std::filesystem::create_directories(dir_ / "opencode");
    infrastructure::testing::spit(dir_ / "opencode/models.json", models_json);
  }
  const infrastructure::testing::TempDir& dir() const { return dir_; }

 private:
  static void save(const char* name, std::optional<std::string>& into) {
    if (const char* v = std::getenv(name)) into = v;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  infrastructure::testing::TempDir dir_;
  std::optional<std::string> xdg_, home_;
};

std::vector<std::string> ids(const std::vector<OpenCodeProviderCatalogEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.provider_id);
  return out;
}

const std::vector<std::string> kFallback = {"anthropic", "openrouter", "openai"};

TEST(ProviderCatalogue, FixedLists) {
  const auto codex = ListCodexProviders().execute().providers;
  ASSERT_EQ(codex.size(), 1u);
  EXPECT_TRUE(codex[0].custom_supported);
  EXPECT_EQ(codex[0].models,
            (std::vector<std::string>{"gpt-5", "gpt-5-mini", "gpt-5-codex", "o3"}));
  const auto claude = ListClaudeProviders().execute().providers;
  ASSERT_EQ(claude.size(), 1u);
  EXPECT_EQ(claude[0].provider_id, "anthropic");
}

TEST(ProviderCatalogue, CachePath) {
  CacheHome cache;
  EXPECT_EQ(opencode_models_cache_path(), cache.dir() / "opencode/models.json");
  ::setenv("XDG_CACHE_HOME", "", 1);
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(opencode_models_cache_path(), "/home/u/.cache/opencode/models.json");
  ::unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(opencode_models_cache_path(), "/home/u/.cache/opencode/models.json");
}

TEST(ProviderCatalogue, OpenCodeListFromTheCache) {
  struct Case {
    const char* what;
    std::optional<std::string> cache;  // none: no file
    std::vector<std::string> providers;
  };
  const Case cases[] = {
      {"missing", std::nullopt, kFallback},
      {"not JSON", "{", kFallback},
      {"empty object", "{}", kFallback},
      {"no models", R"({"a":{"name":"A"},"b":{"models":{}}})", kFallback},
      {"one bad provider left out",
       R"({"a":{"models":{"m":{}}},"b":{"models":3},"c":{"name":1}})",
       {"a"}},
      {"only bad providers", R"({"b":{"models":3}})", kFallback},
      {"bad name type", R"({"a":{"name":1,"models":{"m":{}}}})", kFallback},
      {"duplicate field", R"({"a":{"npm":"x","npm":"y","models":{"m":{}}}})", kFallback},
      {"not an object", "[1]", kFallback},
      {"ordered by id",
       R"({"b":{"models":{"m":{}}},"ab":{"models":{"m":{}}},"a":{"models":{"m":{}}}})",
       {"a", "ab", "b"}},
      {"unknown keys ignored, null names",
       R"({"z":{"name":null,"extra":[1,{}],"models":{"m":{"name":null,"cost":1}}}})",
       {"z"}},
  };
  for (const auto& c : cases) {
    CacheHome cache;
    if (c.cache) cache.write(*c.cache);
    EXPECT_EQ(ids(ListOpenCodeProviders().execute().providers), c.providers) << c.what;
  }
}

// The cache lies in a home an agent may write: what is no regular file
// there gives the fallback at once, a FIFO included, rather than a wait.
TEST(ProviderCatalogue, CacheThatIsNoFile) {
  const std::string valid = R"({"a":{"models":{"m":{}}}})";
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
  };
  const Case cases[] = {
      {"a FIFO", [](const auto& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"a folder", [](const auto& at) { std::filesystem::create_directory(at); }},
      {"a link to a valid cache",
       [&](const auto& at) {
         infrastructure::testing::spit(at.parent_path() / "elsewhere.json", valid);
         std::filesystem::create_symlink("elsewhere.json", at);
       }},
  };
  for (const auto& c : cases) {
    CacheHome cache;
    std::filesystem::create_directories(cache.dir() / "opencode");
    c.make(cache.dir() / "opencode/models.json");
    EXPECT_EQ(ids(ListOpenCodeProviders().execute().providers), kFallback) << c.what;
    EXPECT_TRUE(std::holds_alternative<CustomProviderRefused>(catalogue_custom_provider("a", "m")))
        << c.what;
  }
}

TEST(ProviderCatalogue, OpenCodeEntryFields) {
  CacheHome cache;
  cache.write(R"({
    "p": {"name": "  Prov  ", "npm": "@ai/p", "api": "https://p.example/v1",
          "models": {"m2": {"name": "Two"}, "m1": {"name": " "}, "m2": {"name": "Two again"}}},
    "q": {"name": "   ", "models": {"x": {}}}
  })");
  const auto list = opencode_provider_catalogue();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].display_name, "  Prov  ");
  EXPECT_EQ(list[0].models, (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(list[0].model_labels, (std::map<std::string, std::string>{{"m2", "Two again"}}));
  EXPECT_EQ(list[0].npm, "@ai/p");
  EXPECT_EQ(list[1].display_name, "q");
  EXPECT_EQ(list[1].npm, std::nullopt);
}

TEST(ProviderCatalogue, CustomProvider) {
  CacheHome cache;
  cache.write(R"({
    "good": {"npm": "@ai/g", "api": "https://g.example", "models": {"m": {"name": "Model M"}, "nolabel": {}}},
    "nonpm": {"npm": " ", "api": "https://x", "models": {"m": {"name": "M"}}},
    "noapi": {"npm": "n", "models": {"m": {"name": "M"}}},
    "upper": {"npm": "n", "api": "HTTPS://x", "models": {"m": {"name": "M"}}},
    "blank": {"npm": "n", "api": " https://x", "models": {"m": {"name": "M"}}},
    "openai": {"npm": "n", "api": "https://x", "models": {"m": {"name": "M"}}}
  })");
  struct Case {
    std::string provider, model;
    CatalogueCustomProvider outcome;
  };
  const Case cases[] = {
      {"openai", "m", NoCustomProvider{}},
      {"openrouter", "anything", NoCustomProvider{}},
      {"anthropic", "", NoCustomProvider{}},
      {"good", "m", *domain::CustomProviderConfig::create("@ai/g", "https://g.example", "Model M")},
      {"Good", "m", CustomProviderRefused{"provider `Good` is absent from models.dev"}},
      {"good", "x", CustomProviderRefused{"model `x` is absent from models.dev provider `good`"}},
      {"nonpm", "m", CustomProviderRefused{"models.dev provider `nonpm` has no valid `npm`"}},
      {"noapi", "m", CustomProviderRefused{"models.dev provider `noapi` has no valid `api`"}},
      {"upper", "m", CustomProviderRefused{"models.dev provider `upper` has an invalid api URL"}},
      {"blank", "m", CustomProviderRefused{"models.dev provider `blank` has an invalid api URL"}},
      {"good", "nolabel",
       CustomProviderRefused{"model `nolabel` of models.dev provider `good` has no label"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(catalogue_custom_provider(c.provider, c.model), c.outcome) << c.provider << c.model;

  CacheHome none;  // the fallback carries no npm: only the three built-in ones pass
  EXPECT_EQ(
      catalogue_custom_provider("good", "m"),
      CatalogueCustomProvider(CustomProviderRefused{"provider `good` is absent from models.dev"}));
}

}  // namespace
}  // namespace kavo::application
