// GGUF model files from a model hub: which files of a repository a
// reference ("namespace/repo" or "namespace/repo:quant") names, and their
// download into a cache under the user data folder, where they are found
// again without any request.
//
// The cache entry of a reference is one file ("<org>--<repo>/<quant>.gguf")
// or a shard set with its manifest ("<quant>.manifest.json"); it becomes
// usable only at its last step (the rename of the single file, the write
// of the manifest after all shards). Resolutions of one cache entry run one
// at a time within the process: the later one then finds the entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/ports/model_artifact_downloader.hpp"

namespace kavo::infrastructure::model_server {

inline constexpr std::string_view kDefaultModelHubUrl = "https://huggingface.co";

// The repository text and the quantisation tag, split at the first ':'.
std::pair<std::string_view, std::optional<std::string_view>> split_hf_ref(std::string_view ref);

// The shard number of a name ending "-NNNNN-of-NNNNN.gguf".
std::optional<std::uint32_t> shard_index(std::string_view name);

// From the repository's file names: the first single ".gguf" file (by
// bytes) whose name holds the tag (any ASCII case), or else every such
// shard, by shard number.
std::vector<std::string> select_gguf_files(const std::vector<std::string>& names,
                                           std::optional<std::string_view> tag);

// One path segment, percent-encoded except ASCII letters, digits, "-._".
std::string url_component(std::string_view segment);

// ASCII letters, digits and "-._" kept, any other character one '_'.
std::string sanitise_file_name(std::string_view name);

std::string cache_dir_for(std::string_view cache_root, std::string_view ref);
std::string cache_path_for(std::string_view cache_root, std::string_view ref);
std::string manifest_path_for(std::string_view cache_root, std::string_view ref);
std::string local_path_for_shard(std::string_view cache_root, std::string_view ref,
                                 std::string_view hub_file_name);

class HfModelArtifactDownloader final : public domain::ModelArtifactDownloader {
 public:
  // Touches nothing: folders are made by the first download.
  HfModelArtifactDownloader(std::string cache_root, std::string hub_url);

  // Blocks until resolved. No time limit: a set flag is seen within about
  // a second even while the hub sends nothing. Progress is reported once
  // per written chunk.
  domain::ModelServerResult<domain::ModelArtifactResolution> resolve_hf_model(
      const domain::HfModelRef& model, domain::ModelArtifactCancel cancel,
      domain::DownloadProgressCallback progress) override;

  // The hub's file names chosen for the reference.
  domain::ModelServerResult<std::vector<std::string>> resolve_remote_filenames(
      std::string_view ref, const domain::ModelArtifactCancel& cancel);

 private:
  domain::ModelServerResult<void> download(std::string_view ref, const std::string& name,
                                           const std::string& target, std::uint64_t index,
                                           std::uint64_t count,
                                           const domain::ModelArtifactCancel& cancel,
                                           const domain::DownloadProgressCallback& progress);

  std::string cache_root_;
  std::string hub_url_;
};

}  // namespace kavo::infrastructure::model_server
