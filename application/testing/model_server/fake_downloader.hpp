// A model artifact downloader the test scripts, for the local model server
// tests.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "domain/model_server.hpp"
#include "domain/ports/model_artifact_downloader.hpp"

namespace kavo::application::testing {

// Runs `body` on the download thread; by default answers "/cache/model.gguf"
// after reporting `reports`.
class FakeDownloader final : public domain::ModelArtifactDownloader {
 public:
  domain::ModelServerResult<domain::ModelArtifactResolution> resolve_hf_model(
      const domain::HfModelRef& model, domain::ModelArtifactCancel cancel,
      domain::DownloadProgressCallback progress) override {
    {
      std::lock_guard lock(mutex_);
      asked.push_back(model.text());
      entered = true;
    }
    entered_cv_.notify_all();
    if (body) return body(cancel, progress);
    for (const auto& r : reports) progress(r);
    return domain::ModelArtifactResolution{domain::ModelPath::create("/cache/model.gguf").value(),
                                           false};
  }
  // Blocks until a download has begun.
  void wait_entered() {
    std::unique_lock lock(mutex_);
    entered_cv_.wait(lock, [&] { return entered; });
  }
  std::function<domain::ModelServerResult<domain::ModelArtifactResolution>(
      const domain::ModelArtifactCancel&, const domain::DownloadProgressCallback&)>
      body;
  std::vector<domain::ModelDownloadProgress> reports;
  std::vector<std::string> asked;

 private:
  std::mutex mutex_;
  std::condition_variable entered_cv_;
  bool entered = false;
};

}  // namespace kavo::application::testing
