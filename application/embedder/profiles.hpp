// The embedder settings: the stored embedder profiles (save, list,
// delete), which embedding engines the machine offers, and the user's
// answer to the embedder suggestion of a project ("later", or "never",
// which CheckEmbedderSuggestion honours for as long as it is stored).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/error.hpp"
#include "domain/ports/embedder_prompt_store.hpp"
#include "domain/profile/embedder.hpp"

namespace kavo::domain {
class EmbedderProfileStore;
class EmbedderEnvInspector;
class ProjectPath;
}  // namespace kavo::domain

namespace kavo::application {

struct SaveEmbedderProfileInput {
  std::string id;
  std::string name;
  domain::EmbedderStrategy strategy = domain::EmbedderStrategy::None;
  std::optional<std::string> model;
  std::optional<std::string> endpoint;
  std::optional<std::string> api_key_env;
  std::uint64_t dimension = 0;
};

// A blank id or name or a zero dimension is INVALID and stores nothing; a
// profile of the same id is replaced.
class SaveEmbedderProfile {
 public:
  explicit SaveEmbedderProfile(std::shared_ptr<domain::EmbedderProfileStore> store)
      : store_(std::move(store)) {}
  AppResult<domain::EmbedderProfile> execute(SaveEmbedderProfileInput input);

 private:
  std::shared_ptr<domain::EmbedderProfileStore> store_;
};

class ListEmbedderProfiles {
 public:
  explicit ListEmbedderProfiles(std::shared_ptr<domain::EmbedderProfileStore> store)
      : store_(std::move(store)) {}
  // In stored order.
  AppResult<std::vector<domain::EmbedderProfile>> execute();

 private:
  std::shared_ptr<domain::EmbedderProfileStore> store_;
};

class DeleteEmbedderProfile {
 public:
  explicit DeleteEmbedderProfile(std::shared_ptr<domain::EmbedderProfileStore> store)
      : store_(std::move(store)) {}
  // An id that is not stored is NOT_FOUND and rewrites nothing.
  AppResult<void> execute(const std::string& id);

 private:
  std::shared_ptr<domain::EmbedderProfileStore> store_;
};

// One ONNX model the settings recommend.
struct OnnxModelView {
  std::string id;
  std::string display_name;
  std::uint64_t dimension = 0;
  std::uint64_t approx_size_mb = 0;
  bool recommended = false;
  friend bool operator==(const OnnxModelView&, const OnnxModelView&) = default;
};

struct EmbedderEnginesView {
  std::vector<OnnxModelView> recommended_onnx;
  bool ollama_detected = false;
  std::vector<std::string> onnx_cached_models;
  bool vector_http_enabled = false;
  bool vector_onnx_enabled = false;
  friend bool operator==(const EmbedderEnginesView&, const EmbedderEnginesView&) = default;
};

class DescribeEmbedderEngines {
 public:
  DescribeEmbedderEngines(std::vector<OnnxModelView> recommended,
                          std::shared_ptr<domain::EmbedderEnvInspector> inspector,
                          bool vector_http_enabled = false, bool vector_onnx_enabled = false)
      : recommended_(std::move(recommended)),
        inspector_(std::move(inspector)),
        vector_http_enabled_(vector_http_enabled),
        vector_onnx_enabled_(vector_onnx_enabled) {}
  // Never fails.
  EmbedderEnginesView execute();

 private:
  std::vector<OnnxModelView> recommended_;
  std::shared_ptr<domain::EmbedderEnvInspector> inspector_;
  bool vector_http_enabled_;
  bool vector_onnx_enabled_;
};

// Records the answer for the project, replacing an earlier one.
class DismissEmbedderSuggestion {
 public:
  explicit DismissEmbedderSuggestion(std::shared_ptr<domain::EmbedderPromptStore> prompts)
      : prompts_(std::move(prompts)) {}
  AppResult<void> execute(const domain::ProjectPath& root,
                          domain::EmbedderPromptDismissal choice);

 private:
  std::shared_ptr<domain::EmbedderPromptStore> prompts_;
};

}  // namespace kavo::application
