// The `agentLaunchFailed` event by which a failed launch is reported to the
// desktop shell: where it failed ("model_server" or "launch"), a code and
// the error's text.
#pragma once

#include "application/error.hpp"
#include "domain/events.hpp"
#include "domain/ids.hpp"

namespace kavo::domain {
class EventBus;
}  // namespace kavo::domain

namespace kavo::application {

// A model-server error gives cause "model_server" and its own code; any
// other error cause "launch" and its wire code. The message is the error's
// display text.
domain::DomainEvent::AgentLaunchFailed agent_launch_failed(domain::AgentId agent,
                                                           const AppError& error);

// Publishes that event; its fate does not matter to the launch.
void publish_agent_launch_failed(domain::EventBus& events, domain::AgentId agent,
                                 const AppError& error);

}  // namespace kavo::application
