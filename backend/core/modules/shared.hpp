// What every subsystem of the core shares, built once by the core before
// any module: the platform ports, the stores rooted at the data folder, the
// terminal port, the agents' input and the registries of live sessions.
#pragma once

#include <memory>
#include <string>

namespace kavo::domain {
class AgentContextStore;
class AgentProcessRegistry;
class Clock;
class DeviceSessionStore;
class EventBus;
class FileSystem;
class IdGenerator;
class ProfileStore;
class ProjectStore;
class PtyPort;
class SecretStore;
class SkillStore;
class TemplateStore;
class WindowStateStore;
}  // namespace kavo::domain
namespace kavo::application {
class StructuredSessions;
class TerminalSessions;
}  // namespace kavo::application
namespace kavo::infrastructure {
class InMemoryMailbox;
class MediatedInbox;
class RawEventReceiver;
}  // namespace kavo::infrastructure

namespace kavo::backend::core {

struct SharedPorts {
  std::string data_dir;
  std::string home;
  std::shared_ptr<domain::FileSystem> fs;
  std::shared_ptr<domain::Clock> clock;
  std::shared_ptr<domain::IdGenerator> ids;
  std::shared_ptr<domain::EventBus> event_bus;
  std::shared_ptr<domain::ProjectStore> project_store;
  std::shared_ptr<domain::WindowStateStore> window_state_store;
  std::shared_ptr<domain::DeviceSessionStore> device_session_store;
  std::shared_ptr<domain::ProfileStore> profile_store;
  std::shared_ptr<domain::SecretStore> secret_store;
  std::shared_ptr<domain::SkillStore> skill_store;
  std::shared_ptr<domain::TemplateStore> template_store;
  std::shared_ptr<domain::AgentContextStore> agent_contexts;
  std::shared_ptr<domain::PtyPort> pty;
  std::shared_ptr<infrastructure::InMemoryMailbox> mailbox;
  std::shared_ptr<infrastructure::MediatedInbox> inbox;
  std::shared_ptr<application::TerminalSessions> terminal_sessions;
  std::shared_ptr<application::StructuredSessions> structured_sessions;
  std::shared_ptr<domain::AgentProcessRegistry> agent_processes;
};

// A receiver of the ports' event bus, for a consumer that waits without a
// thread of its own; it sees what is published after this call. None
// without a bus.
std::unique_ptr<infrastructure::RawEventReceiver> raw_receiver(const SharedPorts& ports);

}  // namespace kavo::backend::core
