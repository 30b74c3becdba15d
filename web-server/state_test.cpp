// The server's hold on a backend core: the core's own modules, each of
// which keeps the core alive, and the core's event bus.
#include "web-server/state.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <variant>

#include "application/device.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/remote.hpp"
#include "backend/core/modules/work_state.hpp"
#include "infrastructure/eventbus/broadcast_event_bus.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "web-server/testing/core_fixture.hpp"

namespace kavo::web_server {
namespace {

using backend::core::BackendCore;

std::shared_ptr<BackendCore> build_core(const infrastructure::testing::TempDir& dir) {
  std::filesystem::create_directories(dir.path() + "/data");
  return BackendCore::build(dir.path() + "/data", testing::test_settings(dir.path()));
}

// Whichever part the server still holds, the core it came from stays up
// until that part goes; and the part is the core's own, not a copy.
TEST(ServerCoreOfACore, EachPartIsTheCoresOwnAndKeepsTheCoreAlive) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<const void>(const ServerCore&)> held;
    std::function<const void*(const BackendCore&)> in_core;
  };
  const Case cases[] = {
      {"ports", [](const ServerCore& s) { return s.ports; },
       [](const BackendCore& c) -> const void* { return c.ports.get(); }},
      {"remote", [](const ServerCore& s) { return s.remote; },
       [](const BackendCore& c) -> const void* { return c.remote.get(); }},
      {"terminals", [](const ServerCore& s) { return s.terminals; },
       [](const BackendCore& c) -> const void* { return c.terminals.get(); }},
      {"health", [](const ServerCore& s) { return s.health; },
       [](const BackendCore& c) -> const void* { return c.work_state->health.get(); }},
      {"backend", [](const ServerCore& s) { return s.backend; },
       [](const BackendCore& c) -> const void* { return &c; }},
  };
  for (const auto& c : cases) {
    infrastructure::testing::TempDir dir;
    std::shared_ptr<BackendCore> core = build_core(dir);
    const std::weak_ptr<BackendCore> alive = core;
    ServerCore server = ServerCore::from(std::move(core));
    std::shared_ptr<const void> held = c.held(server);
    ASSERT_NE(held, nullptr) << c.name;
    EXPECT_EQ(held.get(), c.in_core(*server.backend)) << c.name;
    server = {};
    EXPECT_FALSE(alive.expired()) << c.name;
    held.reset();
    EXPECT_TRUE(alive.expired()) << c.name;
  }
}

// The revocation observer and the WebSocket relay listen through this:
// they must hear what the core's own use cases publish.
TEST(ServerCoreOfACore, ItsReceiverHearsTheCoresEvents) {
  infrastructure::testing::TempDir dir;
  std::shared_ptr<BackendCore> core = build_core(dir);
  const ServerCore server = ServerCore::from(core);
  auto receiver = server.raw_receiver();
  ASSERT_NE(receiver, nullptr);
  ASSERT_TRUE(core->remote->revoke_all_devices->execute());
  auto next = receiver->try_next();
  auto* event = std::get_if<domain::DomainEvent>(&next);
  ASSERT_NE(event, nullptr);
  EXPECT_TRUE(std::holds_alternative<domain::DomainEvent::AllDevicesRevoked>(event->value));
}

}  // namespace
}  // namespace kavo::web_server
