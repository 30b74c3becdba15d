#include "application/plugin/manifest.hpp"

#include <charconv>
#include <utility>

#include "base/utf8.hpp"
#include "domain/validation.hpp"
#include "json/codec.hpp"
#include "json/json.hpp"

namespace kavo::application {

using domain::PluginManifestError;
using Version = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;

namespace {

std::optional<std::uint64_t> parse_part(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

// The requirement's tokens, split at runs of any Unicode white space.
std::vector<std::string_view> tokens_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    const DecodedChar c = decode_utf8(text, i);
    if (domain::validation::is_white_space(c.value)) {
      if (start != std::string_view::npos) out.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += c.length;
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

bool token_holds(std::string_view token, const Version& host) {
  struct Op {
    std::string_view text;
    bool (*holds)(const Version&, const Version&);
  };
  // Two-character operators first, so that ">=" is not read as ">".
  static constexpr Op kOps[] = {
      {">=", [](const Version& h, const Version& v) { return h >= v; }},
      {"<=", [](const Version& h, const Version& v) { return h <= v; }},
      {">", [](const Version& h, const Version& v) { return h > v; }},
      {"<", [](const Version& h, const Version& v) { return h < v; }},
      {"=", [](const Version& h, const Version& v) { return h == v; }},
  };
  for (const Op& op : kOps) {
    if (!token.starts_with(op.text)) continue;
    const auto wanted = parse_version_tuple(token.substr(op.text.size()));
    return wanted && op.holds(host, *wanted);
  }
  return true;
}

std::unexpected<PluginManifestError> invalid(std::string text) {
  return std::unexpected<PluginManifestError>(PluginManifestError::Invalid{std::move(text)});
}

}  // namespace

std::optional<Version> parse_version_tuple(std::string_view text) {
  text = text.substr(0, text.find('-'));
  std::uint64_t parts[3] = {};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    const std::size_t end = std::min(text.find('.'), text.size());
    const auto part = parse_part(text.substr(0, end));
    if (!part) return std::nullopt;
    parts[i] = *part;
    text.remove_prefix(end);
  }
  return Version{parts[0], parts[1], parts[2]};
}

bool engine_requirement_holds(std::string_view requirement, std::string_view engine_version) {
  const Version host = parse_version_tuple(engine_version).value_or(Version{0, 0, 0});
  for (const std::string_view token : tokens_of(requirement))
    if (!token_holds(token, host)) return false;
  return true;
}

JsonPluginManifestValidator::JsonPluginManifestValidator(std::string engine_version)
    : engine_version_(std::move(engine_version)) {}

Result<domain::PluginManifest, PluginManifestError> JsonPluginManifestValidator::validate(
    std::string_view manifest) {
  auto read = json::read<RawManifest>(manifest);
  if (!read) return std::unexpected(PluginManifestError::Json{read.error().text()});
  RawManifest& raw = *read;

  if (raw.kavo_plugin_manifest_version != 1) return invalid("kavoPluginManifestVersion must be 1");
  if (domain::validation::trim_white_space(raw.display_name).empty())
    return invalid("displayName is required");
  if (raw.trust_level != "full") return invalid("trustLevel must be full in v1");
  if (raw.engines.kavo && !engine_requirement_holds(*raw.engines.kavo, engine_version_))
    return std::unexpected(PluginManifestError::IncompatibleEngine{*raw.engines.kavo});

  domain::PluginId id = KAVO_TRY(domain::PluginId::create(std::move(raw.id)));
  domain::PluginVersion version = KAVO_TRY(domain::PluginVersion::create(raw.version));
  domain::RelativePath main = KAVO_TRY(domain::RelativePath::create(std::move(raw.main)));
  if (!main.text().ends_with(".js") && !main.text().ends_with(".mjs"))
    return invalid("main must point to a .js or .mjs file");
  std::optional<domain::RelativePath> icon;
  if (raw.icon) icon = KAVO_TRY(domain::RelativePath::create(std::move(*raw.icon)));
  std::vector<domain::PluginCapability> capabilities;
  for (const std::string& capability : raw.capabilities) {
    if (capability == "ui")
      capabilities.push_back(domain::PluginCapability::Ui);
    else if (capability == "mcp")
      capabilities.push_back(domain::PluginCapability::Mcp);
    else
      return invalid("unknown capability: " + capability);
  }
  domain::PluginContributionSet contributes =
      KAVO_TRY(domain::validate_contributes(std::move(raw.contributes)));
  return domain::PluginManifest{.manifest_version = 1,
                                .id = std::move(id),
                                .display_name = std::move(raw.display_name),
                                .publisher = std::move(raw.publisher),
                                .version = std::move(version),
                                .description = std::move(raw.description),
                                .engine_requirement = std::move(raw.engines.kavo),
                                .main = std::move(main),
                                .icon = std::move(icon),
                                .trust_level = domain::PluginTrustLevel::Full,
                                .capabilities = std::move(capabilities),
                                .contributes = std::move(contributes)};
}

constexpr auto json_schema(json::Tag<RawEngines>) {
  using R = RawEngines;
  return json::record<R>("RawEngines", json::optional("kavo", &R::kavo));
}
KAVO_JSON_DEFINE(RawEngines)

constexpr auto json_schema(json::Tag<RawManifest>) {
  using R = RawManifest;
  return json::record<R>(
      "RawManifest", json::required("kavoPluginManifestVersion", &R::kavo_plugin_manifest_version),
      json::required("id", &R::id), json::required("displayName", &R::display_name),
      json::optional("publisher", &R::publisher), json::required("version", &R::version),
      json::optional("description", &R::description), json::defaulted("engines", &R::engines),
      json::required("main", &R::main), json::optional("icon", &R::icon),
      json::required("trustLevel", &R::trust_level),
      json::defaulted("capabilities", &R::capabilities),
      json::required("contributes", &R::contributes));
}
KAVO_JSON_DEFINE(RawManifest)

}  // namespace kavo::application
