// The work item documents: background tasks, the live state, orchestrator
// requests (every action), logged turns and the index rows of tickets and
// sprints.
#include <vector>

#include "domain/work/background_task.hpp"
#include "domain/work/conversation_log.hpp"
#include "domain/work/issue.hpp"
#include "domain/work/live_state.hpp"
#include "domain/work/orchestrator_request.hpp"
#include "domain/work/sprint.hpp"
#include "json/fuzz/engine.hpp"

namespace kavo::domain {
namespace {

void shapes(const fuzz::Input& in) {
  in.check<std::vector<BackgroundTask>>("vector<BackgroundTask>");
  in.check<LiveState>("LiveState");
  in.check<std::vector<OrchestratorRequest>>("vector<OrchestratorRequest>");
  in.check<ConversationTurn>("ConversationTurn");
  in.check<std::vector<IssueIndexEntry>>("vector<IssueIndexEntry>");
  in.check<std::vector<SprintIndexEntry>>("vector<SprintIndexEntry>");
  in.check<std::vector<IssueActor>>("vector<IssueActor>");
}

const char* const kSeeds[] = {
    R"([{"id":"00000000-0000-4000-8000-000000000001","projectId":"00000000-0000-4000-8000-000000000002","ownerAgentId":"00000000-0000-4000-8000-000000000003","kind":{"kind":"headlessRendezvous","requester_agent_id":null,"target_agent_id":"00000000-0000-4000-8000-000000000004","ticket_id":"00000000-0000-4000-8000-000000000005","conversation_id":"00000000-0000-4000-8000-000000000006"},"state":"failed","wakePolicy":"recordOnly","createdAtMs":1,"updatedAtMs":2,"deadlineMs":null,"result":{"outcome":"failure","finished_at_ms":2,"exit_code":-1,"error":"e","stdout_tail":null,"stderr_tail":"t"},"completionDelivered":false},{"kind":{"label":"l","kind":"command"},"id":"00000000-0000-4000-8000-000000000007","projectId":"00000000-0000-4000-8000-000000000002","ownerAgentId":"00000000-0000-4000-8000-000000000003","state":"queued","wakePolicy":"wakeOwner","createdAtMs":1,"updatedAtMs":1,"completionDelivered":false},{"id":"00000000-0000-4000-8000-000000000008","projectId":"00000000-0000-4000-8000-000000000002","ownerAgentId":"00000000-0000-4000-8000-000000000003","kind":{"kind":"sessionResume","agent_id":"00000000-0000-4000-8000-000000000003","schedule_id":null},"state":"expired","wakePolicy":"wakeOwner","createdAtMs":1,"updatedAtMs":9,"deadlineMs":5,"result":{"reason":"late","outcome":"expired","finished_at_ms":9},"completionDelivered":true}])",
    R"({"entries":[{"agentId":"00000000-0000-4000-8000-000000000001","ticket":null,"intent":"i","status":"waiting","progress":"p","lastDelegation":"00000000-0000-4000-8000-000000000002","updatedAtMs":7}]})",
    R"([{"type":"agent.run","targetAgent":"a","visibility":"visible","nodeId":"00000000-0000-4000-8000-000000000001"},{"type":"spawn_agent","name":"a","profile":"p","context":"c"},{"type":"agent.stop","name":"a"},{"type":"stop_agent","name":"a"},{"type":"agent.update_context","name":"a","context":"c"},{"type":"update_agent_context","name":"a","context":"c"},{"type":"agent.message","name":"a","task":"t","requestedBy":"00000000-0000-4000-8000-000000000002"},{"type":"agent.reply","requestedBy":"00000000000040008000000000000002","ticket":"{00000000-0000-4000-8000-000000000003}","result":"r"},{"type":"agent.list"},{"type":"list_agents"},{"type":"skill.create","name":"s","context":"c","scope":"global"},{"type":"create_skill","name":"s","context":"c"},{"type":"context.read","targetAgent":"a"},{"type":"context.propose","content":"c"},{"type":"memory.read","slug":"s"},{"type":"skill.read","name":"s"},{"type":"memory.write","slug":"s","content":"c"},{"type":"workstate.read"},{"action":"workstate.set","requestedBy":"00000000-0000-4000-8000-000000000002","status":"Working","intent":"","lastDelegation":"urn:uuid:00000000-0000-4000-8000-000000000004"},{"type":"background.run","requestedBy":"00000000-0000-4000-8000-000000000002","label":"l","command":"make","args":["-j",""],"cwd":" ","deadlineMs":18446744073709551615,"attachToCell":"00000000-0000-4000-8000-000000000005"}])",
    R"({"id":"00000000-0000-4000-8000-000000000001","conversation":"00000000-0000-4000-8000-000000000002","atMs":5,"source":{"agentId":"00000000-0000-4000-8000-000000000003","kind":"agent"},"role":"toolActivity","text":"ls\n"})",
    R"([{"issueRef":"#12","path":"12","title":"T","status":"inProgress","priority":"critical","sprint":null,"assignedAgentIds":["00000000-0000-4000-8000-000000000001"],"updatedAt":3}])",
    R"([{"id":"00000000-0000-4000-8000-000000000001","path":"00000000-0000-4000-8000-000000000001","order":2,"name":"","status":"active","updatedAt":1,"version":1}])",
    R"([{"kind":"user"},{"agent_id":"00000000-0000-4000-8000-000000000001","kind":"agent"},{"kind":"system","x":1}])",
};

const fuzz::Registration kShapes(shapes, kSeeds);

}  // namespace
}  // namespace kavo::domain
