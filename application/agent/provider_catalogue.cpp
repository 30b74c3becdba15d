#include "application/agent/provider_catalogue.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/unique_fd.hpp"
#include "diag/diag.hpp"
#include "domain/validation.hpp"
#include "json/codec.hpp"
#include "json/json.hpp"

namespace kavo::application {

namespace models_dev {

// The records of OpenCode's model cache, as far as the catalogue reads them.
struct Model {
  std::optional<std::string> name;
};
struct Provider {
  std::optional<std::string> name;
  std::optional<std::string> npm;
  std::optional<std::string> api;
  std::map<std::string, Model> models;
};
KAVO_JSON_CODEC(Model);
KAVO_JSON_CODEC(Provider);

constexpr auto json_schema(json::Tag<Model>) {
  using R = Model;
  return json::record<R>("ModelsDevModel", json::optional("name", &R::name));
}
KAVO_JSON_DEFINE(Model)

constexpr auto json_schema(json::Tag<Provider>) {
  using R = Provider;
  return json::record<R>("ModelsDevProvider", json::optional("name", &R::name),
                         json::optional("npm", &R::npm), json::optional("api", &R::api),
                         json::defaulted("models", &R::models));
}
KAVO_JSON_DEFINE(Provider)

}  // namespace models_dev

namespace {

// Far more than OpenCode's catalogue of every provider takes.
constexpr std::size_t kModelsCacheMaxBytes = std::size_t{32} << 20;

// The public catalogue the cache's records come from.
constexpr std::string_view kCatalogue = "models.dev";

bool blank(std::string_view text) { return domain::validation::trim_white_space(text).empty(); }

bool present(const std::optional<std::string>& text) { return text && !blank(*text); }

std::vector<OpenCodeProviderCatalogEntry> fallback() {
  return {
      {"anthropic",
       "Anthropic",
       {"claude-sonnet-5", "claude-opus-4-8", "claude-haiku-4-5-20251001"},
       {},
       {},
       {}},
      {"openrouter",
       "OpenRouter",
       {"anthropic/claude-sonnet-5", "openai/gpt-5", "google/gemini-3-pro"},
       {},
       {},
       {}},
      {"openai", "OpenAI", {"gpt-5", "gpt-5-mini"}, {}, {}, {}},
  };
}

std::optional<std::string> home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
    return std::string(pw->pw_dir);
  return std::nullopt;
}

}  // namespace

std::vector<CodexProviderCatalogEntry> codex_provider_catalogue() {
  return {{"openai", "OpenAI", {"gpt-5", "gpt-5-mini", "gpt-5-codex", "o3"}, true}};
}

std::vector<ClaudeProviderCatalogEntry> claude_provider_catalogue() {
  return {{"anthropic", "Anthropic", {"claude-sonnet-4-5", "claude-opus-4-1", "claude-haiku-3-5"}}};
}

std::optional<std::string> opencode_models_cache_path() {
  std::string base;
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache) {
    base = cache;
  } else if (auto home = home_folder()) {
    base = *home + "/.cache";
  } else {
    return std::nullopt;
  }
  return base + "/opencode/models.json";
}

std::vector<OpenCodeProviderCatalogEntry> opencode_provider_catalogue() {
  const auto path = opencode_models_cache_path();
  if (!path) return fallback();
  // OpenCode's cache, which an agent may write: a regular file only, opened
  // without waiting (a FIFO would block the open) and read up to its bound.
  const UniqueFd fd(
      ::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fallback();
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fallback();
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    if (bytes.size() > kModelsCacheMaxBytes) {
      diag::diag(fmt::format("[providers] {} is larger than {} bytes, the most read here", *path,
                             kModelsCacheMaxBytes));
      return fallback();
    }
  }
  const auto records = json::read<std::map<std::string, json::Value>>(bytes);
  if (!records) return fallback();
  // One provider an agent wrote badly is left out (and named in the log);
  // the others are listed.
  std::map<std::string, models_dev::Provider> providers;
  for (const auto& [id, record] : *records) {
    auto provider = json::read_tree<models_dev::Provider>(record);
    if (!provider) {
      diag::diag(fmt::format("[providers] {}: provider `{}` left out: {}", *path, id,
                             provider.error().text()));
      continue;
    }
    providers.emplace(id, std::move(*provider));
  }

  std::vector<OpenCodeProviderCatalogEntry> entries;
  for (auto& [id, p] : providers) {
    if (p.models.empty()) continue;
    OpenCodeProviderCatalogEntry e;
    e.provider_id = id;
    e.display_name = present(p.name) ? *p.name : id;
    for (const auto& [model, m] : p.models) {
      e.models.push_back(model);
      if (present(m.name)) e.model_labels.emplace(model, *m.name);
    }
    e.npm = std::move(p.npm);
    e.api = std::move(p.api);
    entries.push_back(std::move(e));
  }
  if (entries.empty()) return fallback();
  // The map walks keys in byte order already; the sort keeps that promise
  // should the container change.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.provider_id < b.provider_id; });
  return entries;
}

CatalogueCustomProvider catalogue_custom_provider(std::string_view provider_id,
                                                  std::string_view model) {
  if (provider_id == "openai" || provider_id == "openrouter" || provider_id == "anthropic")
    return NoCustomProvider{};
  const auto refuse = [](std::string text) { return CustomProviderRefused{std::move(text)}; };
  const auto entries = opencode_provider_catalogue();
  const auto entry = std::find_if(entries.begin(), entries.end(),
                                  [&](const auto& e) { return e.provider_id == provider_id; });
  if (entry == entries.end())
    return refuse(fmt::format("provider `{}` is absent from {}", provider_id, kCatalogue));
  if (std::find(entry->models.begin(), entry->models.end(), model) == entry->models.end())
    return refuse(
        fmt::format("model `{}` is absent from {} provider `{}`", model, kCatalogue, provider_id));
  if (!present(entry->npm))
    return refuse(
        fmt::format("{} provider `{}` has no valid `{}`", kCatalogue, provider_id, "npm"));
  if (!present(entry->api))
    return refuse(
        fmt::format("{} provider `{}` has no valid `{}`", kCatalogue, provider_id, "api"));
  if (!entry->api->starts_with("http://") && !entry->api->starts_with("https://"))
    return refuse(fmt::format("{} provider `{}` has an invalid api URL", kCatalogue, provider_id));
  const auto label = entry->model_labels.find(std::string(model));
  if (label == entry->model_labels.end() || blank(label->second))
    return refuse(
        fmt::format("model `{}` of {} provider `{}` has no label", model, kCatalogue, provider_id));
  auto config = domain::CustomProviderConfig::create(*entry->npm, *entry->api, label->second);
  if (!config) return refuse(config.error().message());
  return std::move(*config);
}

}  // namespace kavo::application
