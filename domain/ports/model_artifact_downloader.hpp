// Model files from the local cache or downloaded into it.
//
// May be called from several threads at once. Operations that touch files,
// processes or the network block (run them on a worker thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "domain/model_server.hpp"
#include "domain/ports/forward.hpp"
#include "domain/ports/model_server_error.hpp"

namespace kavo::domain {

// One progress report of a model download.
struct ModelDownloadProgress {
  std::optional<std::uint64_t> downloaded_bytes;
  // Absent when the server announced no size.
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::string> file;

  friend bool operator==(const ModelDownloadProgress&, const ModelDownloadProgress&) = default;
};

// A cancellation flag shared by whoever may cancel a download and the
// downloader; copies share one flag. Once set it stays set: a new attempt
// needs a new handle. Lock-free, so `cancel` from any thread is seen at the
// downloader's next check.
class ModelArtifactCancel {
 public:
  static ModelArtifactCancel create() { return ModelArtifactCancel(); }

  void cancel() const { flag_->exchange(true); }
  bool is_cancelled() const { return flag_->load(); }

 private:
  ModelArtifactCancel() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  std::shared_ptr<std::atomic<bool>> flag_;
};

struct ModelArtifactResolution {
  ModelPath model_path;
  // True when the file was already on disk and nothing was downloaded.
  bool from_cache = false;

  friend bool operator==(const ModelArtifactResolution&, const ModelArtifactResolution&) = default;
};

using DownloadProgressCallback = std::function<void(const ModelDownloadProgress&)>;

class ModelArtifactDownloader {
 public:
  virtual ~ModelArtifactDownloader() = default;
  // The GGUF file of the reference from the local cache, or downloaded into
  // it with progress reports (called on the downloader's thread). A flag
  // set before or during the call ends it with `Cancelled`.
  virtual ModelServerResult<ModelArtifactResolution> resolve_hf_model(
      const HfModelRef& model, ModelArtifactCancel cancel, DownloadProgressCallback progress) = 0;
};

}  // namespace kavo::domain
