#include "backend/dto/events.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>

#include "json/json.hpp"

namespace kavo::backend::dto {
namespace {

using domain::DomainEvent;
using E = domain::DomainEvent;
using S_ = domain::ModelServerLifecycleStatus;

template <class T>
T id(unsigned n) {
  return T::from_uuid(*Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012x}", n)));
}

domain::PluginId plugin(std::string_view s) { return *domain::PluginId::create(std::string(s)); }
domain::PluginVersion version(std::string_view s) {
  return *domain::PluginVersion::create(std::string(s));
}
domain::MemorySlug slug(std::string_view s) { return *domain::MemorySlug::create(std::string(s)); }

const auto pid = id<domain::ProjectId>(1);
const auto aid = id<domain::AgentId>(2);
const auto sid = id<domain::SessionId>(3);
const auto tid = id<domain::TaskId>(4);
const auto iid = id<domain::IssueId>(5);
const auto spid = id<domain::SprintId>(6);
const auto tmid = id<domain::TemplateId>(7);
const auto skid = id<domain::SkillId>(8);
const auto prid = id<domain::ProfileId>(9);
const auto did = id<domain::DeviceId>(10);
const auto mid = id<domain::LocalModelServerId>(11);
const auto tkid = id<domain::TicketId>(12);
const auto aid2 = id<domain::AgentId>(13);
// What the download debouncer computes for 100 of 300 bytes.
const float third = 100.0f / 300.0f * 100.0f;

struct Case {
  DomainEvent event;
  std::string desktop;
  std::string remote;
};

// Every variant at least once; the desktop text in field order, the remote
// frame's payload sorted, with the percent widened.
TEST(DomainEventDto, BothFormsOfEveryVariant) {
  const Case
      cases[] =
          {
              {E::ProjectCreated{pid},
               R"({"type":"projectCreated","projectId":"00000000-0000-4000-8000-000000000001"})",
               R"({"projectId":"00000000-0000-4000-8000-000000000001","type":"projectCreated"})"},
              {E::PluginInstalled{plugin("acme.tools"), version("1.2.0")},
               R"({"type":"pluginInstalled","pluginId":"acme.tools","version":"1.2.0"})",
               R"({"pluginId":"acme.tools","type":"pluginInstalled","version":"1.2.0"})"},
              {E::PluginEnabled{plugin("acme.tools")},
               R"({"type":"pluginEnabled","pluginId":"acme.tools"})",
               R"({"pluginId":"acme.tools","type":"pluginEnabled"})"},
              {E::PluginDisabled{plugin("acme.tools"), true},
               R"({"type":"pluginDisabled","pluginId":"acme.tools","restartRequired":true})",
               R"({"pluginId":"acme.tools","restartRequired":true,"type":"pluginDisabled"})"},
              {E::PluginUninstalled{plugin("acme.tools"), false},
               R"({"type":"pluginUninstalled","pluginId":"acme.tools","restartRequired":false})",
               R"({"pluginId":"acme.tools","restartRequired":false,"type":"pluginUninstalled"})"},
              {E::PluginLoadFailed{plugin("acme.tools"), "bad \"manifest\"\\\n\x01"},
               R"({"type":"pluginLoadFailed","pluginId":"acme.tools","reason":"bad \"manifest\"\\\n\u0001"})",
               R"({"pluginId":"acme.tools","reason":"bad \"manifest\"\\\n\u0001","type":"pluginLoadFailed"})"},
              {E::PluginMcpServerStarted{plugin("acme.tools"), "srv"},
               R"({"type":"pluginMcpServerStarted","pluginId":"acme.tools","serverId":"srv"})",
               R"({"pluginId":"acme.tools","serverId":"srv","type":"pluginMcpServerStarted"})"},
              {E::PluginMcpServerStopped{plugin("acme.tools"), ""},
               R"({"type":"pluginMcpServerStopped","pluginId":"acme.tools","serverId":""})",
               R"({"pluginId":"acme.tools","serverId":"","type":"pluginMcpServerStopped"})"},
              {E::AgentLaunched{aid, sid},
               R"({"type":"agentLaunched","agentId":"00000000-0000-4000-8000-000000000002","sessionId":"00000000-0000-4000-8000-000000000003"})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","sessionId":"00000000-0000-4000-8000-000000000003","type":"agentLaunched"})"},
              {E::AgentLaunchFailed{aid, "model_server", "download_failed", "no space"},
               R"({"type":"agentLaunchFailed","agentId":"00000000-0000-4000-8000-000000000002","cause":"model_server","code":"download_failed","message":"no space"})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","cause":"model_server","code":"download_failed","message":"no space","type":"agentLaunchFailed"})"},
              {E::ModelServerStatusChanged{mid, S_::NotConfigured{}},
               R"({"type":"modelServerStatusChanged","serverId":"00000000-0000-4000-8000-00000000000b","status":{"state":"notConfigured"}})",
               R"({"serverId":"00000000-0000-4000-8000-00000000000b","status":{"state":"notConfigured"},"type":"modelServerStatusChanged"})"},
              {E::ModelServerStatusChanged{mid, S_::Probing{}},
               R"({"type":"modelServerStatusChanged","serverId":"00000000-0000-4000-8000-00000000000b","status":{"state":"probing"}})",
               R"({"serverId":"00000000-0000-4000-8000-00000000000b","status":{"state":"probing"},"type":"modelServerStatusChanged"})"},
              {E::ModelServerStatusChanged{mid, S_::Starting{}},
               R"({"type":"modelServerStatusChanged","serverId":"00000000-0000-4000-8000-00000000000b","status":{"state":"starting"}})",
               R"({"serverId":"00000000-0000-4000-8000-00000000000b","status":{"state":"starting"},"type":"modelServerStatusChanged"})"},
              {E::ModelServerStatusChanged{mid, S_::Downloading{100, 300, third, "hf"}},
               R"({"type":"modelServerStatusChanged","serverId":"00000000-0000-4000-8000-00000000000b","status":{"state":"downloading","downloadedBytes":100,"totalBytes":300,"percent":33.333336,"source":"hf"}})",
               R"({"serverId":"00000000-0000-4000-8000-00000000000b","status":{"downloadedBytes":100,"percent":33.333335876464844,"source":"hf","state":"downloading","totalBytes":300},"type":"modelServerStatusChanged"})"},
              {E::ModelServerStatusChanged{
                   mid, S_::Downloading{5, std::nullopt, std::nullopt, std::nullopt}},
               R"({"type":"modelServerStatusChanged","serverId":"00000000-0000-4000-8000-00000000000b","status":{"state":"downloading","downloadedBytes":5,"totalBytes":null,"percent":null,"source":null}})",
               R"({"serverId":"00000000-0000-4000-8000-00000000000b","status":{"downloadedBytes":5,"percent":null,"source":null,"state":"downloading","totalBytes":null},"type":"modelServerStatusChanged"})"},
              {E::ModelServerStatusChanged{
                   mid,
                   S_::Downloading{0, 0, std::numeric_limits<float>::quiet_NaN(), std::nullopt}},
               R"({"type":"modelServerStatusChanged","serverId":"00000000-0000-4000-8000-00000000000b","status":{"state":"downloading","downloadedBytes":0,"totalBytes":0,"percent":null,"source":null}})",
               R"({"serverId":"00000000-0000-4000-8000-00000000000b","status":{"downloadedBytes":0,"percent":null,"source":null,"state":"downloading","totalBytes":0},"type":"modelServerStatusChanged"})"},
              {E::
                   ModelServerStatusChanged{
                       mid, S_::Downloading{1, 2, std::numeric_limits<float>::infinity(), ""}},
               R"({"type":"modelServerStatusChanged","serverId":"00000000-0000-4000-8000-00000000000b","status":{"state":"downloading","downloadedBytes":1,"totalBytes":2,"percent":null,"source":""}})",
               R"({"serverId":"00000000-0000-4000-8000-00000000000b","status":{"downloadedBytes":1,"percent":null,"source":"","state":"downloading","totalBytes":2},"type":"modelServerStatusChanged"})"},
              {E::ModelServerStatusChanged{mid, S_::Downloading{1, 8, 12.5f, std::nullopt}},
               R"({"type":"modelServerStatusChanged","serverId":"00000000-0000-4000-8000-00000000000b","status":{"state":"downloading","downloadedBytes":1,"totalBytes":8,"percent":12.5,"source":null}})",
               R"({"serverId":"00000000-0000-4000-8000-00000000000b","status":{"downloadedBytes":1,"percent":12.5,"source":null,"state":"downloading","totalBytes":8},"type":"modelServerStatusChanged"})"},
              {E::ModelServerStatusChanged{mid, S_::Ready{true}},
               R"({"type":"modelServerStatusChanged","serverId":"00000000-0000-4000-8000-00000000000b","status":{"state":"ready","reused":true}})",
               R"({"serverId":"00000000-0000-4000-8000-00000000000b","status":{"reused":true,"state":"ready"},"type":"modelServerStatusChanged"})"},
              {E::ModelServerStatusChanged{mid, S_::Ready{false}},
               R"({"type":"modelServerStatusChanged","serverId":"00000000-0000-4000-8000-00000000000b","status":{"state":"ready","reused":false}})", R"({"serverId":"00000000-0000-4000-8000-00000000000b","status":{"reused":false,"state":"ready"},"type":"modelServerStatusChanged"})"},
              {E::ModelServerStatusChanged{mid, S_::Failed{"port_in_use", "port 8080 is taken"}},
               R"({"type":"modelServerStatusChanged","serverId":"00000000-0000-4000-8000-00000000000b","status":{"state":"failed","code":"port_in_use","message":"port 8080 is taken"}})",
               R"({"serverId":"00000000-0000-4000-8000-00000000000b","status":{"code":"port_in_use","message":"port 8080 is taken","state":"failed"},"type":"modelServerStatusChanged"})"},
              {E::BackgroundTaskStarted{pid, tid, aid},
               R"({"type":"backgroundTaskChanged","projectId":"00000000-0000-4000-8000-000000000001","taskId":"00000000-0000-4000-8000-000000000004","agentId":"00000000-0000-4000-8000-000000000002","state":"started"})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","projectId":"00000000-0000-4000-8000-000000000001","state":"started","taskId":"00000000-0000-4000-8000-000000000004","type":"backgroundTaskChanged"})"},
              {E::BackgroundTaskCompleted{pid, tid, aid},
               R"({"type":"backgroundTaskChanged","projectId":"00000000-0000-4000-8000-000000000001","taskId":"00000000-0000-4000-8000-000000000004","agentId":"00000000-0000-4000-8000-000000000002","state":"completed"})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","projectId":"00000000-0000-4000-8000-000000000001","state":"completed","taskId":"00000000-0000-4000-8000-000000000004","type":"backgroundTaskChanged"})"},
              {E::BackgroundTaskFailed{pid, tid, aid},
               R"({"type":"backgroundTaskChanged","projectId":"00000000-0000-4000-8000-000000000001","taskId":"00000000-0000-4000-8000-000000000004","agentId":"00000000-0000-4000-8000-000000000002","state":"failed"})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","projectId":"00000000-0000-4000-8000-000000000001","state":"failed","taskId":"00000000-0000-4000-8000-000000000004","type":"backgroundTaskChanged"})"},
              {E::BackgroundTaskCancelled{pid, tid, aid},
               R"({"type":"backgroundTaskChanged","projectId":"00000000-0000-4000-8000-000000000001","taskId":"00000000-0000-4000-8000-000000000004","agentId":"00000000-0000-4000-8000-000000000002","state":"cancelled"})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","projectId":"00000000-0000-4000-8000-000000000001","state":"cancelled","taskId":"00000000-0000-4000-8000-000000000004","type":"backgroundTaskChanged"})"},
              {E::BackgroundTaskDeliveryPending{pid, tid, aid},
               R"({"type":"backgroundTaskChanged","projectId":"00000000-0000-4000-8000-000000000001","taskId":"00000000-0000-4000-8000-000000000004","agentId":"00000000-0000-4000-8000-000000000002","state":"deliveryPending"})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","projectId":"00000000-0000-4000-8000-000000000001","state":"deliveryPending","taskId":"00000000-0000-4000-8000-000000000004","type":"backgroundTaskChanged"})"},
              {E::BackgroundTaskDelivered{pid, tid, aid},
               R"({"type":"backgroundTaskChanged","projectId":"00000000-0000-4000-8000-000000000001","taskId":"00000000-0000-4000-8000-000000000004","agentId":"00000000-0000-4000-8000-000000000002","state":"delivered"})", R"({"agentId":"00000000-0000-4000-8000-000000000002","projectId":"00000000-0000-4000-8000-000000000001","state":"delivered","taskId":"00000000-0000-4000-8000-000000000004","type":"backgroundTaskChanged"})"},
              {E::BackgroundTaskStateChanged{domain::BackgroundTaskState::Queued, pid, tid, aid},
               R"({"type":"backgroundTaskChanged","projectId":"00000000-0000-4000-8000-000000000001","taskId":"00000000-0000-4000-8000-000000000004","agentId":"00000000-0000-4000-8000-000000000002","state":"Queued"})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","projectId":"00000000-0000-4000-8000-000000000001","state":"Queued","taskId":"00000000-0000-4000-8000-000000000004","type":"backgroundTaskChanged"})"},
              {E::BackgroundTaskStateChanged{domain::BackgroundTaskState::Running, pid, tid, aid},
               R"({"type":"backgroundTaskChanged","projectId":"00000000-0000-4000-8000-000000000001","taskId":"00000000-0000-4000-8000-000000000004","agentId":"00000000-0000-4000-8000-000000000002","state":"Running"})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","projectId":"00000000-0000-4000-8000-000000000001","state":"Running","taskId":"00000000-0000-4000-8000-000000000004","type":"backgroundTaskChanged"})"},
              {E::BackgroundTaskStateChanged{domain::BackgroundTaskState::Waiting, pid, tid, aid},
               R"({"type":"backgroundTaskChanged","projectId":"00000000-0000-4000-8000-000000000001","taskId":"00000000-0000-4000-8000-000000000004","agentId":"00000000-0000-4000-8000-000000000002","state":"Waiting"})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","projectId":"00000000-0000-4000-8000-000000000001","state":"Waiting","taskId":"00000000-0000-4000-8000-000000000004","type":"backgroundTaskChanged"})"},
              {E::BackgroundTaskStateChanged{domain::BackgroundTaskState::Completed, pid, tid, aid},
               R"({"type":"backgroundTaskChanged","projectId":"00000000-0000-4000-8000-000000000001","taskId":"00000000-0000-4000-8000-000000000004","agentId":"00000000-0000-4000-8000-000000000002","state":"Completed"})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","projectId":"00000000-0000-4000-8000-000000000001","state":"Completed","taskId":"00000000-0000-4000-8000-000000000004","type":"backgroundTaskChanged"})"},
              {E::BackgroundTaskStateChanged{domain::BackgroundTaskState::Failed, pid, tid, aid},
               R"({"type":"backgroundTaskChanged","projectId":"00000000-0000-4000-8000-000000000001","taskId":"00000000-0000-4000-8000-000000000004","agentId":"00000000-0000-4000-8000-000000000002","state":"Failed"})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","projectId":"00000000-0000-4000-8000-000000000001","state":"Failed","taskId":"00000000-0000-4000-8000-000000000004","type":"backgroundTaskChanged"})"},
              {E::BackgroundTaskStateChanged{domain::BackgroundTaskState::Cancelled, pid, tid, aid},
               R"({"type":"backgroundTaskChanged","projectId":"00000000-0000-4000-8000-000000000001","taskId":"00000000-0000-4000-8000-000000000004","agentId":"00000000-0000-4000-8000-000000000002","state":"Cancelled"})", R"({"agentId":"00000000-0000-4000-8000-000000000002","projectId":"00000000-0000-4000-8000-000000000001","state":"Cancelled","taskId":"00000000-0000-4000-8000-000000000004","type":"backgroundTaskChanged"})"},
              {E::BackgroundTaskStateChanged{domain::BackgroundTaskState::Expired, pid, tid, aid},
               R"({"type":"backgroundTaskChanged","projectId":"00000000-0000-4000-8000-000000000001","taskId":"00000000-0000-4000-8000-000000000004","agentId":"00000000-0000-4000-8000-000000000002","state":"Expired"})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","projectId":"00000000-0000-4000-8000-000000000001","state":"Expired","taskId":"00000000-0000-4000-8000-000000000004","type":"backgroundTaskChanged"})"},
              {E::AgentInboxQueued{aid, 3},
               R"({"type":"agentInboxChanged","agentId":"00000000-0000-4000-8000-000000000002","depth":3,"action":"queued"})",
               R"({"action":"queued","agentId":"00000000-0000-4000-8000-000000000002","depth":3,"type":"agentInboxChanged"})"},
              {E::AgentInboxDrained{aid, 0},
               R"({"type":"agentInboxChanged","agentId":"00000000-0000-4000-8000-000000000002","depth":0,"action":"drained"})",
               R"({"action":"drained","agentId":"00000000-0000-4000-8000-000000000002","depth":0,"type":"agentInboxChanged"})"},
              {E::AgentWakeScheduled{pid, aid},
               R"({"type":"agentWakeChanged","projectId":"00000000-0000-4000-8000-000000000001","agentId":"00000000-0000-4000-8000-000000000002","action":"scheduled"})",
               R"({"action":"scheduled","agentId":"00000000-0000-4000-8000-000000000002","projectId":"00000000-0000-4000-8000-000000000001","type":"agentWakeChanged"})"},
              {E::AgentWakeStarted{pid, aid},
               R"({"type":"agentWakeChanged","projectId":"00000000-0000-4000-8000-000000000001","agentId":"00000000-0000-4000-8000-000000000002","action":"started"})",
               R"({"action":"started","agentId":"00000000-0000-4000-8000-000000000002","projectId":"00000000-0000-4000-8000-000000000001","type":"agentWakeChanged"})"},
              {E::AgentWakeFailed{pid, aid, ""},
               R"({"type":"agentWakeChanged","projectId":"00000000-0000-4000-8000-000000000001","agentId":"00000000-0000-4000-8000-000000000002","action":"failed","reason":""})",
               R"({"action":"failed","agentId":"00000000-0000-4000-8000-000000000002","projectId":"00000000-0000-4000-8000-000000000001","reason":"","type":"agentWakeChanged"})"},
              {E::AgentReplied{aid, 18446744073709551615ull},
               R"({"type":"agentReplied","agentId":"00000000-0000-4000-8000-000000000002","replyLen":18446744073709551615})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","replyLen":18446744073709551615,"type":"agentReplied"})"},
              {E::AgentAnnouncement{pid, std::nullopt, aid, tkid, "hi", 1700000000000},
               R"({"type":"agentAnnouncement","projectId":"00000000-0000-4000-8000-000000000001","requester":"user","target":"00000000-0000-4000-8000-000000000002","ticketId":"00000000-0000-4000-8000-00000000000c","text":"hi","atMs":1700000000000})",
               R"({"atMs":1700000000000,"projectId":"00000000-0000-4000-8000-000000000001","requester":"user","target":"00000000-0000-4000-8000-000000000002","text":"hi","ticketId":"00000000-0000-4000-8000-00000000000c","type":"agentAnnouncement"})"},
              {E::AgentAnnouncement{pid, aid2, aid, tkid, "", 0}, R"({"type":"agentAnnouncement","projectId":"00000000-0000-4000-8000-000000000001","requester":"00000000-0000-4000-8000-00000000000d","target":"00000000-0000-4000-8000-000000000002","ticketId":"00000000-0000-4000-8000-00000000000c","text":"","atMs":0})", R"({"atMs":0,"projectId":"00000000-0000-4000-8000-000000000001","requester":"00000000-0000-4000-8000-00000000000d","target":"00000000-0000-4000-8000-000000000002","text":"","ticketId":"00000000-0000-4000-8000-00000000000c","type":"agentAnnouncement"})"},
              {E::AgentExited{aid, 0, sid},
               R"({"type":"agentExited","agentId":"00000000-0000-4000-8000-000000000002","code":0,"sessionId":"00000000-0000-4000-8000-000000000003"})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","code":0,"sessionId":"00000000-0000-4000-8000-000000000003","type":"agentExited"})"},
              {E::AgentExited{aid, 1, sid, "its confinement does not let it write /x (not granted)"},
               R"j({"type":"agentExited","agentId":"00000000-0000-4000-8000-000000000002","code":1,"sessionId":"00000000-0000-4000-8000-000000000003","reason":"its confinement does not let it write /x (not granted)"})j",
               R"j({"agentId":"00000000-0000-4000-8000-000000000002","code":1,"reason":"its confinement does not let it write /x (not granted)","sessionId":"00000000-0000-4000-8000-000000000003","type":"agentExited"})j"},
              {E::AgentExited{aid, -2147483647 - 1, sid},
               R"({"type":"agentExited","agentId":"00000000-0000-4000-8000-000000000002","code":-2147483648,"sessionId":"00000000-0000-4000-8000-000000000003"})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","code":-2147483648,"sessionId":"00000000-0000-4000-8000-000000000003","type":"agentExited"})"},
              {E::AgentSandboxNotice{aid, sid, "sub: sub/.git/config sets core.fsmonitor"},
               R"({"type":"agentSandboxNotice","agentId":"00000000-0000-4000-8000-000000000002","sessionId":"00000000-0000-4000-8000-000000000003","text":"sub: sub/.git/config sets core.fsmonitor"})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","sessionId":"00000000-0000-4000-8000-000000000003","text":"sub: sub/.git/config sets core.fsmonitor","type":"agentSandboxNotice"})"},
              {E::TicketAssistantOpened{domain::IssueRef(12), prid},
               R"({"type":"ticketAssistantOpened","issueRef":"#12","profileId":"00000000-0000-4000-8000-000000000009"})",
               R"({"issueRef":"#12","profileId":"00000000-0000-4000-8000-000000000009","type":"ticketAssistantOpened"})"},
              {E::TicketAssistantClosed{domain::IssueRef(12)},
               R"({"type":"ticketAssistantClosed","issueRef":"#12"})",
               R"({"issueRef":"#12","type":"ticketAssistantClosed"})"},
              {E::AgentBusyChanged{aid, true},
               R"({"type":"agentBusyChanged","agentId":"00000000-0000-4000-8000-000000000002","busy":true})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","busy":true,"type":"agentBusyChanged"})"},
              {E::AgentLivenessChanged{aid, domain::AgentLiveness::Alive},
               R"({"type":"agentLivenessChanged","agentId":"00000000-0000-4000-8000-000000000002","liveness":"alive"})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","liveness":"alive","type":"agentLivenessChanged"})"},
              {E::AgentLivenessChanged{aid, domain::AgentLiveness::Stalled},
               R"({"type":"agentLivenessChanged","agentId":"00000000-0000-4000-8000-000000000002","liveness":"stalled"})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","liveness":"stalled","type":"agentLivenessChanged"})"},
              {E::AgentProfileChanged{aid, prid},
               R"({"type":"agentProfileChanged","agentId":"00000000-0000-4000-8000-000000000002","profileId":"00000000-0000-4000-8000-000000000009"})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","profileId":"00000000-0000-4000-8000-000000000009","type":"agentProfileChanged"})"},
              {E::TemplateUpdated{tmid, 4},
               R"({"type":"templateUpdated","templateId":"00000000-0000-4000-8000-000000000007","version":4})",
               R"({"templateId":"00000000-0000-4000-8000-000000000007","type":"templateUpdated","version":4})"},
              {E::AgentDriftDetected{aid, 2, 5},
               R"({"type":"agentDriftDetected","agentId":"00000000-0000-4000-8000-000000000002","from":2,"to":5})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","from":2,"to":5,"type":"agentDriftDetected"})"},
              {E::AgentSynced{aid, 5},
               R"({"type":"agentSynced","agentId":"00000000-0000-4000-8000-000000000002","to":5})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","to":5,"type":"agentSynced"})"},
              {E::DeviceRevoked{did},
               R"({"type":"deviceRevoked","deviceId":"00000000-0000-4000-8000-00000000000a"})",
               R"({"deviceId":"00000000-0000-4000-8000-00000000000a","type":"deviceRevoked"})"},
              {E::AllDevicesRevoked{}, R"({"type":"allDevicesRevoked"})",
               R"({"type":"allDevicesRevoked"})"},
              {E::SkillAssigned{aid, skid, false},
               R"({"type":"skillAssigned","agentId":"00000000-0000-4000-8000-000000000002","skillId":"00000000-0000-4000-8000-000000000008","assigned":false})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","assigned":false,"skillId":"00000000-0000-4000-8000-000000000008","type":"skillAssigned"})"},
              {E::LayoutChanged{pid},
               R"({"type":"layoutChanged","projectId":"00000000-0000-4000-8000-000000000001"})",
               R"({"projectId":"00000000-0000-4000-8000-000000000001","type":"layoutChanged"})"},
              {E::RemoteConnected{pid},
               R"({"type":"remoteConnected","projectId":"00000000-0000-4000-8000-000000000001"})",
               R"({"projectId":"00000000-0000-4000-8000-000000000001","type":"remoteConnected"})"},
              {E::GitStateChanged{pid},
               R"({"type":"gitStateChanged","projectId":"00000000-0000-4000-8000-000000000001"})",
               R"({"projectId":"00000000-0000-4000-8000-000000000001","type":"gitStateChanged"})"},
              {E::OrchestratorRequestProcessed{"agent-7",
                                               "agent.run", true, domain::RequestSource::File},
               R"({"type":"orchestratorRequestProcessed","requesterId":"agent-7","action":"agent.run","ok":true,"source":"file"})",
               R"({"action":"agent.run","ok":true,"requesterId":"agent-7","source":"file","type":"orchestratorRequestProcessed"})"},
              {E::OrchestratorRequestProcessed{"", "x", false, domain::RequestSource::Mcp},
               R"({"type":"orchestratorRequestProcessed","requesterId":"","action":"x","ok":false,"source":"mcp"})",
               R"({"action":"x","ok":false,"requesterId":"","source":"mcp","type":"orchestratorRequestProcessed"})"},
              {E::MemorySaved{slug("notes")}, R"({"type":"memorySaved","slug":"notes"})",
               R"({"slug":"notes","type":"memorySaved"})"},
              {E::MemoryDeleted{slug("notes")}, R"({"type":"memoryDeleted","slug":"notes"})",
               R"({"slug":"notes","type":"memoryDeleted"})"},
              {E::MemoryIndexRebuilt{pid},
               R"({"type":"memoryIndexRebuilt","projectId":"00000000-0000-4000-8000-000000000001"})",
               R"({"projectId":"00000000-0000-4000-8000-000000000001","type":"memoryIndexRebuilt"})"},
              {E::IssueCreated{iid, domain::IssueRef(1)},
               R"({"type":"issueCreated","issueId":"00000000-0000-4000-8000-000000000005","issueRef":"#1"})",
               R"({"issueId":"00000000-0000-4000-8000-000000000005","issueRef":"#1","type":"issueCreated"})"},
              {E::IssueUpdated{domain::IssueRef(1), 2},
               R"({"type":"issueUpdated","issueRef":"#1","version":2})",
               R"({"issueRef":"#1","type":"issueUpdated","version":2})"},
              {E::IssueDeleted{pid, domain::IssueRef(3), std::nullopt},
               R"({"type":"issueDeleted","projectId":"00000000-0000-4000-8000-000000000001","issueRef":"#3","freedSprint":null})",
               R"({"freedSprint":null,"issueRef":"#3","projectId":"00000000-0000-4000-8000-000000000001","type":"issueDeleted"})"},
              {E::IssueDeleted{pid, domain::IssueRef(3), spid},
               R"({"type":"issueDeleted","projectId":"00000000-0000-4000-8000-000000000001","issueRef":"#3","freedSprint":"00000000-0000-4000-8000-000000000006"})",
               R"({"freedSprint":"00000000-0000-4000-8000-000000000006","issueRef":"#3","projectId":"00000000-0000-4000-8000-000000000001","type":"issueDeleted"})"},
              {E::IssueStatusChanged{domain::IssueRef(4), domain::IssueStatus::Open, 3},
               R"({"type":"issueStatusChanged","issueRef":"#4","status":"open","version":3})",
               R"({"issueRef":"#4","status":"open","type":"issueStatusChanged","version":3})"},
              {E::IssueStatusChanged{domain::IssueRef(4), domain::IssueStatus::InProgress, 3},
               R"({"type":"issueStatusChanged","issueRef":"#4","status":"inProgress","version":3})",
               R"({"issueRef":"#4","status":"inProgress","type":"issueStatusChanged","version":3})"},
              {E::IssueStatusChanged{domain::IssueRef(4), domain::IssueStatus::Qa, 3},
               R"({"type":"issueStatusChanged","issueRef":"#4","status":"QA","version":3})",
               R"({"issueRef":"#4","status":"QA","type":"issueStatusChanged","version":3})"},
              {E::IssueStatusChanged{domain::IssueRef(4), domain::IssueStatus::Closed, 3},
               R"({"type":"issueStatusChanged","issueRef":"#4","status":"closed","version":3})",
               R"({"issueRef":"#4","status":"closed","type":"issueStatusChanged","version":3})"},
              {E::IssuePriorityChanged{domain::IssueRef(4), domain::IssuePriority::Low, 3},
               R"({"type":"issuePriorityChanged","issueRef":"#4","priority":"low","version":3})",
               R"({"issueRef":"#4","priority":"low","type":"issuePriorityChanged","version":3})"},
              {E::IssuePriorityChanged{domain::IssueRef(4), domain::IssuePriority::Medium, 3},
               R"({"type":"issuePriorityChanged","issueRef":"#4","priority":"medium","version":3})",
               R"({"issueRef":"#4","priority":"medium","type":"issuePriorityChanged","version":3})"},
              {E::IssuePriorityChanged{domain::IssueRef(4), domain::IssuePriority::High, 3},
               R"({"type":"issuePriorityChanged","issueRef":"#4","priority":"high","version":3})",
               R"({"issueRef":"#4","priority":"high","type":"issuePriorityChanged","version":3})"},
              {E::IssuePriorityChanged{domain::IssueRef(4), domain::IssuePriority::Critical, 3},
               R"({"type":"issuePriorityChanged","issueRef":"#4","priority":"critical","version":3})",
               R"({"issueRef":"#4","priority":"critical","type":"issuePriorityChanged","version":3})"},
              {E::IssueCarnetUpdated{domain::IssueRef(4), 7},
               R"({"type":"issueCarnetUpdated","issueRef":"#4","version":7})",
               R"({"issueRef":"#4","type":"issueCarnetUpdated","version":7})"},
              {E::IssueLinked{domain::IssueRef(4), domain::IssueRef(9),
                              domain::
                                  IssueLinkKind::RelatesTo,
                              8},
               R"({"type":"issueLinked","issueRef":"#4","target":"#9","kind":"relatesTo","version":8})",
               R"({"issueRef":"#4","kind":"relatesTo","target":"#9","type":"issueLinked","version":8})"},
              {E::IssueLinked{domain::IssueRef(4), domain::IssueRef(9),
                              domain::
                                  IssueLinkKind::Blocks,
                              8},
               R"({"type":"issueLinked","issueRef":"#4","target":"#9","kind":"blocks","version":8})",
               R"({"issueRef":"#4","kind":"blocks","target":"#9","type":"issueLinked","version":8})"},
              {E::IssueLinked{domain::IssueRef(4), domain::IssueRef(9),
                              domain::
                                  IssueLinkKind::BlockedBy,
                              8},
               R"({"type":"issueLinked","issueRef":"#4","target":"#9","kind":"blockedBy","version":8})",
               R"({"issueRef":"#4","kind":"blockedBy","target":"#9","type":"issueLinked","version":8})"},
              {E::IssueLinked{domain::IssueRef(4), domain::IssueRef(9),
                              domain::
                                  IssueLinkKind::Duplicates,
                              8},
               R"({"type":"issueLinked","issueRef":"#4","target":"#9","kind":"duplicates","version":8})",
               R"({"issueRef":"#4","kind":"duplicates","target":"#9","type":"issueLinked","version":8})"},
              {E::IssueLinked{domain::IssueRef(4), domain::IssueRef(9),
                              domain::
                                  IssueLinkKind::DependsOn,
                              8},
               R"({"type":"issueLinked","issueRef":"#4","target":"#9","kind":"dependsOn","version":8})",
               R"({"issueRef":"#4","kind":"dependsOn","target":"#9","type":"issueLinked","version":8})"},
              {E::IssueUnlinked{domain::IssueRef(4), domain::IssueRef(9),
                                domain::
                                    IssueLinkKind::Blocks,
                                9},
               R"({"type":"issueUnlinked","issueRef":"#4","target":"#9","kind":"blocks","version":9})",
               R"({"issueRef":"#4","kind":"blocks","target":"#9","type":"issueUnlinked","version":9})"},
              {E::IssueAgentAssigned{domain::IssueRef(4), aid, 10},
               R"({"type":"issueAgentAssigned","issueRef":"#4","agentId":"00000000-0000-4000-8000-000000000002","version":10})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","issueRef":"#4","type":"issueAgentAssigned","version":10})"},
              {E::IssueAgentUnassigned{domain::IssueRef(4), aid, 11},
               R"({"type":"issueAgentUnassigned","issueRef":"#4","agentId":"00000000-0000-4000-8000-000000000002","version":11})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","issueRef":"#4","type":"issueAgentUnassigned","version":11})"},
              {E::SprintCreated{spid, 4294967295u},
               R"({"type":"sprintCreated","sprintId":"00000000-0000-4000-8000-000000000006","order":4294967295})",
               R"({"order":4294967295,"sprintId":"00000000-0000-4000-8000-000000000006","type":"sprintCreated"})"},
              {E::SprintRenamed{spid, "Sprint \u00e9", 2},
               R"({"type":"sprintRenamed","sprintId":"00000000-0000-4000-8000-000000000006","name":"Sprint é","version":2})",
               R"({"name":"Sprint é","sprintId":"00000000-0000-4000-8000-000000000006","type":"sprintRenamed","version":2})"},
              {E::SprintReordered{spid, 1, 3},
               R"({"type":"sprintReordered","sprintId":"00000000-0000-4000-8000-000000000006","order":1,"version":3})",
               R"({"order":1,"sprintId":"00000000-0000-4000-8000-000000000006","type":"sprintReordered","version":3})"},
              {E::SprintDeleted{spid},
               R"({"type":"sprintDeleted","sprintId":"00000000-0000-4000-8000-000000000006"})",
               R"({"sprintId":"00000000-0000-4000-8000-000000000006","type":"sprintDeleted"})"},
              {E::IssueSprintChanged{domain::IssueRef(4), std::nullopt, spid, 5},
               R"({"type":"issueSprintChanged","issueRef":"#4","from":null,"to":"00000000-0000-4000-8000-000000000006","version":5})",
               R"({"from":null,"issueRef":"#4","to":"00000000-0000-4000-8000-000000000006","type":"issueSprintChanged","version":5})"},
              {E::IssueSprintChanged{domain::IssueRef(4), spid, std::nullopt, 6},
               R"({"type":"issueSprintChanged","issueRef":"#4","from":"00000000-0000-4000-8000-000000000006","to":null,"version":6})",
               R"({"from":"00000000-0000-4000-8000-000000000006","issueRef":"#4","to":null,"type":"issueSprintChanged","version":6})"},
              {E::EmbedderSuggested{pid, true, {"a.onnx", "b.onnx"}, false, true},
               R"({"type":"embedderSuggested","projectId":"00000000-0000-4000-8000-000000000001","ollamaDetected":true,"onnxCached":["a.onnx","b.onnx"],"vectorHttpEnabled":false,"vectorOnnxEnabled":true})", R"({"ollamaDetected":true,"onnxCached":["a.onnx","b.onnx"],"projectId":"00000000-0000-4000-8000-000000000001","type":"embedderSuggested","vectorHttpEnabled":false,"vectorOnnxEnabled":true})"},
              {E::EmbedderSuggested{pid, false, {}, false, false},
               R"({"type":"embedderSuggested","projectId":"00000000-0000-4000-8000-000000000001","ollamaDetected":false,"onnxCached":[],"vectorHttpEnabled":false,"vectorOnnxEnabled":false})",
               R"({"ollamaDetected":false,"onnxCached":[],"projectId":"00000000-0000-4000-8000-000000000001","type":"embedderSuggested","vectorHttpEnabled":false,"vectorOnnxEnabled":false})"},
              {E::DelegationReady{aid, tkid, "do it", std::nullopt, std::nullopt},
               R"({"type":"delegationReady","agentId":"00000000-0000-4000-8000-000000000002","ticket":"00000000-0000-4000-8000-00000000000c","text":"do it"})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","text":"do it","ticket":"00000000-0000-4000-8000-00000000000c","type":"delegationReady"})"},
              {E::DelegationReady{aid, tkid, "do it", "", 250},
               R"({"type":"delegationReady","agentId":"00000000-0000-4000-8000-000000000002","ticket":"00000000-0000-4000-8000-00000000000c","text":"do it","submitSequence":"","submitDelayMs":250})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","submitDelayMs":250,"submitSequence":"","text":"do it","ticket":"00000000-0000-4000-8000-00000000000c","type":"delegationReady"})"},
              {E::AgentRateLimited{aid, std::nullopt},
               R"({"type":"agentRateLimited","agentId":"00000000-0000-4000-8000-000000000002"})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","type":"agentRateLimited"})"},
              {E::AgentRateLimited{aid, -5},
               R"({"type":"agentRateLimited","agentId":"00000000-0000-4000-8000-000000000002","resetsAtMs":-5})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","resetsAtMs":-5,"type":"agentRateLimited"})"},
              {E::AgentResumeScheduled{aid, -9223372036854775807ll - 1},
               R"({"type":"agentResumeScheduled","agentId":"00000000-0000-4000-8000-000000000002","fireAtMs":-9223372036854775808})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","fireAtMs":-9223372036854775808,"type":"agentResumeScheduled"})"},
              {E::AgentResumeCancelled{aid},
               R"({"type":"agentResumeCancelled","agentId":"00000000-0000-4000-8000-000000000002"})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","type":"agentResumeCancelled"})"},
              {E::AgentResumed{aid},
               R"({"type":"agentResumed","agentId":"00000000-0000-4000-8000-000000000002"})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","type":"agentResumed"})"},
              {E::AgentRateLimitSuspected{aid, 1700000000000},
               R"({"type":"agentRateLimitSuspected","agentId":"00000000-0000-4000-8000-000000000002","resetsAtMs":1700000000000})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","resetsAtMs":1700000000000,"type":"agentRateLimitSuspected"})"},
              {E::AgentRateLimitSuspected{aid, std::nullopt},
               R"({"type":"agentRateLimitSuspected","agentId":"00000000-0000-4000-8000-000000000002"})",
               R"({"agentId":"00000000-0000-4000-8000-000000000002","type":"agentRateLimitSuspected"})"},
              {E::OrchestratorChanged{pid, std::nullopt},
               R"({"type":"orchestratorChanged","projectId":"00000000-0000-4000-8000-000000000001"})",
               R"({"projectId":"00000000-0000-4000-8000-000000000001","type":"orchestratorChanged"})"},
              {E::OrchestratorChanged{pid, aid},
               R"({"type":"orchestratorChanged","projectId":"00000000-0000-4000-8000-000000000001","orchestrator":"00000000-0000-4000-8000-000000000002"})",
               R"({"orchestrator":"00000000-0000-4000-8000-000000000002","projectId":"00000000-0000-4000-8000-000000000001","type":"orchestratorChanged"})"},
              {E::PtyOutput{sid, {}},
               R"({"type":"ptyOutput","sessionId":"00000000-0000-4000-8000-000000000003","bytes":[]})",
               R"({"bytes":[],"sessionId":"00000000-0000-4000-8000-000000000003","type":"ptyOutput"})"},
              {E::PtyOutput{sid, {0, 27, 255}},
               R"({"type":"ptyOutput","sessionId":"00000000-0000-4000-8000-000000000003","bytes":[0,27,255]})",
               R"({"bytes":[0,27,255],"sessionId":"00000000-0000-4000-8000-000000000003","type":"ptyOutput"})"},
          };
  std::set<std::size_t> variants;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desktop);
    variants.insert(c.event.value.index());
    const auto dto = DomainEventDto::from(c.event);
    EXPECT_EQ(dto.to_json(), c.desktop);
    EXPECT_EQ(json::write_compact(dto.to_value()), c.remote);
    EXPECT_EQ(dto.type(), json::parse(c.desktop)->find("type")->as_string());
  }
  EXPECT_EQ(variants.size(), std::variant_size_v<DomainEvent::Variant>);
}

TEST(DomainEventDto, WindowEventRecords) {
  const DomainEvent::ModelServerStatusChanged changed{mid, S_::Downloading{100, 300, third, "hf"}};
  const auto status = ModelServerStatusChangedDto::from(changed);
  EXPECT_EQ(
      status.to_json(),
      R"({"serverId":"00000000-0000-4000-8000-00000000000b","status":{"state":"downloading","downloadedBytes":100,"totalBytes":300,"percent":33.333336,"source":"hf"}})");
  EXPECT_EQ(
      json::write_compact(status.to_value()),
      R"({"serverId":"00000000-0000-4000-8000-00000000000b","status":{"downloadedBytes":100,"percent":33.333335876464844,"source":"hf","state":"downloading","totalBytes":300}})");
  EXPECT_EQ(status.status.state(), "downloading");

  const auto ready = ModelServerStatusChangedDto::from({mid, S_::Ready{false}});
  EXPECT_EQ(
      ready.to_json(),
      R"({"serverId":"00000000-0000-4000-8000-00000000000b","status":{"state":"ready","reused":false}})");
  EXPECT_EQ(ModelServerStatusDto::from(S_::Probing{}).to_json(), R"({"state":"probing"})");

  const auto failed = AgentLaunchFailedDto::from({aid, "launch", "NOT_FOUND", "not found: agent"});
  EXPECT_EQ(
      failed.to_json(),
      R"({"agentId":"00000000-0000-4000-8000-000000000002","cause":"launch","code":"NOT_FOUND","message":"not found: agent"})");
  EXPECT_EQ(
      json::write_compact(failed.to_value()),
      R"({"agentId":"00000000-0000-4000-8000-000000000002","cause":"launch","code":"NOT_FOUND","message":"not found: agent"})");
}

TEST(DomainEventDto, SmallValues) {
  EXPECT_EQ(conversation_party_wire(std::nullopt), "user");
  EXPECT_EQ(conversation_party_wire(aid), "00000000-0000-4000-8000-000000000002");
  EXPECT_EQ(wire_text(liveness_dto(domain::AgentLiveness::Stalled)), "stalled");
  EXPECT_EQ(wire_text(orchestration_source_dto(domain::RequestSource::Mcp)), "mcp");
}

}  // namespace
}  // namespace kavo::backend::dto
