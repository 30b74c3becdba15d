// Plugin packages held in memory, for the plugin use-case tests.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/plugin/packages.hpp"
#include "domain/ports/plugin_package_store.hpp"

namespace kavo::application::testing {

// Packages as manifest texts: installed ones under
// "/data/plugins/installed/<id>", staged ones by staging folder. A source
// path stages the manifest `sources[path]`.
class FakePluginPackageStore final : public domain::PluginPackageStore {
 public:
  Result<std::vector<domain::PluginPackageRef>, domain::PluginStoreError> list_installed() override {
    if (list_fails) return std::unexpected(*list_fails);
    std::vector<domain::PluginPackageRef> out;
    for (const auto& [id, text] : installed)
      if (!unlisted.contains(id))
        out.push_back({"/data/plugins/installed/" + id, domain::PluginId::create(id).value()});
    return out;
  }
  Result<std::string, domain::PluginStoreError> read_manifest(
      const domain::PluginPackageRef& package) override {
    ++manifest_reads;
    const auto& from = package.id ? installed : staged;
    auto it = from.find(package.location);
    if (it == from.end()) return std::unexpected(domain::PluginStoreError::NotFound{});
    return it->second;
  }
  Result<domain::StagedPluginPackage, domain::PluginStoreError> install_from_archive(
      std::string_view archive) override {
    calls.push_back("archive " + std::string(archive));
    return stage(domain::PluginInstallArchive{std::string(archive)}, archive);
  }
  Result<domain::StagedPluginPackage, domain::PluginStoreError> install_from_directory(
      std::string_view folder) override {
    calls.push_back("directory " + std::string(folder));
    return stage(domain::PluginInstallDirectory{std::string(folder)}, folder);
  }
  Result<void, domain::PluginStoreError> discard_staged(
      const domain::StagedPluginPackage& package) override {
    calls.push_back("discard " + package.staging_dir);
    staged.erase(package.staging_dir);
    return {};
  }
  Result<domain::PluginPackageRef, domain::PluginStoreError> commit_install(
      domain::StagedPluginPackage package, const domain::PluginId& plugin) override {
    calls.push_back("commit " + plugin.text());
    if (commit_fails) return std::unexpected(*commit_fails);
    installed[plugin.text()] = staged.at(package.staging_dir);
    staged.erase(package.staging_dir);
    return domain::PluginPackageRef{plugin.text(), plugin};
  }
  Result<std::optional<bool>, domain::PluginStoreError> remove_package(
      const domain::PluginId& plugin) override {
    calls.push_back("remove " + plugin.text());
    if (remove_answer) return *remove_answer;
    if (installed.erase(plugin.text()) == 0) return std::optional<bool>();
    return std::optional<bool>(false);
  }
  std::string bundle_url(const domain::PluginId& plugin, std::string_view second,
                         std::string_view third) override {
    return domain::plugin_bundle_url(plugin.text(), second, third);
  }
  std::optional<std::string> app_data_dir_label() override { return app_data; }

  std::map<std::string, std::string> sources;
  std::map<std::string, std::string> installed;
  // Installed ids that `list_installed` leaves out.
  std::set<std::string> unlisted;
  std::map<std::string, std::string> staged;
  std::vector<std::string> calls;
  std::string hash = "0a1b";
  std::optional<std::string> app_data = "/data";
  std::optional<domain::PluginStoreError> stage_fails;
  std::optional<domain::PluginStoreError> commit_fails;
  std::optional<domain::PluginStoreError> list_fails;
  std::optional<Result<std::optional<bool>, domain::PluginStoreError>> remove_answer;
  int manifest_reads = 0;
  int stages = 0;

 private:
  Result<domain::StagedPluginPackage, domain::PluginStoreError> stage(
      domain::PluginInstallSource source, std::string_view path) {
    if (stage_fails) return std::unexpected(*stage_fails);
    const std::string dir = "/data/plugins/_staging/stage-" + std::to_string(++stages);
    auto it = sources.find(std::string(path));
    if (it == sources.end()) return std::unexpected(domain::PluginStoreError::NotFound{});
    staged[dir] = it->second;
    return domain::StagedPluginPackage{std::move(source), dir,
                                       domain::ContentHash::create(hash).value()};
  }
};

}  // namespace kavo::application::testing
