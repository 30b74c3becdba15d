// The terminal output bridge: terminal bytes of a session to the one page
// channel registered for it. It keeps no history; a terminal's scrollback
// is the terminal's own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "backend/stream/output_bridge.hpp"
#include "desktop/stream/view_channel.hpp"
#include "domain/ids.hpp"

namespace kavo::desktop {

class PtyBridge : public backend::stream::OutputBridge<domain::SessionId, std::string> {
 public:
  // Replaces an earlier channel of the session; 0 for the first, else one
  // more than the replaced registration.
  std::uint64_t register_channel(const domain::SessionId& session,
                                 std::shared_ptr<ViewChannel> channel) {
    return register_(session, std::make_shared<ViewChannelSink<std::string>>(std::move(channel)));
  }
};

}  // namespace kavo::desktop
