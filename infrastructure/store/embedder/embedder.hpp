// The embedder adapters: the embedder of a profile (every strategy is
// served by `StubEmbedder`, which computes nothing), the probe of the local
// ONNX model cache, and the per-project answer to the embedder suggestion
// ("<root>/.kavoi/memory/.embedder-prompt.json").
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "domain/ports/embedder.hpp"
#include "domain/ports/embedder_env_inspector.hpp"
#include "domain/ports/embedder_prompt_store.hpp"
#include "domain/profile/embedder.hpp"

namespace kavo::infrastructure::store::embedder {

// One ONNX embedding model the system knows.
struct OnnxModel {
  std::string_view id;
  std::string_view display_name;
  std::uint64_t dimension;
  std::uint64_t approx_size_mb;
  bool recommended;
};

inline constexpr std::array<OnnxModel, 1> kOnnxModels = {
    OnnxModel{"multilingual-e5-small", "Multilingual E5 Small", 384, 118, true}};

// Answers every `embed` with the strategy-unsupported error.
class StubEmbedder final : public domain::Embedder {
 public:
  StubEmbedder(std::string id, std::string strategy, std::uint64_t dimension);
  std::string id() const override { return id_; }
  Result<std::vector<float>, domain::EmbedderError> embed(std::string_view text) override;
  std::uint64_t dimension() const override { return dimension_; }

 private:
  std::string id_;
  std::string strategy_;
  std::uint64_t dimension_;
};

// None for the strategy none.
std::shared_ptr<domain::Embedder> embedder_from_profile(const domain::EmbedderProfile& profile);

// Whether `folder` holds a non-empty directory (not a link) whose name, in
// lower case, contains the model id with "/" and "_" written as "-".
bool onnx_model_is_cached(std::string_view folder, std::string_view model_id);

class EmbedderEnvProbe final : public domain::EmbedderEnvInspector {
 public:
  explicit EmbedderEnvProbe(std::string onnx_dir);
  // The known models found, in catalogue order; never detects a server.
  domain::EmbedderEnvReport inspect() override;

 private:
  std::string onnx_dir_;
};

class FsEmbedderPromptStore final : public domain::EmbedderPromptStore {
 public:
  explicit FsEmbedderPromptStore(std::shared_ptr<domain::FileSystem> fs);
  std::optional<domain::EmbedderPromptDismissal> read(const domain::ProjectPath& root) override;
  domain::StoreResult<void> write(const domain::ProjectPath& root,
                                  domain::EmbedderPromptDismissal dismissal) override;

  static std::string prompt_path(const domain::ProjectPath& root);

 private:
  std::shared_ptr<domain::FileSystem> fs_;
};

}  // namespace kavo::infrastructure::store::embedder
