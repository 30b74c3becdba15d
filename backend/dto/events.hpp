// The wire form of domain events: one JSON object per event, tagged by
// "type", in two forms. The desktop shell sends the compact text with keys
// in field order; the remote door sends a value tree with sorted keys, in
// which the one single-precision number (a download's percent) is widened
// to double. The tree is built directly, never parsed back from the text,
// so the two forms differ in exactly those two ways.
//
//   auto dto = DomainEventDto::from(event);
//   webview.emit("domain://event", dto.to_json());
//   frame["payload"] = dto.to_value();
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "domain/events.hpp"
#include "domain/model_server.hpp"
#include "domain/work/liveness.hpp"
#include "json/value.hpp"

namespace kavo::backend::dto {

// A local model server's lifecycle status on the wire, tag key "state".
struct ModelServerStatusDto {
  domain::ModelServerLifecycleStatus status;

  static ModelServerStatusDto from(const domain::ModelServerLifecycleStatus& status);
  // "notConfigured", "probing", ...
  std::string_view state() const;
  std::string to_json() const;
  json::Value to_value() const;
};

// Payload of the desktop window event `model_server_status_changed`.
struct ModelServerStatusChangedDto {
  domain::LocalModelServerId server_id;
  ModelServerStatusDto status;

  static ModelServerStatusChangedDto from(const domain::DomainEvent::ModelServerStatusChanged& e);
  std::string to_json() const;
  json::Value to_value() const;
};

// Payload of the desktop window event `agent_launch_failed`; `cause` is a
// plain text.
struct AgentLaunchFailedDto {
  domain::AgentId agent_id;
  std::string cause;
  std::string code;
  std::string message;

  static AgentLaunchFailedDto from(const domain::DomainEvent::AgentLaunchFailed& e);
  std::string to_json() const;
  json::Value to_value() const;
};

enum class AgentLivenessDto : std::uint8_t { Alive, Stalled };
enum class OrchestrationSourceDto : std::uint8_t { File, Mcp };

AgentLivenessDto liveness_dto(domain::AgentLiveness liveness);
OrchestrationSourceDto orchestration_source_dto(domain::RequestSource source);
std::string_view wire_text(AgentLivenessDto liveness);
std::string_view wire_text(OrchestrationSourceDto source);

// "user" for the user (no agent), else the agent's id.
std::string conversation_party_wire(const std::optional<domain::AgentId>& party);

// The wire record of any domain event. It keeps a copy of the event: the
// conversion to the record's keys happens as either form is written.
class DomainEventDto {
 public:
  static DomainEventDto from(const domain::DomainEvent& event);

  // The kind's name, the value of "type".
  std::string_view type() const;
  // Compact text, "type" first, then the kind's keys in their order.
  std::string to_json() const;
  // The same keys in a tree with keys sorted and the percent widened.
  json::Value to_value() const;

 private:
  explicit DomainEventDto(domain::DomainEvent event) : event_(std::move(event)) {}
  domain::DomainEvent event_;
};

}  // namespace kavo::backend::dto
