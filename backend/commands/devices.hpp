// The browsers paired with the remote door: their list, and renaming or
// revoking them. Only the window manages them; the remote door lists them
// for the signed-in browser on its own path.
#pragma once

#include "backend/commands/command.hpp"
#include "backend/dto/devices.hpp"
#include "backend/dto/workspace_requests.hpp"

namespace kavo::backend::commands {

// The window is no paired browser: no device is the current one.
extern const Command<NoRequest, dto::DeviceListDto> kListDevices;
extern const Command<dto::RenameDeviceRequestDto, Nothing> kRenameDevice;
extern const Command<dto::RevokeDeviceRequestDto, Nothing> kRevokeDevice;
extern const Command<NoRequest, Nothing> kRevokeAllDevices;

template <class F>
void for_each_device_command(F&& f) {
  f(kListDevices);
  f(kRenameDevice);
  f(kRevokeDevice);
  f(kRevokeAllDevices);
}

}  // namespace kavo::backend::commands
