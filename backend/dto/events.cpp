#include "backend/dto/events.hpp"

#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "backend/dto/ticket_parsers.hpp"
#include "base/overloaded.hpp"
#include "json/writer.hpp"

namespace kavo::backend::dto {
namespace {

using domain::DomainEvent;

// Both forms are written by one walk over the event, so that their keys
// and values cannot drift apart; only the sinks differ.
class TextOut {
 public:
  TextOut() : w_(json::Style::Compact) { w_.begin_object(); }

  void text(std::string_view k, std::string_view v) {
    w_.key(k);
    w_.string(v);
  }
  void u64(std::string_view k, std::uint64_t v) {
    w_.key(k);
    w_.number(v);
  }
  void i64(std::string_view k, std::int64_t v) {
    w_.key(k);
    w_.number(v);
  }
  void flag(std::string_view k, bool v) {
    w_.key(k);
    w_.boolean(v);
  }
  void null(std::string_view k) {
    w_.key(k);
    w_.null();
  }
  // Shortest digits of the single-precision value; null when not finite.
  void f32(std::string_view k, float v) {
    w_.key(k);
    if (std::isfinite(v))
      w_.number(v);
    else
      w_.null();
  }
  void texts(std::string_view k, const std::vector<std::string>& v) {
    w_.key(k);
    w_.begin_array();
    for (const auto& s : v) w_.string(s);
    w_.end_array();
  }
  void bytes(std::string_view k, std::span<const std::uint8_t> v) {
    w_.key(k);
    w_.begin_array();
    for (std::uint8_t b : v) w_.number(static_cast<std::uint64_t>(b));
    w_.end_array();
  }
  void begin(std::string_view k) {
    w_.key(k);
    w_.begin_object();
  }
  void end() { w_.end_object(); }

  std::string take() {
    w_.end_object();
    return w_.take();
  }

 private:
  json::Writer w_;
};

class TreeOut {
 public:
  TreeOut() { stack_.emplace_back(); }

  void text(std::string_view k, std::string_view v) { put(k, json::Value(v)); }
  void u64(std::string_view k, std::uint64_t v) { put(k, json::Value(v)); }
  void i64(std::string_view k, std::int64_t v) { put(k, json::Value(v)); }
  void flag(std::string_view k, bool v) { put(k, json::Value(v)); }
  void null(std::string_view k) { put(k, json::Value()); }
  // Widened to double: the frame shows the double's digits.
  void f32(std::string_view k, float v) {
    if (std::isfinite(v))
      put(k, json::Value(static_cast<double>(v)));
    else
      put(k, json::Value());
  }
  void texts(std::string_view k, const std::vector<std::string>& v) {
    json::Array a;
    a.reserve(v.size());
    for (const auto& s : v) a.emplace_back(s);
    put(k, json::Value(std::move(a)));
  }
  void bytes(std::string_view k, std::span<const std::uint8_t> v) {
    json::Array a;
    a.reserve(v.size());
    for (std::uint8_t b : v) a.emplace_back(static_cast<std::uint64_t>(b));
    put(k, json::Value(std::move(a)));
  }
  void begin(std::string_view k) {
    keys_.emplace_back(k);
    stack_.emplace_back();
  }
  void end() {
    json::Object inner = std::move(stack_.back());
    stack_.pop_back();
    std::string k = std::move(keys_.back());
    keys_.pop_back();
    stack_.back().emplace_back(std::move(k), json::Value(std::move(inner)));
  }

  json::Value take() {
    json::Value v(std::move(stack_.front()));
    v.sort_keys();
    return v;
  }

 private:
  void put(std::string_view k, json::Value v) {
    stack_.back().emplace_back(std::string(k), std::move(v));
  }

  std::vector<json::Object> stack_;
  std::vector<std::string> keys_;
};

template <class Out>
void status_fields(Out& o, const domain::ModelServerLifecycleStatus& status) {
  using S = domain::ModelServerLifecycleStatus;
  std::visit(Overloaded{
                 [&](const S::NotConfigured&) { o.text("state", "notConfigured"); },
                 [&](const S::Probing&) { o.text("state", "probing"); },
                 [&](const S::Starting&) { o.text("state", "starting"); },
                 [&](const S::Downloading& d) {
                   o.text("state", "downloading");
                   if (d.downloaded_bytes)
                     o.u64("downloadedBytes", *d.downloaded_bytes);
                   else
                     o.null("downloadedBytes");
                   if (d.total_bytes)
                     o.u64("totalBytes", *d.total_bytes);
                   else
                     o.null("totalBytes");
                   if (d.percent)
                     o.f32("percent", *d.percent);
                   else
                     o.null("percent");
                   if (d.source)
                     o.text("source", *d.source);
                   else
                     o.null("source");
                 },
                 [&](const S::Ready& r) {
                   o.text("state", "ready");
                   o.flag("reused", r.reused);
                 },
                 [&](const S::Failed& f) {
                   o.text("state", "failed");
                   o.text("code", f.code);
                   o.text("message", f.message);
                 },
             },
             status.value);
}

template <class Out>
void task(Out& o, const auto& e, const domain::EventLabel& label) {
  o.text("projectId", e.project_id.to_string());
  o.text("taskId", e.task_id.to_string());
  o.text("agentId", e.agent_id.to_string());
  o.text(label.key, label.value);
}

template <class Out>
void event_fields(Out& o, const DomainEvent& event) {
  using E = DomainEvent;
  const domain::EventLabel label = domain::event_label(event);
  o.text("type", label.name);
  auto id = [](const auto& v) { return v.to_string(); };
  auto ref = [](domain::IssueRef r) { return r.to_string(); };
  auto opt_sprint = [&](std::string_view k, const std::optional<domain::SprintId>& s) {
    if (s)
      o.text(k, s->to_string());
    else
      o.null(k);
  };
  std::visit(
      Overloaded{
          [&](const E::ProjectCreated& e) {
            o.text("projectId", id(e.project_id));
          },
          [&](const E::PluginInstalled& e) {
            o.text("pluginId", e.plugin_id.text());
            o.text("version", e.version.text());
          },
          [&](const E::PluginEnabled& e) {
            o.text("pluginId", e.plugin_id.text());
          },
          [&](const E::PluginDisabled& e) {
            o.text("pluginId", e.plugin_id.text());
            o.flag("restartRequired", e.restart_required);
          },
          [&](const E::PluginUninstalled& e) {
            o.text("pluginId", e.plugin_id.text());
            o.flag("restartRequired", e.restart_required);
          },
          [&](const E::PluginLoadFailed& e) {
            o.text("pluginId", e.plugin_id.text());
            o.text("reason", e.reason);
          },
          [&](const E::PluginMcpServerStarted& e) {
            o.text("pluginId", e.plugin_id.text());
            o.text("serverId", e.server_id);
          },
          [&](const E::PluginMcpServerStopped& e) {
            o.text("pluginId", e.plugin_id.text());
            o.text("serverId", e.server_id);
          },
          [&](const E::AgentLaunched& e) {
            o.text("agentId", id(e.agent_id));
            o.text("sessionId", id(e.session_id));
          },
          [&](const E::AgentLaunchFailed& e) {
            o.text("agentId", id(e.agent_id));
            o.text("cause", e.cause);
            o.text("code", e.code);
            o.text("message", e.message);
          },
          [&](const E::ModelServerStatusChanged& e) {
            o.text("serverId", id(e.server_id));
            o.begin("status");
            status_fields(o, e.status);
            o.end();
          },
          [&](const E::BackgroundTaskStarted& e) {
            task(o, e, label);
          },
          [&](const E::BackgroundTaskStateChanged& e) {
            task(o, e, label);
          },
          [&](const E::BackgroundTaskCompleted& e) {
            task(o, e, label);
          },
          [&](const E::BackgroundTaskFailed& e) { task(o, e, label); },
          [&](const E::BackgroundTaskCancelled& e) {
            task(o, e, label);
          },
          [&](const E::BackgroundTaskDeliveryPending& e) {
            task(o, e, label);
          },
          [&](const E::BackgroundTaskDelivered& e) {
            task(o, e, label);
          },
          [&](const E::AgentInboxQueued& e) {
            o.text("agentId", id(e.agent_id));
            o.u64("depth", e.depth);
            o.text(label.key, label.value);
          },
          [&](const E::AgentInboxDrained& e) {
            o.text("agentId", id(e.agent_id));
            o.u64("depth", e.depth);
            o.text(label.key, label.value);
          },
          [&](const E::AgentWakeScheduled& e) {
            o.text("projectId", id(e.project_id));
            o.text("agentId", id(e.agent_id));
            o.text(label.key, label.value);
          },
          [&](const E::AgentWakeStarted& e) {
            o.text("projectId", id(e.project_id));
            o.text("agentId", id(e.agent_id));
            o.text(label.key, label.value);
          },
          [&](const E::AgentWakeFailed& e) {
            o.text("projectId", id(e.project_id));
            o.text("agentId", id(e.agent_id));
            o.text(label.key, label.value);
            o.text("reason", e.reason);
          },
          [&](const E::AgentReplied& e) {
            o.text("agentId", id(e.agent_id));
            o.u64("replyLen", e.reply_len);
          },
          [&](const E::AgentAnnouncement& e) {
            o.text("projectId", id(e.project_id));
            o.text("requester", conversation_party_wire(e.requester));
            o.text("target", id(e.target));
            o.text("ticketId", id(e.ticket_id));
            o.text("text", e.text);
            o.u64("atMs", e.at_ms);
          },
          [&](const E::AgentExited& e) {
            o.text("agentId", id(e.agent_id));
            o.i64("code", e.code);
            o.text("sessionId", id(e.session_id));
            if (e.reason) o.text("reason", *e.reason);
          },
          [&](const E::AgentSandboxNotice& e) {
            o.text("agentId", id(e.agent_id));
            o.text("sessionId", id(e.session_id));
            o.text("text", e.text);
          },
          [&](const E::TicketAssistantOpened& e) {
            o.text("issueRef", ref(e.issue_ref));
            o.text("profileId", id(e.profile_id));
          },
          [&](const E::TicketAssistantClosed& e) {
            o.text("issueRef", ref(e.issue_ref));
          },
          [&](const E::AgentBusyChanged& e) {
            o.text("agentId", id(e.agent_id));
            o.flag("busy", e.busy);
          },
          [&](const E::AgentLivenessChanged& e) {
            o.text("agentId", id(e.agent_id));
            o.text("liveness", wire_text(liveness_dto(e.liveness)));
          },
          [&](const E::AgentProfileChanged& e) {
            o.text("agentId", id(e.agent_id));
            o.text("profileId", id(e.profile_id));
          },
          [&](const E::TemplateUpdated& e) {
            o.text("templateId", id(e.template_id));
            o.u64("version", e.version);
          },
          [&](const E::AgentDriftDetected& e) {
            o.text("agentId", id(e.agent_id));
            o.u64("from", e.from);
            o.u64("to", e.to);
          },
          [&](const E::AgentSynced& e) {
            o.text("agentId", id(e.agent_id));
            o.u64("to", e.to);
          },
          [&](const E::DeviceRevoked& e) {
            o.text("deviceId", id(e.device_id));
          },
          [](const E::AllDevicesRevoked&) {},
          [&](const E::SkillAssigned& e) {
            o.text("agentId", id(e.agent_id));
            o.text("skillId", id(e.skill_id));
            o.flag("assigned", e.assigned);
          },
          [&](const E::LayoutChanged& e) {
            o.text("projectId", id(e.project_id));
          },
          [&](const E::RemoteConnected& e) {
            o.text("projectId", id(e.project_id));
          },
          [&](const E::GitStateChanged& e) {
            o.text("projectId", id(e.project_id));
          },
          [&](const E::OrchestratorRequestProcessed& e) {
            o.text("requesterId", e.requester_id);
            o.text("action", e.action);
            o.flag("ok", e.ok);
            o.text("source", wire_text(orchestration_source_dto(e.source)));
          },
          [&](const E::MemorySaved& e) {
            o.text("slug", e.slug.text());
          },
          [&](const E::MemoryDeleted& e) {
            o.text("slug", e.slug.text());
          },
          [&](const E::MemoryIndexRebuilt& e) {
            o.text("projectId", id(e.project_id));
          },
          [&](const E::IssueCreated& e) {
            o.text("issueId", id(e.issue_id));
            o.text("issueRef", ref(e.issue_ref));
          },
          [&](const E::IssueUpdated& e) {
            o.text("issueRef", ref(e.issue_ref));
            o.u64("version", e.version);
          },
          [&](const E::IssueDeleted& e) {
            o.text("projectId", id(e.project_id));
            o.text("issueRef", ref(e.issue_ref));
            opt_sprint("freedSprint", e.freed_sprint);
          },
          [&](const E::IssueStatusChanged& e) {
            o.text("issueRef", ref(e.issue_ref));
            o.text("status", status_word(e.status));
            o.u64("version", e.version);
          },
          [&](const E::IssuePriorityChanged& e) {
            o.text("issueRef", ref(e.issue_ref));
            o.text("priority", priority_word(e.priority));
            o.u64("version", e.version);
          },
          [&](const E::IssueCarnetUpdated& e) {
            o.text("issueRef", ref(e.issue_ref));
            o.u64("version", e.version);
          },
          [&](const E::IssueLinked& e) {
            o.text("issueRef", ref(e.issue_ref));
            o.text("target", ref(e.target));
            o.text("kind", link_kind_word(e.kind));
            o.u64("version", e.version);
          },
          [&](const E::IssueUnlinked& e) {
            o.text("issueRef", ref(e.issue_ref));
            o.text("target", ref(e.target));
            o.text("kind", link_kind_word(e.kind));
            o.u64("version", e.version);
          },
          [&](const E::IssueAgentAssigned& e) {
            o.text("issueRef", ref(e.issue_ref));
            o.text("agentId", id(e.agent_id));
            o.u64("version", e.version);
          },
          [&](const E::IssueAgentUnassigned& e) {
            o.text("issueRef", ref(e.issue_ref));
            o.text("agentId", id(e.agent_id));
            o.u64("version", e.version);
          },
          [&](const E::SprintCreated& e) {
            o.text("sprintId", id(e.sprint_id));
            o.u64("order", e.order);
          },
          [&](const E::SprintRenamed& e) {
            o.text("sprintId", id(e.sprint_id));
            o.text("name", e.name);
            o.u64("version", e.version);
          },
          [&](const E::SprintReordered& e) {
            o.text("sprintId", id(e.sprint_id));
            o.u64("order", e.order);
            o.u64("version", e.version);
          },
          [&](const E::SprintDeleted& e) {
            o.text("sprintId", id(e.sprint_id));
          },
          [&](const E::IssueSprintChanged& e) {
            o.text("issueRef", ref(e.issue_ref));
            opt_sprint("from", e.from);
            opt_sprint("to", e.to);
            o.u64("version", e.version);
          },
          [&](const E::EmbedderSuggested& e) {
            o.text("projectId", id(e.project_id));
            o.flag("ollamaDetected", e.ollama_detected);
            o.texts("onnxCached", e.onnx_cached);
            o.flag("vectorHttpEnabled", e.vector_http_enabled);
            o.flag("vectorOnnxEnabled", e.vector_onnx_enabled);
          },
          [&](const E::DelegationReady& e) {
            o.text("agentId", id(e.agent_id));
            o.text("ticket", id(e.ticket));
            o.text("text", e.text);
            if (e.submit_sequence) o.text("submitSequence", *e.submit_sequence);
            if (e.submit_delay_ms) o.u64("submitDelayMs", *e.submit_delay_ms);
          },
          [&](const E::AgentRateLimited& e) {
            o.text("agentId", id(e.agent_id));
            if (e.resets_at_ms) o.i64("resetsAtMs", *e.resets_at_ms);
          },
          [&](const E::AgentResumeScheduled& e) {
            o.text("agentId", id(e.agent_id));
            o.i64("fireAtMs", e.fire_at_ms);
          },
          [&](const E::AgentResumeCancelled& e) {
            o.text("agentId", id(e.agent_id));
          },
          [&](const E::AgentResumed& e) {
            o.text("agentId", id(e.agent_id));
          },
          [&](const E::AgentRateLimitSuspected& e) {
            o.text("agentId", id(e.agent_id));
            if (e.resets_at_ms) o.i64("resetsAtMs", *e.resets_at_ms);
          },
          [&](const E::OrchestratorChanged& e) {
            o.text("projectId", id(e.project_id));
            if (e.orchestrator) o.text("orchestrator", id(*e.orchestrator));
          },
          [&](const E::PtyOutput& e) {
            o.text("sessionId", id(e.session_id));
            o.bytes("bytes", e.bytes);
          },
      },
      event.value);
}

// Records the name that `event_fields` writes under "type".
struct TypeOut {
  std::string_view type;
  void text(std::string_view k, std::string_view v) {
    if (k == "type" && type.empty()) type = v;
  }
  void u64(std::string_view, std::uint64_t) {}
  void i64(std::string_view, std::int64_t) {}
  void flag(std::string_view, bool) {}
  void null(std::string_view) {}
  void f32(std::string_view, float) {}
  void texts(std::string_view, const std::vector<std::string>&) {}
  void bytes(std::string_view, std::span<const std::uint8_t>) {}
  void begin(std::string_view) {}
  void end() {}
};

}  // namespace

ModelServerStatusDto ModelServerStatusDto::from(const domain::ModelServerLifecycleStatus& status) {
  return {status};
}

std::string_view ModelServerStatusDto::state() const {
  static constexpr std::string_view kStates[] = {"notConfigured", "probing", "starting",
                                                 "downloading",   "ready",   "failed"};
  return kStates[status.value.index()];
}

std::string ModelServerStatusDto::to_json() const {
  TextOut o;
  status_fields(o, status);
  return o.take();
}

json::Value ModelServerStatusDto::to_value() const {
  TreeOut o;
  status_fields(o, status);
  return o.take();
}

ModelServerStatusChangedDto ModelServerStatusChangedDto::from(
    const DomainEvent::ModelServerStatusChanged& e) {
  return {e.server_id, ModelServerStatusDto::from(e.status)};
}

namespace {
template <class Out>
void changed_fields(Out& o, const ModelServerStatusChangedDto& d) {
  o.text("serverId", d.server_id.to_string());
  o.begin("status");
  status_fields(o, d.status.status);
  o.end();
}
template <class Out>
void launch_failed_fields(Out& o, const AgentLaunchFailedDto& d) {
  o.text("agentId", d.agent_id.to_string());
  o.text("cause", d.cause);
  o.text("code", d.code);
  o.text("message", d.message);
}
}  // namespace

std::string ModelServerStatusChangedDto::to_json() const {
  TextOut o;
  changed_fields(o, *this);
  return o.take();
}

json::Value ModelServerStatusChangedDto::to_value() const {
  TreeOut o;
  changed_fields(o, *this);
  return o.take();
}

AgentLaunchFailedDto AgentLaunchFailedDto::from(const DomainEvent::AgentLaunchFailed& e) {
  return {e.agent_id, e.cause, e.code, e.message};
}

std::string AgentLaunchFailedDto::to_json() const {
  TextOut o;
  launch_failed_fields(o, *this);
  return o.take();
}

json::Value AgentLaunchFailedDto::to_value() const {
  TreeOut o;
  launch_failed_fields(o, *this);
  return o.take();
}

AgentLivenessDto liveness_dto(domain::AgentLiveness liveness) {
  return liveness == domain::AgentLiveness::Alive ? AgentLivenessDto::Alive
                                                  : AgentLivenessDto::Stalled;
}

OrchestrationSourceDto orchestration_source_dto(domain::RequestSource source) {
  return source == domain::RequestSource::File ? OrchestrationSourceDto::File
                                               : OrchestrationSourceDto::Mcp;
}

std::string_view wire_text(AgentLivenessDto liveness) {
  return liveness == AgentLivenessDto::Alive ? "alive" : "stalled";
}

std::string_view wire_text(OrchestrationSourceDto source) {
  return source == OrchestrationSourceDto::File ? "file" : "mcp";
}

std::string conversation_party_wire(const std::optional<domain::AgentId>& party) {
  return party ? party->to_string() : std::string("user");
}

DomainEventDto DomainEventDto::from(const DomainEvent& event) { return DomainEventDto(event); }

std::string_view DomainEventDto::type() const {
  TypeOut o;
  event_fields(o, event_);
  return o.type;
}

std::string DomainEventDto::to_json() const {
  TextOut o;
  event_fields(o, event_);
  return o.take();
}

json::Value DomainEventDto::to_value() const {
  TreeOut o;
  event_fields(o, event_);
  return o.take();
}

}  // namespace kavo::backend::dto
