#include "infrastructure/plugin/registry_store.hpp"

#include <utility>

#include "infrastructure/store/document.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure::plugin {

using domain::PluginRegistryError;
namespace document = store::document;

namespace {

PluginRegistryError io(const domain::StoreError& e) {
  if (const auto* io = std::get_if<domain::StoreError::Io>(&e.value))
    return PluginRegistryError::Io{io->text};
  return PluginRegistryError::Io{e.message()};
}

}  // namespace

FsPluginRegistryStore::FsPluginRegistryStore(std::string root) : root_(std::move(root)) {}

std::string FsPluginRegistryStore::path() const { return document::join(root_, {"registry.json"}); }

Result<domain::PluginRegistry, PluginRegistryError> FsPluginRegistryStore::load_registry() {
  auto bytes = document::read_bytes(fs_, path());
  if (!bytes) return std::unexpected(io(bytes.error()));
  if (!*bytes) return domain::PluginRegistry{};
  auto registry = json::read<domain::PluginRegistry>(**bytes);
  if (!registry)
    return std::unexpected(PluginRegistryError::Serialization{registry.error().text()});
  return std::move(*registry);
}

Result<void, PluginRegistryError> FsPluginRegistryStore::save_registry(
    const domain::PluginRegistry& registry) {
  const auto held = document::lock(path());
  return write(registry);
}

Result<bool, PluginRegistryError> FsPluginRegistryStore::update_registry(
    const std::function<bool(domain::PluginRegistry&)>& change) {
  const auto held = document::lock(path());
  domain::PluginRegistry registry = KAVO_TRY(load_registry());
  if (!change(registry)) return false;
  KAVO_TRY(write(registry));
  return true;
}

Result<void, PluginRegistryError> FsPluginRegistryStore::write(
    const domain::PluginRegistry& registry) {
  auto written = document::write_bytes(fs_, root_, path(), json::write(registry));
  if (!written) return std::unexpected(io(written.error()));
  return {};
}

}  // namespace kavo::infrastructure::plugin
