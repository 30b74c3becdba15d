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

struct SaveEmbedderProfilePorts {
  std::shared_ptr<domain::EmbedderProfileStore> store;
};

// A blank id or name or a zero dimension is INVALID and stores nothing; a
// profile of the same id is replaced.
class SaveEmbedderProfile {
 public:
  explicit SaveEmbedderProfile(SaveEmbedderProfilePorts ports) : ports_(std::move(ports)) {}
  AppResult<domain::EmbedderProfile> execute(SaveEmbedderProfileInput input);

 private:
  SaveEmbedderProfilePorts ports_;
};

struct ListEmbedderProfilesPorts {
  std::shared_ptr<domain::EmbedderProfileStore> store;
};

class ListEmbedderProfiles {
 public:
  explicit ListEmbedderProfiles(ListEmbedderProfilesPorts ports) : ports_(std::move(ports)) {}
  // In stored order.
  AppResult<std::vector<domain::EmbedderProfile>> execute();

 private:
  ListEmbedderProfilesPorts ports_;
};

struct DeleteEmbedderProfilePorts {
  std::shared_ptr<domain::EmbedderProfileStore> store;
};

class DeleteEmbedderProfile {
 public:
  explicit DeleteEmbedderProfile(DeleteEmbedderProfilePorts ports) : ports_(std::move(ports)) {}
  // An id that is not stored is NOT_FOUND and rewrites nothing.
  AppResult<void> execute(const std::string& id);

 private:
  DeleteEmbedderProfilePorts ports_;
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

struct DescribeEmbedderEnginesPorts {
  std::vector<OnnxModelView> recommended;
  std::shared_ptr<domain::EmbedderEnvInspector> inspector;
  bool vector_http_enabled = false;
  bool vector_onnx_enabled = false;
};

class DescribeEmbedderEngines {
 public:
  explicit DescribeEmbedderEngines(DescribeEmbedderEnginesPorts ports) : ports_(std::move(ports)) {}
  // Never fails.
  EmbedderEnginesView execute();

 private:
  DescribeEmbedderEnginesPorts ports_;
};

struct DismissEmbedderSuggestionPorts {
  std::shared_ptr<domain::EmbedderPromptStore> prompts;
};

// Records the answer for the project, replacing an earlier one.
class DismissEmbedderSuggestion {
 public:
  explicit DismissEmbedderSuggestion(DismissEmbedderSuggestionPorts ports)
      : ports_(std::move(ports)) {}
  AppResult<void> execute(const domain::ProjectPath& root, domain::EmbedderPromptDismissal choice);

 private:
  DismissEmbedderSuggestionPorts ports_;
};

}  // namespace kavo::application
