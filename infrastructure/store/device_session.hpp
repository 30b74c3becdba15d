// The browser devices paired with the remote-access server
// ("<base>/security/devices.json"). The document holds session token
// hashes, so it is private: the file is always 0600 and a `security`
// folder made here is 0700. Every change of the list, whole saves
// included, holds the document's lock, so a device revoked while another
// call touches or renames it stays revoked.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "domain/device.hpp"
#include "domain/ports/device_session_store.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "json/declare.hpp"

namespace kavo::infrastructure::store::device_session {

struct DevicesDoc {
  // Only 1 is read; always written as 1.
  std::uint8_t version = 1;
  std::vector<domain::PairedDevice> devices;
};

KAVO_JSON_CODEC(DevicesDoc);

class FsDeviceSessionStore final : public domain::DeviceSessionStore {
 public:
  explicit FsDeviceSessionStore(std::string base_dir);

  // Without a document: no devices, and nothing is created.
  domain::StoreResult<std::vector<domain::PairedDevice>> load_devices() override;
  domain::StoreResult<void> save_devices(const std::vector<domain::PairedDevice>& devices) override;
  domain::StoreResult<bool> update_devices(
      const std::function<bool(std::vector<domain::PairedDevice>&)>& change) override;

  std::string folder() const;
  std::string path() const;

 private:
  domain::StoreResult<void> write(const std::vector<domain::PairedDevice>& devices);

  std::string base_dir_;
  LocalFileSystem fs_;
};

}  // namespace kavo::infrastructure::store::device_session
