// Every request reader, then what the commands do with a record read: the
// id-bearing conversions and the model server configuration's rules.
#include "backend/dto/agent_requests.hpp"
#include "backend/dto/model_server.hpp"
#include "backend/dto/permission_requests.hpp"
#include "backend/dto/profile_requests.hpp"
#include "backend/dto/workspace_requests.hpp"
#include "json/fuzz/engine.hpp"

namespace kavo::backend::dto {
namespace {

// Read from the tree a door hands over; the record must then convert or
// refuse with INVALID, never anything else.
template <class T, class Fn>
void convert(const fuzz::Input& in, std::string_view shape, Fn fn) {
  auto tree = json::parse(in.text());
  if (!tree) return;
  tree->sort_keys();
  auto record = json::read_tree<T>(*tree);
  if (!record) return;
  const std::optional<ErrorDto> refused = fn(*record);
  if (refused && refused->code != "INVALID")
    fuzz::broken(shape, "a conversion refused with another code", refused->code);
}

template <class R>
std::optional<ErrorDto> error_of(const R& r) {
  if (r) return std::nullopt;
  return r.error();
}

void shapes(const fuzz::Input& in) {
  in.check<CreateAgentRequestDto>("CreateAgentRequestDto");
  in.check<CreateAgentFromTemplateRequestDto>("CreateAgentFromTemplateRequestDto");
  in.check<ChangeAgentProfileRequestDto>("ChangeAgentProfileRequestDto");
  in.check<SyncAgentWithTemplateRequestDto>("SyncAgentWithTemplateRequestDto", false);
  in.check<UpdateAgentContextRequestDto>("UpdateAgentContextRequestDto", false);
  in.check<LaunchAgentRequestDto>("LaunchAgentRequestDto");
  in.check<AttachLiveAgentRequestDto>("AttachLiveAgentRequestDto", false);
  in.check<StopLiveAgentRequestDto>("StopLiveAgentRequestDto", false);
  in.check<InterruptAgentRequestDto>("InterruptAgentRequestDto", false);
  in.check<DeliveredDelegationRequestDto>("DeliveredDelegationRequestDto", false);
  in.check<FrontAttachedRequestDto>("FrontAttachedRequestDto");
  in.check<InspectConversationRequestDto>("InspectConversationRequestDto", false);
  in.check<ReadConversationPageRequestDto>("ReadConversationPageRequestDto");
  in.check<OpenTerminalRequestDto>("OpenTerminalRequestDto");
  in.check<ResizeTerminalRequestDto>("ResizeTerminalRequestDto");
  in.check<DetectProfilesRequestDto>("DetectProfilesRequestDto");
  in.check<CreateSkillRequestDto>("CreateSkillRequestDto");
  in.check<UpdateSkillRequestDto>("UpdateSkillRequestDto");
  in.check<AssignSkillRequestDto>("AssignSkillRequestDto");
  in.check<UnassignSkillRequestDto>("UnassignSkillRequestDto", false);
  in.check<CreateTemplateRequestDto>("CreateTemplateRequestDto", false);
  in.check<UpdateTemplateRequestDto>("UpdateTemplateRequestDto", false);
  in.check<CreateProjectRequestDto>("CreateProjectRequestDto");
  in.check<UpdateProjectContextRequestDto>("UpdateProjectContextRequestDto", false);
  in.check<RenameLayoutRequestDto>("RenameLayoutRequestDto", false);
  in.check<LayoutOperationDto>("LayoutOperationDto");
  in.check<CreateMemoryRequestDto>("CreateMemoryRequestDto");
  in.check<UpdateMemoryRequestDto>("UpdateMemoryRequestDto");
  in.check<RecallMemoryRequestDto>("RecallMemoryRequestDto");
  in.check<GitStageRequestDto>("GitStageRequestDto", false);
  in.check<DismissEmbedderSuggestionRequestDto>("DismissEmbedderSuggestionRequestDto");
  in.check<SpawnBackgroundCommandRequestDto>("SpawnBackgroundCommandRequestDto");
  in.check<RevokeDeviceRequestDto>("RevokeDeviceRequestDto", false);
  in.check<ReviewPluginPackageDto>("ReviewPluginPackageDto", false);
  in.check<SaveCodexProviderProfileRequestDto>("SaveCodexProviderProfileRequestDto");
  in.check<SaveOpenCodeProviderProfileRequestDto>("SaveOpenCodeProviderProfileRequestDto");
  in.check<CloneOpenCodeProfileFromSeedRequestDto>("CloneOpenCodeProfileFromSeedRequestDto");
  in.check<ConfigureProfilesRequestDto>("ConfigureProfilesRequestDto");
  in.check<UpdateAgentPermissionsRequestDto>("UpdateAgentPermissionsRequestDto");
  in.check<UpdateAgentMcpToolPermissionsRequestDto>("UpdateAgentMcpToolPermissionsRequestDto");
  in.check<UpdateAgentSystemPermissionsRequestDto>("UpdateAgentSystemPermissionsRequestDto");

  // Written without modelPath, so it is not read back whole: conversions only.
  convert<ModelServerConfigDto>(in, "ModelServerConfigDto", [](const ModelServerConfigDto& c) {
    return error_of(c.into_domain(std::nullopt));
  });
  convert<SaveModelServerRequestDto>(in, "SaveModelServerRequestDto",
                                     [](const SaveModelServerRequestDto& r) {
                                       return error_of(r.config.into_domain(std::nullopt));
                                     });
  convert<LayoutOperationDto>(in, "LayoutOperationDto", [](const LayoutOperationDto& op) {
    return error_of(op.into_operation());
  });
  convert<ResizeTerminalRequestDto>(
      in, "ResizeTerminalRequestDto",
      [](const ResizeTerminalRequestDto& r) { return error_of(r.into_input()); });
  convert<ReadConversationPageRequestDto>(in, "ReadConversationPageRequestDto",
                                          [](const ReadConversationPageRequestDto& r) {
                                            (void)r.cursor();
                                            return std::optional<ErrorDto>();
                                          });
  convert<UpdateMemoryRequestDto>(
      in, "UpdateMemoryRequestDto",
      [](const UpdateMemoryRequestDto& r) { return error_of(parse_memory_slug(r.slug)); });
}

const char* const kSeeds[] = {
    R"({"projectId":"11111111-1111-4111-8111-111111111111","agentId":"a","rows":24,"cols":80,"conversationId":null,"nodeId":"n"})",
    R"({"cwd":"/","rows":1,"cols":2,"command":"sh","args":["-l"]})",
    R"({"projectId":"p","conversationId":"c","anchor":"22222222-2222-4222-8222-222222222222","direction":"Forward","limit":5})",
    R"({"type":"split","target":"11111111-1111-4111-8111-111111111111","direction":"row","newLeaf":"22222222-2222-4222-8222-222222222222","container":"33333333-3333-4333-8333-333333333333"})",
    R"(["resize","11111111-1111-4111-8111-111111111111",[1,2.5,1e38]])",
    R"({"type":"setSession","target":"11111111-1111-4111-8111-111111111111","session":null})",
    R"({"name":"n","root":"/r","remote":{"kind":"ssh","host":"h","port":22,"user":"u","auth":{"kind":"agent"},"remoteRoot":"/"}})",
    R"({"projectId":"p","slug":"my-note","description":"d","type":"feedback","content":"c"})",
    R"({"projectId":"p","choice":{"never":null}})",
    R"(["p","a","l","make",["-j"],"/w",[["K","V"]],true,99])",
    R"({"id":"11111111-1111-4111-8111-111111111111","kind":"llamaCpp","name":"n","baseURL":"http://127.0.0.1:8080","port":8080,"modelSource":{"type":"huggingFace","repo":"org/repo:Q4"},"modelPath":" /m ","servedModelName":"m","host":"127.0.0.1","gpuLayers":4,"args":["--x=1"],"autoStart":true,"stopPolicy":{"stopWhenUnused":null},"warmupDeadlineSecs":60})",
    R"({"config":["11111111-1111-4111-8111-111111111111","llamaCpp","n","http://localhost",1,null,"/m","m",null,"h",null,null,false,[],false,"keepAlive"]})",
    R"({"projectId":"p","name":"n","content":"c","scope":"project"})",
    R"j({"profile":{"id":"00000000-0000-4000-8000-000000000003","name":"N","command":"c","args":[],"contextInjection":["flag","--message-file {path}"],"cwdTemplate":""},"providerId":"p","model":"m","apiKey":"k","custom":{"npm":"n","baseUrl":"u"}})j",
    R"j({"name":"Local","opencode":{"baseURL":"http://localhost:1","model":"q"}})j",
    R"(["p","a",{"rules":[{"capability":"write","effect":"deny","paths":["**"]}],"fallback":"allow"}])",
};

const fuzz::Registration kShapes(shapes, kSeeds);

}  // namespace
}  // namespace kavo::backend::dto
