// What the remote-access server asks of the core: the paired devices' use
// cases and the limiter of pairing attempts.
#pragma once

#include <memory>

#include "backend/core/modules/shared.hpp"

namespace kavo::domain {
class PairAttemptLimiter;
}  // namespace kavo::domain
namespace kavo::application {
class ListDevices;
class PairDevice;
class RenameDevice;
class RevokeAllDevices;
class RevokeDevice;
class TouchDevice;
}  // namespace kavo::application

namespace kavo::backend::core {

struct RemoteModule {
  explicit RemoteModule(const SharedPorts& ports);

  // In memory, one per core: a restart forgets the refused attempts.
  std::shared_ptr<domain::PairAttemptLimiter> pair_limiter;
  std::shared_ptr<application::ListDevices> list_devices;
  std::shared_ptr<application::RenameDevice> rename_device;
  std::shared_ptr<application::RevokeDevice> revoke_device;
  std::shared_ptr<application::RevokeAllDevices> revoke_all_devices;
  std::shared_ptr<application::PairDevice> pair_device;
  std::shared_ptr<application::TouchDevice> touch_device;
};

}  // namespace kavo::backend::core
