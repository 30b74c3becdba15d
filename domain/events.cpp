#include "domain/events.hpp"

#include "base/overloaded.hpp"

namespace kavo::domain {

EventLabel event_label(const DomainEvent& event) {
  using E = DomainEvent;
  return std::visit(Overloaded{
                        [](const E::ProjectCreated&) {
                          return EventLabel{"projectCreated", "", ""};
                        },
                        [](const E::PluginInstalled&) {
                          return EventLabel{"pluginInstalled", "", ""};
                        },
                        [](const E::PluginEnabled&) {
                          return EventLabel{"pluginEnabled", "", ""};
                        },
                        [](const E::PluginDisabled&) {
                          return EventLabel{"pluginDisabled", "", ""};
                        },
                        [](const E::PluginUninstalled&) {
                          return EventLabel{"pluginUninstalled", "", ""};
                        },
                        [](const E::PluginLoadFailed&) {
                          return EventLabel{"pluginLoadFailed", "", ""};
                        },
                        [](const E::PluginMcpServerStarted&) {
                          return EventLabel{"pluginMcpServerStarted", "", ""};
                        },
                        [](const E::PluginMcpServerStopped&) {
                          return EventLabel{"pluginMcpServerStopped", "", ""};
                        },
                        [](const E::AgentLaunched&) {
                          return EventLabel{"agentLaunched", "", ""};
                        },
                        [](const E::AgentLaunchFailed&) {
                          return EventLabel{"agentLaunchFailed", "", ""};
                        },
                        [](const E::ModelServerStatusChanged&) {
                          return EventLabel{"modelServerStatusChanged", "", ""};
                        },
                        [](const E::BackgroundTaskStarted&) {
                          return EventLabel{"backgroundTaskChanged", "state", "started"};
                        },
                        [](const E::BackgroundTaskStateChanged& e) {
                          return EventLabel{"backgroundTaskChanged", "state", state_name(e.state)};
                        },
                        [](const E::BackgroundTaskCompleted&) {
                          return EventLabel{"backgroundTaskChanged", "state", "completed"};
                        },
                        [](const E::BackgroundTaskFailed&) {
                          return EventLabel{"backgroundTaskChanged", "state", "failed"};
                        },
                        [](const E::BackgroundTaskCancelled&) {
                          return EventLabel{"backgroundTaskChanged", "state", "cancelled"};
                        },
                        [](const E::BackgroundTaskDeliveryPending&) {
                          return EventLabel{"backgroundTaskChanged", "state", "deliveryPending"};
                        },
                        [](const E::BackgroundTaskDelivered&) {
                          return EventLabel{"backgroundTaskChanged", "state", "delivered"};
                        },
                        [](const E::AgentInboxQueued&) {
                          return EventLabel{"agentInboxChanged", "action", "queued"};
                        },
                        [](const E::AgentInboxDrained&) {
                          return EventLabel{"agentInboxChanged", "action", "drained"};
                        },
                        [](const E::AgentWakeScheduled&) {
                          return EventLabel{"agentWakeChanged", "action", "scheduled"};
                        },
                        [](const E::AgentWakeStarted&) {
                          return EventLabel{"agentWakeChanged", "action", "started"};
                        },
                        [](const E::AgentWakeFailed&) {
                          return EventLabel{"agentWakeChanged", "action", "failed"};
                        },
                        [](const E::AgentReplied&) {
                          return EventLabel{"agentReplied", "", ""};
                        },
                        [](const E::AgentAnnouncement&) {
                          return EventLabel{"agentAnnouncement", "", ""};
                        },
                        [](const E::AgentExited&) {
                          return EventLabel{"agentExited", "", ""};
                        },
                        [](const E::AgentSandboxNotice&) {
                          return EventLabel{"agentSandboxNotice", "", ""};
                        },
                        [](const E::TicketAssistantOpened&) {
                          return EventLabel{"ticketAssistantOpened", "", ""};
                        },
                        [](const E::TicketAssistantClosed&) {
                          return EventLabel{"ticketAssistantClosed", "", ""};
                        },
                        [](const E::AgentBusyChanged&) {
                          return EventLabel{"agentBusyChanged", "", ""};
                        },
                        [](const E::AgentLivenessChanged&) {
                          return EventLabel{"agentLivenessChanged", "", ""};
                        },
                        [](const E::AgentProfileChanged&) {
                          return EventLabel{"agentProfileChanged", "", ""};
                        },
                        [](const E::TemplateUpdated&) {
                          return EventLabel{"templateUpdated", "", ""};
                        },
                        [](const E::AgentDriftDetected&) {
                          return EventLabel{"agentDriftDetected", "", ""};
                        },
                        [](const E::AgentSynced&) {
                          return EventLabel{"agentSynced", "", ""};
                        },
                        [](const E::DeviceRevoked&) {
                          return EventLabel{"deviceRevoked", "", ""};
                        },
                        [](const E::AllDevicesRevoked&) {
                          return EventLabel{"allDevicesRevoked", "", ""};
                        },
                        [](const E::SkillAssigned&) {
                          return EventLabel{"skillAssigned", "", ""};
                        },
                        [](const E::LayoutChanged&) {
                          return EventLabel{"layoutChanged", "", ""};
                        },
                        [](const E::RemoteConnected&) {
                          return EventLabel{"remoteConnected", "", ""};
                        },
                        [](const E::GitStateChanged&) {
                          return EventLabel{"gitStateChanged", "", ""};
                        },
                        [](const E::OrchestratorRequestProcessed&) {
                          return EventLabel{"orchestratorRequestProcessed", "", ""};
                        },
                        [](const E::MemorySaved&) {
                          return EventLabel{"memorySaved", "", ""};
                        },
                        [](const E::MemoryDeleted&) {
                          return EventLabel{"memoryDeleted", "", ""};
                        },
                        [](const E::MemoryIndexRebuilt&) {
                          return EventLabel{"memoryIndexRebuilt", "", ""};
                        },
                        [](const E::IssueCreated&) {
                          return EventLabel{"issueCreated", "", ""};
                        },
                        [](const E::IssueUpdated&) {
                          return EventLabel{"issueUpdated", "", ""};
                        },
                        [](const E::IssueDeleted&) {
                          return EventLabel{"issueDeleted", "", ""};
                        },
                        [](const E::IssueStatusChanged&) {
                          return EventLabel{"issueStatusChanged", "", ""};
                        },
                        [](const E::IssuePriorityChanged&) {
                          return EventLabel{"issuePriorityChanged", "", ""};
                        },
                        [](const E::IssueCarnetUpdated&) {
                          return EventLabel{"issueCarnetUpdated", "", ""};
                        },
                        [](const E::IssueLinked&) {
                          return EventLabel{"issueLinked", "", ""};
                        },
                        [](const E::IssueUnlinked&) {
                          return EventLabel{"issueUnlinked", "", ""};
                        },
                        [](const E::IssueAgentAssigned&) {
                          return EventLabel{"issueAgentAssigned", "", ""};
                        },
                        [](const E::IssueAgentUnassigned&) {
                          return EventLabel{"issueAgentUnassigned", "", ""};
                        },
                        [](const E::SprintCreated&) {
                          return EventLabel{"sprintCreated", "", ""};
                        },
                        [](const E::SprintRenamed&) {
                          return EventLabel{"sprintRenamed", "", ""};
                        },
                        [](const E::SprintReordered&) {
                          return EventLabel{"sprintReordered", "", ""};
                        },
                        [](const E::SprintDeleted&) {
                          return EventLabel{"sprintDeleted", "", ""};
                        },
                        [](const E::IssueSprintChanged&) {
                          return EventLabel{"issueSprintChanged", "", ""};
                        },
                        [](const E::EmbedderSuggested&) {
                          return EventLabel{"embedderSuggested", "", ""};
                        },
                        [](const E::DelegationReady&) {
                          return EventLabel{"delegationReady", "", ""};
                        },
                        [](const E::AgentRateLimited&) {
                          return EventLabel{"agentRateLimited", "", ""};
                        },
                        [](const E::AgentResumeScheduled&) {
                          return EventLabel{"agentResumeScheduled", "", ""};
                        },
                        [](const E::AgentResumeCancelled&) {
                          return EventLabel{"agentResumeCancelled", "", ""};
                        },
                        [](const E::AgentResumed&) {
                          return EventLabel{"agentResumed", "", ""};
                        },
                        [](const E::AgentRateLimitSuspected&) {
                          return EventLabel{"agentRateLimitSuspected", "", ""};
                        },
                        [](const E::OrchestratorChanged&) {
                          return EventLabel{"orchestratorChanged", "", ""};
                        },
                        [](const E::PtyOutput&) {
                          return EventLabel{"ptyOutput", "", ""};
                        },
                    },
                    event.value);
}

DomainEvent::DomainEvent(const DomainEvent&) = default;
DomainEvent::DomainEvent(DomainEvent&&) noexcept = default;
DomainEvent& DomainEvent::operator=(const DomainEvent&) = default;
DomainEvent& DomainEvent::operator=(DomainEvent&&) noexcept = default;
DomainEvent::~DomainEvent() = default;

bool operator==(const DomainEvent& a, const DomainEvent& b) { return a.value == b.value; }

}  // namespace kavo::domain
