#include "backend/core/modules/remote.hpp"

#include "application/device.hpp"
#include "infrastructure/pair_attempt_limiter/in_memory_pair_attempt_limiter.hpp"

namespace kavo::backend::core {

RemoteModule::RemoteModule(const SharedPorts& p)
    : pair_limiter(std::make_shared<infrastructure::InMemoryPairAttemptLimiter>(p.clock)),
      list_devices(std::make_shared<application::ListDevices>(
          application::ListDevicesPorts{p.device_session_store})),
      rename_device(std::make_shared<application::RenameDevice>(
          application::RenameDevicePorts{p.device_session_store})),
      revoke_device(std::make_shared<application::RevokeDevice>(
          application::RevokeDevicePorts{p.device_session_store, p.event_bus})),
      revoke_all_devices(std::make_shared<application::RevokeAllDevices>(
          application::RevokeAllDevicesPorts{p.device_session_store, p.event_bus})),
      pair_device(std::make_shared<application::PairDevice>(
          application::PairDevicePorts{p.device_session_store, p.ids, p.clock})),
      touch_device(std::make_shared<application::TouchDevice>(
          application::TouchDevicePorts{p.device_session_store, p.clock})) {}

}  // namespace kavo::backend::core
