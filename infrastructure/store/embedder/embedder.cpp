#include "infrastructure/store/embedder/embedder.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <fmt/core.h>

#include <utility>

#include "base/lossy_utf8.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/project.hpp"
#include "infrastructure/store/document.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure::store::embedder {

namespace {

enum class Dismissed : std::uint8_t { Later, Never };

struct PromptDoc {
  Dismissed dismissed = Dismissed::Later;
};

constexpr auto json_schema(json::Tag<Dismissed>) {
  return json::names<Dismissed>({{Dismissed::Later, "later"}, {Dismissed::Never, "never"}});
}

constexpr auto json_schema(json::Tag<PromptDoc>) {
  return json::record<PromptDoc>("EmbedderPromptDoc",
                                 json::required("dismissed", &PromptDoc::dismissed));
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Calls `f` with each entry of a folder that can be listed; false when it
// cannot.
template <class F>
bool each_entry(const std::string& folder, F&& f) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (f(name)) break;
  }
  ::closedir(dir);
  return true;
}

}  // namespace

StubEmbedder::StubEmbedder(std::string id, std::string strategy, std::uint64_t dimension)
    : id_(std::move(id)), strategy_(std::move(strategy)), dimension_(dimension) {}

Result<std::vector<float>, domain::EmbedderError> StubEmbedder::embed(std::string_view) {
  return std::unexpected(domain::EmbedderError::UnsupportedStrategy{
      fmt::format(fmt::runtime(domain::kEmbedderNotImplemented), strategy_)});
}

std::shared_ptr<domain::Embedder> embedder_from_profile(const domain::EmbedderProfile& profile) {
  std::string strategy;
  switch (profile.strategy) {
    case domain::EmbedderStrategy::LocalOnnx:
      strategy = "localOnnx";
      break;
    case domain::EmbedderStrategy::LocalServer:
      strategy = "localServer";
      break;
    case domain::EmbedderStrategy::Api:
      strategy = "api";
      break;
    case domain::EmbedderStrategy::None:
      return nullptr;
  }
  return std::make_shared<StubEmbedder>(profile.id, std::move(strategy), profile.dimension);
}

bool onnx_model_is_cached(std::string_view folder, std::string_view model_id) {
  std::string key(model_id);
  for (char& c : key) c = c == '/' || c == '_' ? '-' : ascii_lower(c);
  const std::string base(folder);
  bool found = false;
  each_entry(base, [&](std::string_view name) {
    const std::string path = base + "/" + std::string(name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    std::string lower = lossy_utf8(name);
    for (char& c : lower) c = ascii_lower(c);
    if (lower.find(key) == std::string::npos) return false;
    bool any = false;
    each_entry(path, [&](std::string_view) { return any = true; });
    return found = any;
  });
  return found;
}

EmbedderEnvProbe::EmbedderEnvProbe(std::string onnx_dir) : onnx_dir_(std::move(onnx_dir)) {}

domain::EmbedderEnvReport EmbedderEnvProbe::inspect() {
  domain::EmbedderEnvReport report;
  for (const OnnxModel& m : kOnnxModels)
    if (onnx_model_is_cached(onnx_dir_, m.id)) report.onnx_cached_models.emplace_back(m.id);
  return report;
}

FsEmbedderPromptStore::FsEmbedderPromptStore(std::shared_ptr<domain::FileSystem> fs)
    : fs_(std::move(fs)) {}

std::string FsEmbedderPromptStore::prompt_path(const domain::ProjectPath& root) {
  return document::join(root.text(), {".kavoi", "memory", ".embedder-prompt.json"});
}

std::optional<domain::EmbedderPromptDismissal> FsEmbedderPromptStore::read(
    const domain::ProjectPath& root) {
  auto text = fs_->read(prompt_path(root));
  if (!text) return std::nullopt;
  auto doc = json::read<PromptDoc>(*text);
  if (!doc) return std::nullopt;
  return doc->dismissed == Dismissed::Never ? domain::EmbedderPromptDismissal::Never
                                            : domain::EmbedderPromptDismissal::Later;
}

domain::StoreResult<void> FsEmbedderPromptStore::write(const domain::ProjectPath& root,
                                                       domain::EmbedderPromptDismissal dismissal) {
  return document::write_bytes(*fs_, document::join(root.text(), {".kavoi", "memory"}),
                               prompt_path(root), json::write(PromptDoc{dismissal == domain::EmbedderPromptDismissal::Never
                                                             ? Dismissed::Never
                                                             : Dismissed::Later}));
}

}  // namespace kavo::infrastructure::store::embedder
