// The plugin manifest "kavo-plugin.json": read into its raw records by the
// JSON module's record mapping (unknown keys ignored, missing and duplicate
// fields named, records also accepted in their array form), then checked
// step by step into a PluginManifest. The first broken rule is the answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/plugin/contributions.hpp"
#include "domain/plugin/manifest.hpp"
#include "domain/ports/plugin_manifest_validator.hpp"
#include "json/declare.hpp"

namespace kavo::application {

struct RawEngines {
  // Comparisons separated by white space (">=0.2.0 <1.0.0").
  std::optional<std::string> kavo;
};

struct RawManifest {
  std::uint32_t kavo_plugin_manifest_version = 0;
  std::string id;
  std::string display_name;
  std::optional<std::string> publisher;
  std::string version;
  std::optional<std::string> description;
  RawEngines engines;
  std::string main;
  std::optional<std::string> icon;
  std::string trust_level;
  std::vector<std::string> capabilities;
  domain::RawContributes contributes;
};

// (major, minor, patch) of the text before the first "-"; parts after the
// third are ignored, each part is "+"? digits, leading zeros allowed.
std::optional<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> parse_version_tuple(
    std::string_view text);

// Whether the host version satisfies every comparison of the requirement;
// a token without an operator is ignored.
bool engine_requirement_holds(std::string_view requirement, std::string_view engine_version);

class JsonPluginManifestValidator final : public domain::PluginManifestValidator {
 public:
  // `engine_version`: this application's version ("0.3.0").
  explicit JsonPluginManifestValidator(std::string engine_version);

  Result<domain::PluginManifest, domain::PluginManifestError> validate(
      std::string_view manifest) override;

 private:
  std::string engine_version_;
};

KAVO_JSON_CODEC(RawEngines);
KAVO_JSON_CODEC(RawManifest);

}  // namespace kavo::application
