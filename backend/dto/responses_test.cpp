// Every response record through both doors: the desktop's compact text in
// field order and the remote door's text with sorted keys, compared whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/dto/admin.hpp"
#include "backend/dto/agents.hpp"
#include "backend/dto/chat.hpp"
#include "backend/dto/model_server.hpp"
#include "backend/dto/work_state.hpp"
#include "backend/dto/workspace.hpp"
#include "backend/testing/dto_rows.hpp"

namespace kavo::backend::dto {
namespace {

namespace d = domain;
using testing::check_responses;
using testing::response;

constexpr std::string_view kIdA = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kIdB = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view kC = "33333333-3333-4333-8333-333333333333";

template <class Id>
Id id_from(std::string_view text) {
  return Id::from_uuid(*Uuid::parse(text));
}

// "…" with the ids put in place of A, B and C.
std::string ids(std::string text) {
  for (auto [from, to] : {std::pair{"<A>", kIdA}, std::pair{"<B>", kIdB}, std::pair{"<C>", kC}}) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from))
      text.replace(at, 3, to);
  }
  return text;
}

TEST(ResponseDtoTest, ChatChunksAndReattachment) {
  check_responses({
      response("text delta escapes quote and line break, keeps accents raw",
               ReplyChunk(ReplyTextDelta{"say \"\u00e9\"\n"}),
               "{\"kind\":\"textDelta\",\"text\":\"say \\\"\u00e9\\\"\\n\"}",
               "{\"kind\":\"textDelta\",\"text\":\"say \\\"\u00e9\\\"\\n\"}"),
      response("tool activity", ReplyChunk(ReplyToolActivity{"grep"}),
               R"({"kind":"toolActivity","label":"grep"})",
               R"({"kind":"toolActivity","label":"grep"})"),
      response("final answer", ReplyChunk(ReplyFinal{"done"}),
               R"({"kind":"final","content":"done"})", R"({"content":"done","kind":"final"})"),
      response("error", ReplyChunk(ReplyError{"R\u00e9ponse vide du mod\u00e8le."}),
               "{\"kind\":\"error\",\"message\":\"R\u00e9ponse vide du mod\u00e8le.\"}",
               "{\"kind\":\"error\",\"message\":\"R\u00e9ponse vide du mod\u00e8le.\"}"),
      response("reattachment without chunks", ReattachChatDto{id_from<d::SessionId>(kIdA), {}},
               ids(R"({"sessionId":"<A>","scrollback":[]})"),
               ids(R"({"scrollback":[],"sessionId":"<A>"})")),
      response(
          "reattachment keeps chunks oldest first",
          ReattachChatDto{id_from<d::SessionId>(kIdA), {ReplyTextDelta{"a"}, ReplyFinal{"ab"}}},
          ids(R"({"sessionId":"<A>","scrollback":[{"kind":"textDelta","text":"a"},{"kind":"final","content":"ab"}]})"),
          ids(R"({"scrollback":[{"kind":"textDelta","text":"a"},{"content":"ab","kind":"final"}],"sessionId":"<A>"})")),
  });
}

TEST(ResponseDtoTest, ReplaySizeIsTheBytesOfTheOneText) {
  EXPECT_EQ(replay_size(ReplyTextDelta{"\u00e9t\u00e9"}), 5u);
  EXPECT_EQ(replay_size(ReplyToolActivity{"abc"}), 3u);
  EXPECT_EQ(replay_size(ReplyFinal{""}), 0u);
  EXPECT_EQ(replay_size(ReplyError{"x"}), 1u);
}

TEST(ResponseDtoTest, AgentsConversationsAndTerminals) {
  d::Agent agent;
  agent.id = id_from<d::AgentId>(kIdA);
  agent.name = "dev";
  agent.context_path = "agents/dev.md";
  agent.profile_id = id_from<d::ProfileId>(kIdB);
  const std::string agent_text = json::write_compact(agent);
  const std::string agent_sorted = *remote_json(agent);

  TerminalSessionDto plain{id_from<d::SessionId>(kIdA), "/p",         24,           80,
                           std::nullopt,         std::nullopt, CellKind::Pty};
  TerminalSessionDto full{
      id_from<d::SessionId>(kIdA), "/p", 65535, 1, "conv", "eng", CellKind::Chat};

  check_responses({
      response("plain terminal has no optional keys", plain,
               ids(R"({"sessionId":"<A>","cwd":"/p","rows":24,"cols":80,"cellKind":"pty"})"),
               ids(R"({"cellKind":"pty","cols":80,"cwd":"/p","rows":24,"sessionId":"<A>"})")),
      response(
          "terminal with conversation and engine session", full,
          ids(R"({"sessionId":"<A>","cwd":"/p","rows":65535,"cols":1,"assignedConversationId":"conv","engineSessionId":"eng","cellKind":"chat"})"),
          ids(R"({"assignedConversationId":"conv","cellKind":"chat","cols":1,"cwd":"/p","engineSessionId":"eng","rows":65535,"sessionId":"<A>"})")),
      response("scrollback bytes are numbers",
               ReattachResultDto{id_from<d::SessionId>(kIdA), {27, 91, 0, 255}},
               ids(R"({"sessionId":"<A>","scrollback":[27,91,0,255]})"),
               ids(R"({"scrollback":[27,91,0,255],"sessionId":"<A>"})")),
      response("empty scrollback", ReattachResultDto{id_from<d::SessionId>(kIdA), {}},
               ids(R"({"sessionId":"<A>","scrollback":[]})"),
               ids(R"({"scrollback":[],"sessionId":"<A>"})")),
      response("scrollback with the sizes it was written at",
               ReattachResultDto{id_from<d::SessionId>(kIdA), {97, 98}, {{0, 24, 80}, {1, 30, 40}}},
               ids(R"({"sessionId":"<A>","scrollback":[97,98],"sizes":[{"offset":0,"rows":24,"cols":80},{"offset":1,"rows":30,"cols":40}]})"),
               ids(R"({"scrollback":[97,98],"sessionId":"<A>","sizes":[{"cols":80,"offset":0,"rows":24},{"cols":40,"offset":1,"rows":30}]})")),
      response(
          "attach",
          AttachLiveAgentResponseDto{id_from<d::AgentId>(kIdA), id_from<d::NodeId>(kIdB),
                                     id_from<d::SessionId>(kC), LiveWorkSessionKindDto::Structured},
          ids(R"({"agentId":"<A>","nodeId":"<B>","sessionId":"<C>","kind":"structured"})"),
          ids(R"({"agentId":"<A>","kind":"structured","nodeId":"<B>","sessionId":"<C>"})")),
      response("stop",
               StopLiveAgentResponseDto{id_from<d::AgentId>(kIdA), id_from<d::SessionId>(kC),
                                        LiveWorkSessionKindDto::Pty},
               ids(R"({"agentId":"<A>","sessionId":"<C>","kind":"pty"})"),
               ids(R"({"agentId":"<A>","kind":"pty","sessionId":"<C>"})")),
      response("live agents: a bare list",
               LiveAgentListDto{{id_from<d::AgentId>(kIdA), id_from<d::NodeId>(kIdB),
                                 id_from<d::SessionId>(kC), LiveWorkSessionKindDto::Pty}},
               ids(R"([{"agentId":"<A>","nodeId":"<B>","sessionId":"<C>","kind":"pty"}])"),
               ids(R"([{"agentId":"<A>","kind":"pty","nodeId":"<B>","sessionId":"<C>"}])")),
      response("no live agents", LiveAgentListDto{}, "[]", "[]"),
      response(
          "resumable agents: an object, conversation left out when absent",
          ResumableAgentListDto{
              {{id_from<d::AgentId>(kIdA), "dev", id_from<d::NodeId>(kIdB), std::nullopt, true,
                false},
               {id_from<d::AgentId>(kIdA), "dev", id_from<d::NodeId>(kIdB), "c1", false, true}}},
          ids(R"({"resumable":[{"agentId":"<A>","name":"dev","nodeId":"<B>","wasRunning":true,"resumeSupported":false},)"
              R"({"agentId":"<A>","name":"dev","nodeId":"<B>","conversationId":"c1","wasRunning":false,"resumeSupported":true}]})"),
          ids(R"({"resumable":[{"agentId":"<A>","name":"dev","nodeId":"<B>","resumeSupported":false,"wasRunning":true},)"
              R"({"agentId":"<A>","conversationId":"c1","name":"dev","nodeId":"<B>","resumeSupported":true,"wasRunning":false}]})")),
      response("no resumable agents", ResumableAgentListDto{}, R"({"resumable":[]})",
               R"({"resumable":[]})"),
      response("agent list in the agent's own form", AgentListDto{agent}, "[" + agent_text + "]",
               "[" + agent_sorted + "]"),
      response("no agents", AgentListDto{}, "[]", "[]"),
      response("profile change without a relaunch", ChangeAgentProfileDto{agent, std::nullopt},
               R"({"agent":)" + agent_text + "}", R"({"agent":)" + agent_sorted + "}"),
      response(
          "profile change with a relaunch", ChangeAgentProfileDto{agent, plain},
          R"({"agent":)" + agent_text +
              ids(R"(,"relaunchedSession":{"sessionId":"<A>","cwd":"/p","rows":24,"cols":80,"cellKind":"pty"}})"),
          R"({"agent":)" + agent_sorted +
              ids(R"(,"relaunchedSession":{"cellKind":"pty","cols":80,"cwd":"/p","rows":24,"sessionId":"<A>"}})")),
      response("drift", AgentDriftListDto{{id_from<d::AgentId>(kIdA), 1, 18446744073709551615u}},
               ids(R"([{"agentId":"<A>","from":1,"to":18446744073709551615}])"),
               ids(R"([{"agentId":"<A>","from":1,"to":18446744073709551615}])")),
      response("sync not done: version null", SyncResultDto{false, std::nullopt},
               R"({"synced":false,"version":null})", R"({"synced":false,"version":null})"),
      response("sync done", SyncResultDto{true, 3}, R"({"synced":true,"version":3})",
               R"({"synced":true,"version":3})"),
      response("agent context", ReadAgentContextResponseDto{"# dev\n"}, R"({"content":"# dev\n"})",
               R"({"content":"# dev\n"})"),
      response("page: textLen counts characters, no next anchor is null",
               TurnPageDto{{{id_from<d::TurnId>(kIdA), 5, d::TurnRole::ToolActivity,
                             d::HumanInput{}, "\u00e9\u00e9\u00e9", 3},
                            {id_from<d::TurnId>(kIdB), 6, d::TurnRole::Response,
                             d::AgentInput{id_from<d::AgentId>(kC)}, "ok", 2}},
                           false,
                           std::nullopt},
               ids("{\"turns\":[{\"id\":\"<A>\",\"atMs\":5,\"role\":\"toolActivity\",\"source\":{"
                   "\"kind\":\"human\"},"
                   "\"text\":\"\u00e9\u00e9\u00e9\",\"textLen\":3},"
                   "{\"id\":\"<B>\",\"atMs\":6,\"role\":\"response\",\"source\":{\"kind\":"
                   "\"agent\",\"agentId\":\"<C>\"},"
                   "\"text\":\"ok\",\"textLen\":2}],\"hasMore\":false,\"nextAnchor\":null}"),
               ids("{\"hasMore\":false,\"nextAnchor\":null,\"turns\":[{\"atMs\":5,\"id\":\"<A>\","
                   "\"role\":\"toolActivity\","
                   "\"source\":{\"kind\":\"human\"},\"text\":\"\u00e9\u00e9\u00e9\",\"textLen\":3},"
                   "{\"atMs\":6,\"id\":\"<B>\",\"role\":\"response\",\"source\":{\"agentId\":\"<C>"
                   "\",\"kind\":\"agent\"},"
                   "\"text\":\"ok\",\"textLen\":2}]}")),
      response("page with a next anchor", TurnPageDto{{}, true, id_from<d::TurnId>(kIdA)},
               ids(R"({"turns":[],"hasMore":true,"nextAnchor":"<A>"})"),
               ids(R"({"hasMore":true,"nextAnchor":"<A>","turns":[]})")),
      response("conversation details: nothing found is an empty object", ConversationDetailsDto{},
               "{}", "{}"),
      response("conversation details", ConversationDetailsDto{"topic", 1200},
               R"({"lastTopic":"topic","tokenCount":1200})",
               R"({"lastTopic":"topic","tokenCount":1200})"),
  });
}

TEST(ResponseDtoTest, WorkStateAndBackgroundTasks) {
  AgentWorkStateDto idle{id_from<d::AgentId>(kIdA),
                         "dev",
                         id_from<d::ProfileId>(kIdB),
                         std::nullopt,
                         d::AgentIdle{},
                         {},
                         {}};
  AgentWorkStateDto busy{
      id_from<d::AgentId>(kIdA),
      "dev",
      id_from<d::ProfileId>(kIdB),
      LiveWorkSessionDto{id_from<d::NodeId>(kIdB), id_from<d::SessionId>(kC),
                         LiveWorkSessionKindDto::Pty},
      d::AgentBusy{id_from<d::TicketId>(kC), 7},
      {{id_from<d::TicketId>(kC), "conv", 0, TicketWorkStatusDto::InProgress, d::HumanInput{},
        "you", "task", 4}},
      {{id_from<d::TaskId>(kIdA), "command", "failed", -1, "boom", std::nullopt, "err", 1, 2},
       {id_from<d::TaskId>(kIdB), "maintenance", "running", std::nullopt, std::nullopt,
        std::nullopt, std::nullopt, 3, 4}}};
  ConversationWorkSummaryDto no_summary{
      "conv", ConversationPreviewStatusDto::Missing, std::nullopt, std::nullopt, 0, std::nullopt,
      {}};
  ConversationWorkSummaryDto summary{
      "conv",
      ConversationPreviewStatusDto::Partial,
      "goal",
      "sum",
      3,
      "t9",
      {{d::TurnRole::Prompt, d::AgentInput{id_from<d::AgentId>(kIdA)}, 8, "hi", 2}}};

  check_responses({
      response("empty project", ProjectWorkStateDto{}, R"({"agents":[],"conversations":[]})",
               R"({"agents":[],"conversations":[]})"),
      response(
          "idle agent: live null, busy tagged idle", ProjectWorkStateDto{{idle}, {}},
          ids(R"({"agents":[{"agentId":"<A>","name":"dev","profileId":"<B>","live":null,"busy":{"state":"idle"},"tickets":[],"backgroundTasks":[]}],"conversations":[]})"),
          ids(R"({"agents":[{"agentId":"<A>","backgroundTasks":[],"busy":{"state":"idle"},"live":null,"name":"dev","profileId":"<B>","tickets":[]}],"conversations":[]})")),
      response(
          "busy agent with a ticket, a failed and a running task", ProjectWorkStateDto{{busy}, {}},
          ids(R"({"agents":[{"agentId":"<A>","name":"dev","profileId":"<B>","live":{"nodeId":"<B>","sessionId":"<C>","kind":"pty"},)"
              R"("busy":{"state":"busy","ticket":"<C>","sinceMs":7},)"
              R"("tickets":[{"ticketId":"<C>","conversationId":"conv","position":0,"status":"inProgress","source":{"kind":"human"},"requesterLabel":"you","taskPreview":"task","taskLen":4}],)"
              R"("backgroundTasks":[{"taskId":"<A>","kind":"command","state":"failed","exitCode":-1,"summary":"boom","stderrTail":"err","createdAtMs":1,"updatedAtMs":2},)"
              R"({"taskId":"<B>","kind":"maintenance","state":"running","createdAtMs":3,"updatedAtMs":4}]}],"conversations":[]})"),
          ids(R"({"agents":[{"agentId":"<A>","backgroundTasks":[{"createdAtMs":1,"exitCode":-1,"kind":"command","state":"failed","stderrTail":"err","summary":"boom","taskId":"<A>","updatedAtMs":2},)"
              R"({"createdAtMs":3,"kind":"maintenance","state":"running","taskId":"<B>","updatedAtMs":4}],)"
              R"("busy":{"sinceMs":7,"state":"busy","ticket":"<C>"},"live":{"kind":"pty","nodeId":"<B>","sessionId":"<C>"},"name":"dev","profileId":"<B>",)"
              R"("tickets":[{"conversationId":"conv","position":0,"requesterLabel":"you","source":{"kind":"human"},"status":"inProgress","taskLen":4,"taskPreview":"task","ticketId":"<C>"}]}],"conversations":[]})")),
      response(
          "conversation without a summary", ProjectWorkStateDto{{}, {no_summary}},
          R"({"agents":[],"conversations":[{"conversationId":"conv","status":"missing","objectivePreview":null,"summaryPreview":null,"summaryLen":0,"upTo":null,"recentTurns":[]}]})",
          R"({"agents":[],"conversations":[{"conversationId":"conv","objectivePreview":null,"recentTurns":[],"status":"missing","summaryLen":0,"summaryPreview":null,"upTo":null}]})"),
      response(
          "conversation with a summary and a recent turn", ProjectWorkStateDto{{}, {summary}},
          ids(R"({"agents":[],"conversations":[{"conversationId":"conv","status":"partial","objectivePreview":"goal","summaryPreview":"sum","summaryLen":3,"upTo":"t9",)"
              R"("recentTurns":[{"role":"prompt","source":{"kind":"agent","agentId":"<A>"},"atMs":8,"textPreview":"hi","textLen":2}]}]})"),
          ids(R"({"agents":[],"conversations":[{"conversationId":"conv","objectivePreview":"goal",)"
              R"("recentTurns":[{"atMs":8,"role":"prompt","source":{"agentId":"<A>","kind":"agent"},"textLen":2,"textPreview":"hi"}],)"
              R"("status":"partial","summaryLen":3,"summaryPreview":"sum","upTo":"t9"}]})")),
      response(
          "background task, finished",
          BackgroundTaskDto{id_from<d::TaskId>(kIdA), id_from<d::AgentId>(kIdB),
                            id_from<d::ProjectId>(kC), "command", "completed", 0, "ok", "out", "",
                            10, 20},
          ids(R"({"taskId":"<A>","ownerAgentId":"<B>","projectId":"<C>","kind":"command","state":"completed","exitCode":0,"summary":"ok","stdoutTail":"out","stderrTail":"","createdAtMs":10,"updatedAtMs":20})"),
          ids(R"({"createdAtMs":10,"exitCode":0,"kind":"command","ownerAgentId":"<B>","projectId":"<C>","state":"completed","stderrTail":"","stdoutTail":"out","summary":"ok","taskId":"<A>","updatedAtMs":20})")),
      response(
          "background tasks: a bare list, a running one without result keys",
          std::vector<BackgroundTaskDto>{{id_from<d::TaskId>(kIdA), id_from<d::AgentId>(kIdB),
                                          id_from<d::ProjectId>(kC), "headlessRendezvous",
                                          "running", std::nullopt, std::nullopt, std::nullopt,
                                          std::nullopt, 10, 10}},
          ids(R"([{"taskId":"<A>","ownerAgentId":"<B>","projectId":"<C>","kind":"headlessRendezvous","state":"running","createdAtMs":10,"updatedAtMs":10}])"),
          ids(R"([{"createdAtMs":10,"kind":"headlessRendezvous","ownerAgentId":"<B>","projectId":"<C>","state":"running","taskId":"<A>","updatedAtMs":10}])")),
      response(
          "exit guard with nothing running", AppExitWorkGuardStateDto{},
          R"({"hasWorkInProgress":false,"busyAgentCount":0,"activeBackgroundTaskCount":0,"totalWorkCount":0,"details":[]})",
          R"({"activeBackgroundTaskCount":0,"busyAgentCount":0,"details":[],"hasWorkInProgress":false,"totalWorkCount":0})"),
      response(
          "exit guard details in camelCase, as the exit dialog reads them",
          AppExitWorkGuardStateDto{true,
                                   1,
                                   1,
                                   2,
                                   {BusyAgentDetail{"p", "proj", "a", "dev", std::nullopt},
                                    ActiveBackgroundTaskDetail{"p", "proj", "a", "dev", "t",
                                                               "waiting", "sessionResume"}}},
          R"({"hasWorkInProgress":true,"busyAgentCount":1,"activeBackgroundTaskCount":1,"totalWorkCount":2,"details":[)"
          R"({"kind":"busyAgent","projectId":"p","projectName":"proj","agentId":"a","agentName":"dev","ticketId":null},)"
          R"({"kind":"activeBackgroundTask","projectId":"p","projectName":"proj","agentId":"a","agentName":"dev","taskId":"t","state":"waiting","taskKind":"sessionResume"}]})",
          R"({"activeBackgroundTaskCount":1,"busyAgentCount":1,"details":[)"
          R"({"agentId":"a","agentName":"dev","kind":"busyAgent","projectId":"p","projectName":"proj","ticketId":null},)"
          R"({"agentId":"a","agentName":"dev","kind":"activeBackgroundTask","projectId":"p","projectName":"proj","state":"waiting","taskId":"t","taskKind":"sessionResume"}],)"
          R"("hasWorkInProgress":true,"totalWorkCount":2})"),
  });
}

TEST(ResponseDtoTest, ProjectsLayoutsGitMemoryAndStatus) {
  d::AgentProfile profile;
  profile.name = "claude";
  const std::string profile_text = json::write_compact(profile);
  const std::string profile_sorted = *remote_json(profile);

  check_responses({
      response(
          "project: remote keys sorted",
          ProjectDto{id_from<d::ProjectId>(kIdA), "kavo", "/src", d::RemoteLocal{}, -5},
          ids(R"({"id":"<A>","name":"kavo","root":"/src","remote":{"kind":"local"},"createdAt":-5})"),
          ids(R"({"createdAt":-5,"id":"<A>","name":"kavo","remote":{"kind":"local"},"root":"/src"})")),
      response("no projects", ProjectListDto{}, "[]", "[]"),
      response(
          "layouts",
          ListLayoutsDto{{{id_from<d::LayoutId>(kIdA), "main", application::LayoutKind::Terminal},
                          {id_from<d::LayoutId>(kIdB), "graph", application::LayoutKind::GitGraph}},
                         id_from<d::LayoutId>(kIdB)},
          ids(R"({"layouts":[{"id":"<A>","name":"main","kind":"terminal"},{"id":"<B>","name":"graph","kind":"gitGraph"}],"activeId":"<B>"})"),
          ids(R"({"activeId":"<B>","layouts":[{"id":"<A>","kind":"terminal","name":"main"},{"id":"<B>","kind":"gitGraph","name":"graph"}]})")),
      response("layout tree in its own form, float weights alike through both doors",
               *json::read<LayoutDto>(ids(
                   R"({"root":{"type":"split","node":{"id":"<A>","direction":"row","children":[)"
                   R"({"node":{"type":"leaf","node":{"id":"<B>"}},"weight":0.1},)"
                   R"({"node":{"type":"leaf","node":{"id":"<C>"}},"weight":3.4028235e38}]}}})")),
               ids(R"({"root":{"type":"split","node":{"id":"<A>","direction":"row","children":[)"
                   R"({"node":{"type":"leaf","node":{"id":"<B>"}},"weight":0.1},)"
                   R"({"node":{"type":"leaf","node":{"id":"<C>"}},"weight":3.4028235e+38}]}}})"),
               ids(R"({"root":{"node":{"children":[)"
                   R"({"node":{"node":{"id":"<B>"},"type":"leaf"},"weight":0.1},)"
                   R"({"node":{"node":{"id":"<C>"},"type":"leaf"},"weight":3.4028235e+38}],)"
                   R"("direction":"row","id":"<A>"},"type":"split"}})")),
      response("created layout", CreateLayoutResultDto{id_from<d::LayoutId>(kIdA)},
               ids(R"({"layoutId":"<A>"})"), ids(R"({"layoutId":"<A>"})")),
      response("deleted layout", DeleteLayoutResultDto{id_from<d::LayoutId>(kIdA)},
               ids(R"({"activeId":"<A>"})"), ids(R"({"activeId":"<A>"})")),
      response("active layout", SetActiveLayoutResultDto{id_from<d::LayoutId>(kIdA)},
               ids(R"({"activeId":"<A>"})"), ids(R"({"activeId":"<A>"})")),
      response("moved tab", MoveTabResultDto{id_from<d::WindowId>(kIdA)},
               ids(R"({"newWindowId":"<A>"})"), ids(R"({"newWindowId":"<A>"})")),
      response("commits", GitCommitListDto{{"abc", "first"}},
               R"([{"hash":"abc","summary":"first"}])", R"([{"hash":"abc","summary":"first"}])"),
      response("detached head: current null", GitBranchesDto{{"main"}, std::nullopt},
               R"({"branches":["main"],"current":null})",
               R"({"branches":["main"],"current":null})"),
      response(
          "root commit before 1970", GraphCommitListDto{{"abc", "init", {}, {}, "Ada", -86400}},
          R"([{"hash":"abc","summary":"init","parents":[],"refs":[],"author":"Ada","timestamp":-86400}])",
          R"([{"author":"Ada","hash":"abc","parents":[],"refs":[],"summary":"init","timestamp":-86400}])"),
      response("status", GitStatusListDto{{"a.txt", true}}, R"([{"path":"a.txt","staged":true}])",
               R"([{"path":"a.txt","staged":true}])"),
      response("feedback memory", MemoryDto{"n", "d", d::MemoryType::Feedback, "body"},
               R"({"name":"n","description":"d","type":"feedback","content":"body"})",
               R"({"content":"body","description":"d","name":"n","type":"feedback"})"),
      response("memory index", MemoryIndexDto{{"s", "t", "h", d::MemoryType::Reference}},
               R"([{"slug":"s","title":"t","hook":"h","type":"reference"}])",
               R"([{"hook":"h","slug":"s","title":"t","type":"reference"}])"),
      response("memory links", MemoryLinksDto{"a", "b"}, R"(["a","b"])", R"(["a","b"])"),
      response("profile availability", DetectProfilesResponseDto{{profile, true}},
               "[{\"profile\":" + profile_text + ",\"available\":true}]",
               "[{\"available\":true,\"profile\":" + profile_sorted + "}]"),
      response(
          "codex providers", CodexProviderListDto{{"openai", "OpenAI", {"o4"}, true}},
          R"([{"providerId":"openai","displayName":"OpenAI","models":["o4"],"customSupported":true}])",
          R"([{"customSupported":true,"displayName":"OpenAI","models":["o4"],"providerId":"openai"}])"),
      response("claude providers", ClaudeProviderListDto{{"anthropic", "Anthropic", {}}},
               R"([{"providerId":"anthropic","displayName":"Anthropic","models":[]}])",
               R"([{"displayName":"Anthropic","models":[],"providerId":"anthropic"}])"),
      response("opencode providers", OpenCodeProviderListDto{}, "[]", "[]"),
      response(
          "embedder engines",
          EmbedderEnginesDto{{{"m", "Mini", 384, 90, true}}, false, {"m"}, true, false},
          R"({"recommendedOnnx":[{"id":"m","displayName":"Mini","dimension":384,"approxSizeMb":90,"recommended":true}],"ollamaDetected":false,"onnxCachedModels":["m"],"vectorHttpEnabled":true,"vectorOnnxEnabled":false})",
          R"({"ollamaDetected":false,"onnxCachedModels":["m"],"recommendedOnnx":[{"approxSizeMb":90,"dimension":384,"displayName":"Mini","id":"m","recommended":true}],"vectorHttpEnabled":true,"vectorOnnxEnabled":false})"),
      response(
          "health without a note",
          HealthResponseDto{"0.3.0", true, 1700000000000, std::string(kIdA), std::nullopt},
          ids(R"({"version":"0.3.0","alive":true,"timeMillis":1700000000000,"correlationId":"<A>","note":null})"),
          ids(R"({"alive":true,"correlationId":"<A>","note":null,"timeMillis":1700000000000,"version":"0.3.0"})")),
      response("first run", FirstRunStateDto{true, {profile}},
               "{\"isFirstRun\":true,\"referenceProfiles\":[" + profile_text + "]}",
               "{\"isFirstRun\":true,\"referenceProfiles\":[" + profile_sorted + "]}"),
  });
}

TEST(ResponseDtoTest, PluginsModelServersAndPermissions) {
  PluginAdminDto bare{"p",
                      "P",
                      std::nullopt,
                      "1.0",
                      std::nullopt,
                      std::nullopt,
                      "archive",
                      std::nullopt,
                      d::PluginLifecycleState::PendingUninstall,
                      false,
                      std::nullopt,
                      true,
                      true,
                      PluginTrustLevel::Full,
                      {1, 2, 3, 4},
                      std::nullopt};
  PluginReviewDto review{
      "p", "P", "me", "1.0", "d", "directory", "dir", "sha256:00", PluginTrustLevel::Full, {}, {}};
  const std::string contributes = json::write_compact(d::PluginContributionSet{});

  ModelServerConfigDto lean{std::string(kIdA),
                            ModelServerKindDto::LlamaCpp,
                            "local",
                            "http://127.0.0.1:8080",
                            8080,
                            std::nullopt,
                            "/m.gguf",
                            "qwen",
                            std::nullopt,
                            "127.0.0.1",
                            std::nullopt,
                            std::nullopt,
                            false,
                            {},
                            false,
                            StopPolicyDto::KeepAlive,
                            std::nullopt};
  ModelServerConfigDto full = lean;
  full.model_source = ModelSourceHuggingFaceDto{"org/repo:Q4"};
  full.binary_path = "/bin/llama-server";
  full.gpu_layers = 0;
  full.context_size = 4096;
  full.jinja = true;
  full.args = {"--flash-attn"};
  full.warmup_deadline_secs = 30;

  d::ProjectPermissions no_overrides;
  check_responses({
      response(
          "plugin without optional values shows every key null", PluginAdminListDto{bare},
          R"([{"id":"p","displayName":"P","publisher":null,"version":"1.0","description":null,"iconUrl":null,"sourceKind":"archive","sourceLabel":null,)"
          R"("lifecycleState":"pending-uninstall","enabled":false,"pendingEnableState":null,"pendingUninstall":true,"restartRequired":true,"trustLevel":"full",)"
          R"("contributionSummary":{"topLevelMenus":1,"menuItems":2,"layouts":3,"mcpServers":4},"error":null}])",
          R"([{"contributionSummary":{"layouts":3,"mcpServers":4,"menuItems":2,"topLevelMenus":1},"description":null,"displayName":"P","enabled":false,"error":null,)"
          R"("iconUrl":null,"id":"p","lifecycleState":"pending-uninstall","pendingEnableState":null,"pendingUninstall":true,"publisher":null,"restartRequired":true,)"
          R"("sourceKind":"archive","sourceLabel":null,"trustLevel":"full","version":"1.0"}])"),
      response(
          "review", review,
          R"({"id":"p","displayName":"P","publisher":"me","version":"1.0","description":"d","sourceKind":"directory","sourceLabel":"dir","contentHash":"sha256:00","trustLevel":"full",)"
          R"("contributionSummary":{"topLevelMenus":0,"menuItems":0,"layouts":0,"mcpServers":0},"contributes":)" +
              contributes + "}",
          R"({"contentHash":"sha256:00","contributes":)" +
              *remote_json(d::PluginContributionSet{}) +
              R"(,"contributionSummary":{"layouts":0,"mcpServers":0,"menuItems":0,"topLevelMenus":0},"description":"d","displayName":"P","id":"p","publisher":"me","sourceKind":"directory","sourceLabel":"dir","trustLevel":"full","version":"1.0"})"),
      response("uninstall", PluginUninstallResultDto{"p", PluginRemovalOutcome::NotFound, false},
               R"({"pluginId":"p","removalOutcome":"notFound","restartRequired":false})",
               R"({"pluginId":"p","removalOutcome":"notFound","restartRequired":false})"),
      response(
          "runtime catalogue",
          PluginRuntimeContributionCatalogDto{
              {{"p", "P", std::nullopt, "1", "kavo-plugin://p/b.js", std::nullopt, "h", {}}}},
          R"({"plugins":[{"id":"p","displayName":"P","publisher":null,"version":"1","bundleUrl":"kavo-plugin://p/b.js","iconUrl":null,"contentHash":"h","contributes":)" +
              contributes + "}]}",
          R"({"plugins":[{"bundleUrl":"kavo-plugin://p/b.js","contentHash":"h","contributes":)" +
              *remote_json(d::PluginContributionSet{}) +
              R"(,"displayName":"P","iconUrl":null,"id":"p","publisher":null,"version":"1"}]})"),
      response(
          "model server without optional values; modelPath never written", lean,
          ids(R"({"id":"<A>","kind":"llamaCpp","name":"local","baseURL":"http://127.0.0.1:8080","port":8080,"servedModelName":"qwen","host":"127.0.0.1","jinja":false,"args":[],"autoStart":false,"stopPolicy":"keepAlive"})"),
          ids(R"({"args":[],"autoStart":false,"baseURL":"http://127.0.0.1:8080","host":"127.0.0.1","id":"<A>","jinja":false,"kind":"llamaCpp","name":"local","port":8080,"servedModelName":"qwen","stopPolicy":"keepAlive"})")),
      response(
          "model server with every value", ModelServerConfigListDto{full},
          ids(R"([{"id":"<A>","kind":"llamaCpp","name":"local","baseURL":"http://127.0.0.1:8080","port":8080,"modelSource":{"type":"huggingFace","repo":"org/repo:Q4"},)"
              R"("servedModelName":"qwen","binaryPath":"/bin/llama-server","host":"127.0.0.1","gpuLayers":0,"contextSize":4096,"jinja":true,"args":["--flash-attn"],"autoStart":false,"stopPolicy":"keepAlive","warmupDeadlineSecs":30}])"),
          ids(R"([{"args":["--flash-attn"],"autoStart":false,"baseURL":"http://127.0.0.1:8080","binaryPath":"/bin/llama-server","contextSize":4096,"gpuLayers":0,"host":"127.0.0.1","id":"<A>","jinja":true,"kind":"llamaCpp",)"
              R"("modelSource":{"repo":"org/repo:Q4","type":"huggingFace"},"name":"local","port":8080,"servedModelName":"qwen","stopPolicy":"keepAlive","warmupDeadlineSecs":30}])")),
      response("preview",
               PreviewModelServerCommandDto{"llama-server", {"-m", "/m"}, "llama-server -m /m"},
               R"({"command":"llama-server","args":["-m","/m"],"display":"llama-server -m /m"})",
               R"({"args":["-m","/m"],"command":"llama-server","display":"llama-server -m /m"})"),
      response(
          "mcp tool permissions without overrides",
          ProjectMcpToolPermissionsDto{1, {{"kavo_list"}, {"kavo_launch"}}, domain::McpToolPolicy{{"kavo_list"}}, {}},
          R"({"version":1,"catalogue":{"readOnlyTools":["kavo_list"],"writeActionTools":["kavo_launch"]},"projectDefault":{"allowedTools":["kavo_list"]},"agents":[]})",
          R"({"agents":[],"catalogue":{"readOnlyTools":["kavo_list"],"writeActionTools":["kavo_launch"]},"projectDefault":{"allowedTools":["kavo_list"]},"version":1})"),
      response("permissions document without overrides has no agents key",
               ProjectPermissionsDto{no_overrides}, json::write_compact(no_overrides),
               *remote_json(no_overrides)),
      response("no resolved permissions is null", EffectivePermissionsDto{}, "null", "null"),
  });
  EXPECT_EQ(json::write_compact(no_overrides).find("agents"), std::string::npos);
}

}  // namespace
}  // namespace kavo::backend::dto
