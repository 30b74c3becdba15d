#include "backend/core/modules/remote.hpp"

#include "application/device.hpp"
#include "infrastructure/pair_attempt_limiter/in_memory_pair_attempt_limiter.hpp"

namespace kavo::backend::core {

RemoteModule::RemoteModule(const SharedPorts& p)
    : pair_limiter(std::make_shared<infrastructure::InMemoryPairAttemptLimiter>(p.clock)),
      list_devices(std::make_shared<application::ListDevices>(p.device_session_store)),
      rename_device(std::make_shared<application::RenameDevice>(p.device_session_store)),
      revoke_device(
          std::make_shared<application::RevokeDevice>(p.device_session_store, p.event_bus)),
      revoke_all_devices(
          std::make_shared<application::RevokeAllDevices>(p.device_session_store, p.event_bus)),
      pair_device(
          std::make_shared<application::PairDevice>(p.device_session_store, p.ids, p.clock)),
      touch_device(std::make_shared<application::TouchDevice>(p.device_session_store, p.clock)) {}

}  // namespace kavo::backend::core
