#include "infrastructure/store/context.hpp"

#include <algorithm>
#include <utility>

#include "domain/validation.hpp"
#include "infrastructure/store/document_codec.hpp"

namespace kavo::infrastructure::store::context {

using domain::StoreError;
using domain::StoreResult;

KavoiContextStore::KavoiContextStore(std::shared_ptr<domain::FileSystem> fs) : fs_(std::move(fs)) {}

std::string KavoiContextStore::manifest_path(const domain::Project& project) {
  return document::join(project.root.text(), {".kavoi", "agents.json"});
}

StoreResult<std::string> KavoiContextStore::context_path(const domain::Project& project,
                                                         std::string_view md_path) {
  if (auto safe = domain::validation::relative_safe(md_path); !safe)
    return std::unexpected(StoreError::Invalid{safe.error().message()});
  return document::join(project.root.text(), {".kavoi", md_path});
}

StoreResult<void> KavoiContextStore::ensure_parent(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  if (cut == std::string_view::npos) return {};
  auto made = fs_->create_dir_all(path.substr(0, cut));
  if (!made) return std::unexpected(document::io_error(made.error()));
  return {};
}

StoreResult<domain::AgentManifest> KavoiContextStore::load_manifest(
    const domain::Project& project) {
  return document::read(*fs_, manifest_path(project), domain::AgentManifest{});
}

StoreResult<void> KavoiContextStore::write_manifest(const domain::Project& project,
                                                    const domain::AgentManifest& manifest) {
  return document::write_bytes(*fs_, document::join(project.root.text(), {".kavoi"}),
                               manifest_path(project), json::write(manifest) + "\n");
}

StoreResult<void> KavoiContextStore::save_manifest(const domain::Project& project,
                                                   const domain::AgentManifest& manifest) {
  const auto held = document::lock(manifest_path(project));
  return write_manifest(project, manifest);
}

StoreResult<bool> KavoiContextStore::update_manifest(
    const domain::Project& project, const std::function<bool(domain::AgentManifest&)>& change) {
  const auto held = document::lock(manifest_path(project));
  domain::AgentManifest manifest = KAVO_TRY(load_manifest(project));
  if (!change(manifest)) return false;
  KAVO_TRY(write_manifest(project, manifest));
  return true;
}

StoreResult<std::string> KavoiContextStore::md_path_of(const domain::Project& project,
                                                       domain::AgentId agent) {
  domain::AgentManifest manifest = KAVO_TRY(load_manifest(project));
  auto it = std::find_if(manifest.agents.begin(), manifest.agents.end(),
                         [&](const domain::ManifestEntry& e) { return e.agent_id == agent; });
  if (it == manifest.agents.end()) return std::unexpected(StoreError::NotFound{});
  return std::move(it->md_path);
}

StoreResult<std::string> KavoiContextStore::read_context(const domain::Project& project,
                                                         domain::AgentId agent) {
  const std::string md = KAVO_TRY(md_path_of(project, agent));
  const std::string path = KAVO_TRY(context_path(project, md));
  auto bytes = KAVO_TRY(document::read_bytes(*fs_, path));
  if (!bytes) return std::unexpected(StoreError::NotFound{});
  if (auto bad = document::utf8_error(*bytes))
    return std::unexpected(StoreError::Serialization{std::move(*bad)});
  return std::move(*bytes);
}

StoreResult<void> KavoiContextStore::write_context(const domain::Project& project,
                                                   domain::AgentId agent,
                                                   std::string_view content) {
  const std::string md = KAVO_TRY(md_path_of(project, agent));
  const std::string path = KAVO_TRY(context_path(project, md));
  KAVO_TRY(ensure_parent(path));
  auto written = fs_->write(path, content);
  if (!written) return std::unexpected(document::io_error(written.error()));
  return {};
}

}  // namespace kavo::infrastructure::store::context
