// Plugin packages under the plugins folder of the user data folder:
//   _staging/stage-<n>/      one per install attempt (n: nanoseconds since
//                            the epoch)
//   installed/<id>/          an installed package, manifest at the top
//   installed/.<id>-new/     the incoming package while a commit runs
//   installed/.<id>-old/     the package being replaced while a commit runs
//   _trash/<id>-<seconds>/   a package that could not be deleted
// The store knows nothing of manifests or of the registry. Staged trees
// hold only regular files and folders: a folder that holds a link or a
// special file is refused, as an archive that unpacks one is. A staged copy
// lives until its review or install ends.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "domain/plugin/packages.hpp"
#include "domain/ports/plugin_package_store.hpp"

namespace kavo::infrastructure::plugin {

inline constexpr std::string_view kManifestName = "kavo-plugin.json";
// The largest manifest read; a larger one is invalid, unread.
inline constexpr std::size_t kManifestMaxBytes = std::size_t{1} << 20;

// The two folder moves that replacing or removing a package makes; tests
// put failing ones in their place.
struct FolderOps {
  std::function<std::error_code(const std::string& folder)> remove_all;
  std::function<std::error_code(const std::string& from, const std::string& to)> rename;
  static FolderOps real();
};

class FsPluginPackageStore final : public domain::PluginPackageStore {
 public:
  explicit FsPluginPackageStore(std::string root, FolderOps ops = FolderOps::real());

  Result<std::vector<domain::PluginPackageRef>, domain::PluginStoreError> list_installed() override;
  Result<std::string, domain::PluginStoreError> read_manifest(
      const domain::PluginPackageRef& package) override;
  // Runs `unzip -q <archive> -d <staging>` found through PATH, with
  // nothing to read; an archive that holds a file twice is refused first.
  // A staging that fails leaves no staged copy.
  Result<domain::StagedPluginPackage, domain::PluginStoreError> install_from_archive(
      std::string_view archive) override;
  // A folder that holds a link or a special file is refused, as an
  // archive that unpacks one is.
  Result<domain::StagedPluginPackage, domain::PluginStoreError> install_from_directory(
      std::string_view folder) override;
  // Only a folder of `_staging/`; one already gone is no error.
  Result<void, domain::PluginStoreError> discard_staged(
      const domain::StagedPluginPackage& staged) override;
  // The older package stays in place until the new one is in; if the new
  // one cannot be moved in, the older one is put back.
  Result<domain::PluginPackageRef, domain::PluginStoreError> commit_install(
      domain::StagedPluginPackage staged, const domain::PluginId& plugin) override;
  Result<std::optional<bool>, domain::PluginStoreError> remove_package(
      const domain::PluginId& plugin) override;
  std::string bundle_url(const domain::PluginId& plugin, std::string_view path,
                         std::string_view hash) override;
  std::optional<std::string> app_data_dir_label() override;

  // A fresh staging folder, made with its parents.
  Result<std::string, domain::PluginStoreError> stage_root();
  const std::string& root() const { return root_; }

 private:
  Result<domain::StagedPluginPackage, domain::PluginStoreError> unpack(std::string_view archive,
                                                                       const std::string& staging);
  Result<domain::StagedPluginPackage, domain::PluginStoreError> finish_staging(
      domain::PluginInstallSource source, const std::string& staging);

  std::string root_;
  FolderOps ops_;
};

// Copies regular files (contents and permission bits) and folders; a link
// or a special file ends the copy, refused (invalid) with its path in the
// tree.
Result<void, domain::PluginStoreError> copy_dir_all(const std::string& from, const std::string& to);

// The regular files under `folder`, relative to it, in the hash's order:
// by path components compared as bytes, so "a/b" comes before "a-b".
Result<std::vector<std::string>, domain::PluginStoreError> collect_files(const std::string& folder);

// SHA-256 over each file's relative path (UTF-8, "/" separated), a zero
// byte, its contents and a zero byte; 64 lower-case hexadecimal digits.
Result<domain::ContentHash, domain::PluginStoreError> hash_dir(const std::string& folder);

// "exit status: 3", "signal: 9 (SIGKILL)", "... (core dumped)".
std::string exit_status_text(int wait_status);

}  // namespace kavo::infrastructure::plugin
