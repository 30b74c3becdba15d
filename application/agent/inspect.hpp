// A conversation's token count and last topic, from the agent runtime's own
// records of it. Reads only; an inspector that cannot answer gives empty
// details rather than an error.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "application/error.hpp"
#include "domain/ids.hpp"
#include "domain/ports/session_inspector.hpp"
#include "domain/project.hpp"

namespace kavo::domain {
class AgentContextStore;
class ProfileStore;
}  // namespace kavo::domain

namespace kavo::application {

struct InspectConversationInput {
  domain::Project project;
  std::string conversation_id;
  domain::AgentId agent_id;
};

struct InspectConversationPorts {
  std::vector<std::shared_ptr<domain::SessionInspector>> inspectors;
  std::shared_ptr<domain::AgentContextStore> store;
  std::shared_ptr<domain::ProfileStore> profiles;
};

class InspectConversation {
 public:
  explicit InspectConversation(InspectConversationPorts ports) : ports_(std::move(ports)) {}
  // The first inspector that supports the agent's profile answers, asked
  // about the agent's run folder.
  AppResult<domain::ConversationDetails> execute(const InspectConversationInput& input);

 private:
  InspectConversationPorts ports_;
};

}  // namespace kavo::application
