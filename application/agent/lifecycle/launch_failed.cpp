#include "application/agent/lifecycle/launch_failed.hpp"

#include "domain/ports/event_bus.hpp"

namespace kavo::application {

domain::DomainEvent::AgentLaunchFailed agent_launch_failed(domain::AgentId agent,
                                                           const AppError& error) {
  if (const auto* server = std::get_if<AppError::ModelServer>(&error.value))
    return {agent, "model_server", server->code, error.message()};
  return {agent, "launch", std::string(error.code()), error.message()};
}

void publish_agent_launch_failed(domain::EventBus& events, domain::AgentId agent,
                                 const AppError& error) {
  events.publish(domain::DomainEvent(agent_launch_failed(agent, error)));
}

}  // namespace kavo::application
