#include "infrastructure/store/device_session.hpp"

#include <fmt/core.h>

#include <utility>

#include "infrastructure/fs/atomic_write.hpp"
#include "infrastructure/store/document_codec.hpp"
#include "json/codec.hpp"

namespace kavo::infrastructure::store::device_session {

constexpr auto json_schema(json::Tag<DevicesDoc>) {
  using R = DevicesDoc;
  return json::record<R>("DevicesDoc", json::required("version", &R::version),
                         json::required("devices", &R::devices));
}
KAVO_JSON_DEFINE(DevicesDoc)

using domain::PairedDevice;
using domain::StoreError;
using domain::StoreResult;

FsDeviceSessionStore::FsDeviceSessionStore(std::string base_dir) : base_dir_(std::move(base_dir)) {}

std::string FsDeviceSessionStore::folder() const { return document::join(base_dir_, {"security"}); }

std::string FsDeviceSessionStore::path() const {
  return document::join(base_dir_, {"security", "devices.json"});
}

StoreResult<std::vector<PairedDevice>> FsDeviceSessionStore::load_devices() {
  DevicesDoc doc = KAVO_TRY(document::read(fs_, path(), DevicesDoc{}));
  if (doc.version != 1)
    return std::unexpected(
        StoreError::Serialization{fmt::format("unsupported devices.json version {}", doc.version)});
  return std::move(doc.devices);
}

StoreResult<void> FsDeviceSessionStore::write(const std::vector<PairedDevice>& devices) {
  if (auto made = make_folders(folder(), 0700); !made)
    return std::unexpected(document::io_error(made.error()));
  std::string bytes = json::write(DevicesDoc{1, devices});
  bytes += '\n';
  if (auto written = replace_file(path(), bytes, FileMode::Private); !written)
    return std::unexpected(document::io_error(written.error()));
  return {};
}

StoreResult<void> FsDeviceSessionStore::save_devices(const std::vector<PairedDevice>& devices) {
  const auto held = document::lock(path(), 0700);
  return write(devices);
}

StoreResult<bool> FsDeviceSessionStore::update_devices(
    const std::function<bool(std::vector<PairedDevice>&)>& change) {
  const auto held = document::lock(path(), 0700);
  std::vector<PairedDevice> devices = KAVO_TRY(load_devices());
  if (!change(devices)) return false;
  KAVO_TRY(write(devices));
  return true;
}

}  // namespace kavo::infrastructure::store::device_session
