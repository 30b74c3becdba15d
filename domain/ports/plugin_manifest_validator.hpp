// Reads and checks a plugin manifest.
//
// May be called from several threads at once. Operations that touch files,
// processes or the network block (run them on a worker thread).
#pragma once

#include <string>
#include <string_view>

#include "base/error_enum.hpp"
#include "base/result.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::domain {

// The error of the plugin manifest validator.
struct PluginManifestError {
  struct Json {
    static constexpr std::string_view kText = "invalid plugin manifest JSON: {}";
    std::string text;
  };
  struct Invalid {
    static constexpr std::string_view kText = "invalid plugin manifest: {}";
    std::string text;
  };
  struct IncompatibleEngine {
    static constexpr std::string_view kText = "incompatible Kavo engine: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(PluginManifestError, Json, Invalid, IncompatibleEngine);
};

class PluginManifestValidator {
 public:
  virtual ~PluginManifestValidator() = default;
  virtual Result<PluginManifest, PluginManifestError> validate(std::string_view manifest) = 0;
};

}  // namespace kavo::domain
