// Every request record read as a door reads it: JSON text, then a value
// tree with sorted keys, then the record or the reader's message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/dto/agent_requests.hpp"
#include "backend/dto/model_server.hpp"
#include "backend/dto/permission_requests.hpp"
#include "backend/dto/profile_requests.hpp"
#include "backend/dto/workspace_requests.hpp"
#include "backend/testing/dto_rows.hpp"

namespace kavo::backend::dto {
namespace {

namespace d = domain;
using testing::check_requests;
using testing::reads;
using testing::refuses;

TEST(RequestDtoTest, AgentsConversationsAndTerminals) {
  using Launch = LaunchAgentRequestDto;
  using Open = OpenTerminalRequestDto;
  using Page = ReadConversationPageRequestDto;
  using FromTemplate = CreateAgentFromTemplateRequestDto;
  check_requests({
      reads("create agent", R"({"projectId":"p","name":"dev","profileId":"x"})",
            CreateAgentRequestDto{"p", "dev", "x", std::nullopt}),
      reads("create agent, array form with content", R"(["p","dev","x","# hi"])",
            CreateAgentRequestDto{"p", "dev", "x", "# hi"}),
      refuses<CreateAgentRequestDto>("create agent without profile",
                                     R"({"projectId":"p","name":"dev"})",
                                     "missing field `profileId`"),
      reads("from template without name",
            R"({"projectId":"p","templateId":"t","synchronized":true})",
            FromTemplate{"p", "t", std::nullopt, true}),
      refuses<FromTemplate>("from template without synchronized",
                            R"({"projectId":"p","templateId":"t"})",
                            "missing field `synchronized`"),
      refuses<FromTemplate>(
          "from template, array without synchronized", R"(["p","t","n"])",
          "invalid length 3, expected struct CreateAgentFromTemplateRequestDto with 4 elements"),
      reads("launch without conversation and node",
            R"({"projectId":"p","agentId":"a","rows":24,"cols":80})",
            Launch{"p", "a", 24, 80, std::nullopt, std::nullopt}),
      reads(
          "launch with both null",
          R"({"projectId":"p","agentId":"a","rows":24,"cols":80,"conversationId":null,"nodeId":null})",
          Launch{"p", "a", 24, 80, std::nullopt, std::nullopt}),
      reads("launch, array without the optional tail", R"(["p","a",24,80])",
            Launch{"p", "a", 24, 80, std::nullopt, std::nullopt}),
      reads("launch, array with all", R"(["p","a",24,80,"c","n"])",
            Launch{"p", "a", 24, 80, "c", "n"}),
      refuses<Launch>("launch, array too long", R"(["p","a",24,80,"c","n","x"])",
                      "invalid length 7, expected fewer elements in array"),
      reads("rows 65535 is the largest", R"({"projectId":"p","agentId":"a","rows":65535,"cols":0})",
            Launch{"p", "a", 65535, 0, std::nullopt, std::nullopt}),
      refuses<Launch>("rows 65536", R"({"projectId":"p","agentId":"a","rows":65536,"cols":80})",
                      "invalid value: integer `65536`, expected u16"),
      refuses<Launch>("rows -1", R"({"projectId":"p","agentId":"a","rows":-1,"cols":80})",
                      "invalid value: integer `-1`, expected u16"),
      refuses<Launch>("rows 24.5", R"({"projectId":"p","agentId":"a","rows":24.5,"cols":80})",
                      "invalid type: floating point `24.5`, expected u16"),
      refuses<Launch>("rows as text", R"({"projectId":"p","agentId":"a","rows":"24","cols":80})",
                      "invalid type: string \"24\", expected u16"),
      refuses<Launch>("keys compared exactly",
                      R"({"projectid":"p","agentId":"a","rows":1,"cols":1})",
                      "missing field `projectId`"),
      reads("the last of a repeated key is kept",
            R"({"projectId":"old","projectId":"p","agentId":"a","rows":1,"cols":2})",
            Launch{"p", "a", 1, 2, std::nullopt, std::nullopt}),
      refuses<Launch>("not an object", R"("p")",
                      "invalid type: string \"p\", expected struct LaunchAgentRequestDto"),
      reads("change profile",
            R"({"projectId":"p","agentId":"a","profileId":"x","rows":1,"cols":2})",
            ChangeAgentProfileRequestDto{"p", "a", "x", 1, 2}),
      reads("sync with template", R"(["p","a"])", SyncAgentWithTemplateRequestDto{"p", "a"}),
      reads("update context keeps empty text", R"({"projectId":"p","agentId":"a","content":""})",
            UpdateAgentContextRequestDto{"p", "a", ""}),
      reads("attach", R"({"projectId":"p","agentId":"a","nodeId":"n"})",
            AttachLiveAgentRequestDto{"p", "a", "n"}),
      reads("stop", R"({"projectId":"p","agentId":"a"})", StopLiveAgentRequestDto{"p", "a"}),
      reads("interrupt", R"({"projectId":"p","agentId":"a","extra":[1,{}]})",
            InterruptAgentRequestDto{"p", "a"}),
      refuses<DeliveredDelegationRequestDto>("delegation lacking agent and ticket names the first",
                                             R"({"projectId":"p"})", "missing field `agentId`"),
      reads("delegation", R"({"projectId":"p","agentId":"a","ticket":"t"})",
            DeliveredDelegationRequestDto{"p", "a", "t"}),
      reads("front attached", R"({"agentId":"a","attached":false})",
            FrontAttachedRequestDto{"a", false}),
      refuses<FrontAttachedRequestDto>("front attached as text",
                                       R"({"agentId":"a","attached":"yes"})",
                                       "invalid type: string \"yes\", expected a boolean"),
      reads("inspect", R"({"projectId":"p","agentId":"a","conversationId":"not-a-uuid"})",
            InspectConversationRequestDto{"p", "a", "not-a-uuid"}),
      reads(
          "page with everything",
          R"({"projectId":"p","conversationId":"c","anchor":"x","direction":"FORWARD","limit":0})",
          Page{"p", "c", "x", "FORWARD", 0}),
      refuses<Page>("page limit -1", R"({"projectId":"p","conversationId":"c","limit":-1})",
                    "invalid value: integer `-1`, expected u64"),
      reads("terminal without args has none, extra nodeId ignored",
            R"({"cwd":"/","rows":1,"cols":2,"nodeId":"n"})", Open{"/", 1, 2, std::nullopt, {}}),
      reads("terminal with null command",
            R"({"cwd":"/","rows":1,"cols":2,"command":null,"args":["-l"]})",
            Open{"/", 1, 2, std::nullopt, {"-l"}}),
      refuses<Open>("terminal with null args", R"({"cwd":"/","rows":1,"cols":2,"args":null})",
                    "invalid type: null, expected a sequence"),
      refuses<Open>("terminal args of numbers", R"({"cwd":"/","rows":1,"cols":2,"args":[1]})",
                    "invalid type: integer `1`, expected a string"),
      reads("resize", R"(["s",3,4])", ResizeTerminalRequestDto{"s", 3, 4}),
  });
}

TEST(RequestDtoTest, ProfilesSkillsAndTemplates) {
  d::AgentProfile profile;
  profile.name = "claude";
  const std::string p = json::write_compact(profile);
  check_requests({
      reads("configure with no profiles", R"({"profiles":[]})", ConfigureProfilesRequestDto{{}}),
      reads("detect with no candidates", R"({"candidates":[]})", DetectProfilesRequestDto{{}}),
      reads("detect", "{\"candidates\":[" + p + "]}", DetectProfilesRequestDto{{profile}}),
      refuses<DetectProfilesRequestDto>("detect without candidates", "{}",
                                        "missing field `candidates`"),
      reads("save profile", "{\"profile\":" + p + "}", SaveProfileRequestDto{profile}),
      reads("claude provider",
            "{\"profile\":" + p +
                R"(,"providerId":"anthropic","model":"m","apiKey":"k","custom":{"baseUrl":"u"}})",
            SaveClaudeProviderProfileRequestDto{profile, "anthropic", "m", "k"}),
      reads("codex provider without custom",
            "{\"profile\":" + p + R"(,"providerId":"x","model":"m","apiKey":"k"})",
            SaveCodexProviderProfileRequestDto{profile, "x", "m", "k", std::nullopt}),
      reads("codex provider with custom",
            "{\"profile\":" + p +
                R"(,"providerId":"x","model":"m","apiKey":"k","custom":{"baseUrl":"u"}})",
            SaveCodexProviderProfileRequestDto{profile, "x", "m", "k",
                                               d::CodexCustomProviderConfig{"u", std::nullopt}}),
      refuses<SaveCodexProviderProfileRequestDto>(
          "codex custom without baseUrl",
          "{\"profile\":" + p +
              R"(,"providerId":"x","model":"m","apiKey":"k","custom":{"displayName":"D"}})",
          "missing field `baseUrl`"),
      reads(
          "opencode custom",
          "{\"profile\":" + p +
              R"(,"providerId":"x","model":"m","apiKey":"k","custom":{"npm":"n","baseUrl":"u","displayName":"D"}})",
          SaveOpenCodeProviderProfileRequestDto{profile, "x", "m", "k",
                                                d::CustomProviderConfig{"n", "u", "D"}}),
      refuses<SaveOpenCodeProviderProfileRequestDto>(
          "opencode custom without npm",
          "{\"profile\":" + p +
              R"(,"providerId":"x","model":"m","apiKey":"k","custom":{"baseUrl":"u"}})",
          "missing field `npm`"),
      reads("create skill", R"({"projectId":"p","name":"n","content":"c","scope":"project"})",
            CreateSkillRequestDto{"p", "n", "c", d::SkillScope::Project}),
      refuses<CreateSkillRequestDto>(
          "scope compared exactly",
          R"({"projectId":"p","name":"n","content":"c","scope":"Global"})",
          "unknown variant `Global`, expected `global` or `project`"),
      reads("update skill", R"(["p","s","global","c"])",
            UpdateSkillRequestDto{"p", "s", d::SkillScope::Global, "c"}),
      reads("assign skill", R"({"projectId":"p","agentId":"a","skillId":"s","scope":"global"})",
            AssignSkillRequestDto{"p", "a", "s", d::SkillScope::Global}),
      reads("unassign ignores a scope",
            R"({"projectId":"p","agentId":"a","skillId":"s","scope":"bogus"})",
            UnassignSkillRequestDto{"p", "a", "s"}),
      reads("create template", R"({"name":"n","content":"","defaultProfileId":"x"})",
            CreateTemplateRequestDto{"n", "", "x"}),
      reads("update template", R"({"templateId":"t","content":"c"})",
            UpdateTemplateRequestDto{"t", "c"}),
  });
}

TEST(RequestDtoTest, ProjectsLayoutsMemoryGitPermissionsAndPlugins) {
  using Op = LayoutOperationDto;
  check_requests({
      reads("create project, remote null and no profile",
            R"({"name":"n","root":"/r","remote":null})",
            CreateProjectRequestDto{"n", "/r", std::nullopt, std::nullopt}),
      reads("create project, two-element array", R"(["n","/r"])",
            CreateProjectRequestDto{"n", "/r", std::nullopt, std::nullopt}),
      reads(
          "create project on wsl",
          R"({"name":"n","root":"/r","remote":{"kind":"wsl","distro":"Ubuntu"},"defaultProfileId":"x"})",
          CreateProjectRequestDto{"n", "/r", d::RemoteRef(d::RemoteWsl{"Ubuntu"}), "x"}),
      reads("project context", R"({"projectId":"p","content":""})",
            UpdateProjectContextRequestDto{"p", ""}),
      reads("delete layout", R"({"projectId":"p","layoutId":"l"})",
            DeleteLayoutRequestDto{"p", "l"}),
      reads("set active layout", R"(["p","l"])", SetActiveLayoutRequestDto{"p", "l"}),
      reads("rename layout", R"({"projectId":"p","layoutId":"l","name":"n"})",
            RenameLayoutRequestDto{"p", "l", "n"}),
      reads("create layout, kind left out", R"({"projectId":"p","name":"n"})",
            CreateLayoutRequestDto{"p", "n", std::nullopt}),
      reads("create layout, array form", R"(["p","n","gitGraph"])",
            CreateLayoutRequestDto{"p", "n", "gitGraph"}),
      reads("split",
            R"({"type":"split","target":"t","direction":"column","newLeaf":"l","container":"c"})",
            Op(SplitOperationDto{"t", d::layout::Direction::Column, "l", "c"})),
      reads("split, array form", R"(["split","t","row","l","c"])",
            Op(SplitOperationDto{"t", d::layout::Direction::Row, "l", "c"})),
      reads("resize weights become floats", R"({"type":"resize","container":"c","weights":[1,2]})",
            Op(ResizeOperationDto{"c", {1.0f, 2.0f}})),
      refuses<Op>("weights beyond a 32-bit float",
                  R"({"type":"resize","container":"c","weights":[1e39]})",
                  "invalid value: floating point `1e+39`, expected a finite f32"),
      reads("set session with only a target", R"({"type":"setSession","target":"t"})",
            Op(SetSessionOperationDto{"t", std::nullopt})),
      reads("set cell agent", R"({"type":"setCellAgent","target":"t","agent":"a"})",
            Op(SetCellAgentOperationDto{"t", "a"})),
      reads("set cell conversation",
            R"({"type":"setCellConversation","target":"t","conversationId":null})",
            Op(SetCellConversationOperationDto{"t", std::nullopt})),
      reads("move", R"({"type":"move","from":"a","to":"b"})", Op(MoveOperationDto{"a", "b"})),
      reads("merge", R"({"type":"merge","container":"c","keepIndex":1})",
            Op(MergeOperationDto{"c", 1})),
      refuses<Op>("merge without keepIndex", R"({"type":"merge","container":"c"})",
                  "missing field `keepIndex`"),
      refuses<Op>("no type", R"({"container":"c"})", "missing field `type`"),
      refuses<Op>("unknown type", R"({"type":"swap"})",
                  "unknown variant `swap`, expected one of `split`, `merge`, `resize`, `move`, "
                  "`setSession`, `setCellAgent`, `setCellConversation`"),
      refuses<Op>(
          "bad direction",
          R"({"type":"split","target":"t","direction":"Row","newLeaf":"l","container":"c"})",
          "unknown variant `Row`, expected `row` or `column`"),
      reads("create memory",
            R"({"projectId":"p","name":"n","description":"d","type":"feedback","content":"c"})",
            CreateMemoryRequestDto{"p", "n", "d", d::MemoryType::Feedback, "c"}),
      reads("update memory",
            R"({"projectId":"p","slug":"s","description":"d","type":"user","content":"c"})",
            UpdateMemoryRequestDto{"p", "s", "d", d::MemoryType::User, "c"}),
      reads("recall with budget 0", R"({"projectId":"p","text":"q","tokenBudget":0})",
            RecallMemoryRequestDto{"p", "q", 0}),
      refuses<RecallMemoryRequestDto>("recall without budget", R"({"projectId":"p","text":"q"})",
                                      "missing field `tokenBudget`"),
      refuses<RecallMemoryRequestDto>("recall with -1",
                                      R"({"projectId":"p","text":"q","tokenBudget":-1})",
                                      "invalid value: integer `-1`, expected u64"),
      refuses<RecallMemoryRequestDto>("recall with 2.5",
                                      R"({"projectId":"p","text":"q","tokenBudget":2.5})",
                                      "invalid type: floating point `2.5`, expected u64"),
      reads("stage", R"({"projectId":"p","path":"a b.txt"})", GitStageRequestDto{"p", "a b.txt"}),
      reads("commit as object", R"({"projectId":"p","message":"m"})",
            GitCommitRequestDto{"p", "m"}),
      reads("commit as array", R"(["p","m"])", GitCommitRequestDto{"p", "m"}),
      reads("checkout", R"({"projectId":"p","branch":"main"})", GitCheckoutRequestDto{"p", "main"}),
      reads("checkout to create", R"({"projectId":"p","branch":"fix","create":true})",
            GitCheckoutRequestDto{"p", "fix", true}),
      reads("resolve permissions", R"({"projectId":"p","agentId":"a"})",
            ResolveAgentPermissionsRequestDto{"p", "a"}),
      reads("resolve system permissions", R"(["p","a"])",
            ResolveAgentSystemPermissionsRequestDto{"p", "a"}),
      reads("agent permissions left out", R"({"projectId":"p","agentId":"a"})",
            UpdateAgentPermissionsRequestDto{"p", "a", std::nullopt}),
      reads("agent permissions null", R"({"projectId":"p","agentId":"a","permissions":null})",
            UpdateAgentPermissionsRequestDto{"p", "a", std::nullopt}),
      reads("agent permissions, array with the null in place", R"(["p","a",null])",
            UpdateAgentPermissionsRequestDto{"p", "a", std::nullopt}),
      refuses<UpdateAgentPermissionsRequestDto>(
          "agent permissions, array of two", R"(["p","a"])",
          "invalid length 2, expected struct UpdateAgentPermissionsRequestDto with 3 elements"),
      reads("project system permissions", R"({"projectId":"p","permissions":{"network":"deny"}})",
            UpdateProjectSystemPermissionsRequestDto{
                "p", d::SystemPermissionSet{d::NetworkPolicy::Deny}}),
      reads("agent mcp policy",
            R"({"projectId":"p","agentId":"a","policy":{"allowedTools":["kavo_x"]}})",
            UpdateAgentMcpToolPermissionsRequestDto{"p", "a", d::McpToolPolicy{{"kavo_x"}}}),
      reads("dismiss later", R"({"projectId":"p","choice":"later"})",
            DismissEmbedderSuggestionRequestDto{"p", DismissChoiceDto::Later}),
      reads("dismiss never as a map", R"({"projectId":"p","choice":{"never":null}})",
            DismissEmbedderSuggestionRequestDto{"p", DismissChoiceDto::Never}),
      refuses<DismissEmbedderSuggestionRequestDto>(
          "dismiss Later", R"({"projectId":"p","choice":"Later"})",
          "unknown variant `Later`, expected `later` or `never`"),
      refuses<DismissEmbedderSuggestionRequestDto>(
          "dismiss map of two keys", R"({"projectId":"p","choice":{"later":null,"never":null}})",
          "invalid value: map, expected map with a single key"),
      refuses<DismissEmbedderSuggestionRequestDto>("dismiss map with a value",
                                                   R"({"projectId":"p","choice":{"never":1}})",
                                                   "invalid type: integer `1`, expected unit"),
      refuses<DismissEmbedderSuggestionRequestDto>(
          "dismiss as a number", R"({"projectId":"p","choice":1})",
          "invalid type: integer `1`, expected string or map"),
      reads("spawn with defaults",
            R"({"projectId":"p","ownerAgentId":"a","label":"l","command":"make","cwd":"/w"})",
            SpawnBackgroundCommandRequestDto{
                "p", "a", "l", "make", {}, "/w", {}, false, std::nullopt}),
      reads("spawn, nine-element array", R"(["p","a","l","make",["-j"],"/w",[["K","V"]],true,99])",
            SpawnBackgroundCommandRequestDto{
                "p", "a", "l", "make", {"-j"}, "/w", {{"K", "V"}}, true, 99}),
      refuses<SpawnBackgroundCommandRequestDto>(
          "spawn without cwd",
          R"({"projectId":"p","ownerAgentId":"a","label":"l","command":"make"})",
          "missing field `cwd`"),
      refuses<SpawnBackgroundCommandRequestDto>(
          "spawn env pair of three",
          R"({"projectId":"p","ownerAgentId":"a","label":"l","command":"m","cwd":"/","env":[["a","b","c"]]})",
          "invalid length 3, expected a tuple of size 2"),
      reads("revoke device", R"({"deviceId":"d"})", RevokeDeviceRequestDto{"d"}),
      refuses<RevokeDeviceRequestDto>("revoke without device", R"({})", "missing field `deviceId`"),
      refuses<RevokeDeviceRequestDto>("revoke with a number", R"({"deviceId":7})",
                                      "invalid type: integer `7`, expected a string"),
      reads("codex custom, one-element array", R"(["u"])",
            d::CodexCustomProviderConfig{"u", std::nullopt}),
      refuses<d::CodexCustomProviderConfig>(
          "codex custom, empty array", R"([])",
          "invalid length 0, expected struct CodexCustomProviderConfig with 2 elements"),
      reads("plugin review of any kind", R"({"sourceKind":"zip","path":"/p"})",
            ReviewPluginPackageDto{"zip", "/p"}),
  });
}

TEST(RequestDtoTest, ModelServerConfiguration) {
  using C = ModelServerConfigDto;
  const std::string head =
      R"("id":"i","kind":"llamaCpp","name":"n","baseURL":"http://127.0.0.1","port":8080)";
  const std::string tail = R"("servedModelName":"m","autoStart":false,"stopPolicy":"keepAlive")";
  const C lean{"i",          ModelServerKindDto::LlamaCpp,
               "n",          "http://127.0.0.1",
               8080,         std::nullopt,
               std::nullopt, "m",
               std::nullopt, "127.0.0.1",
               std::nullopt, std::nullopt,
               false,        {},
               false,        StopPolicyDto::KeepAlive,
               std::nullopt};
  auto with = [&](auto change) {
    C c = lean;
    change(c);
    return c;
  };
  auto doc = [&](std::string middle) { return "{" + head + "," + middle + tail + "}"; };
  check_requests({
      reads("defaults", doc(""), lean),
      reads(
          "null means none where allowed",
          doc(R"("modelSource":null,"modelPath":null,"binaryPath":null,"gpuLayers":null,"contextSize":null,"warmupDeadlineSecs":null,)"),
          lean),
      reads(
          "every value",
          doc(R"("modelSource":{"type":"localPath","path":"/m"},"modelPath":"/m","binaryPath":"/b","host":"0.0.0.0","gpuLayers":4,"contextSize":8,"jinja":true,"args":["-t"],"warmupDeadlineSecs":60,)"),
          with([](C& c) {
            c.model_source = ModelSourceLocalPathDto{"/m"};
            c.model_path = "/m";
            c.binary_path = "/b";
            c.host = "0.0.0.0";
            c.gpu_layers = 4;
            c.context_size = 8;
            c.jinja = true;
            c.args = {"-t"};
            c.warmup_deadline_secs = 60;
          })),
      refuses<C>("host null", doc(R"("host":null,)"), "invalid type: null, expected a string"),
      refuses<C>("jinja null", doc(R"("jinja":null,)"), "invalid type: null, expected a boolean"),
      refuses<C>("args null", doc(R"("args":null,)"), "invalid type: null, expected a sequence"),
      refuses<C>("no servedModelName",
                 "{" + head + R"(,"autoStart":false,"stopPolicy":"keepAlive"})",
                 "missing field `servedModelName`"),
      refuses<C>("no autoStart", "{" + head + R"(,"servedModelName":"m","stopPolicy":"keepAlive"})",
                 "missing field `autoStart`"),
      refuses<C>("no stopPolicy", "{" + head + R"(,"servedModelName":"m","autoStart":false})",
                 "missing field `stopPolicy`"),
      refuses<C>(
          "port 70000",
          R"({"id":"i","kind":"llamaCpp","name":"n","baseURL":"u","port":70000,)" + tail + "}",
          "invalid value: integer `70000`, expected u16"),
      reads("port 0 reads",
            R"({"id":"i","kind":"llamaCpp","name":"n","baseURL":"http://127.0.0.1","port":0,)" +
                tail + "}",
            with([](C& c) { c.port = 0; })),
      refuses<C>("gpuLayers negative", doc(R"("gpuLayers":-1,)"),
                 "invalid value: integer `-1`, expected u32"),
      refuses<C>("kind in another case",
                 R"({"id":"i","kind":"llamacpp","name":"n","baseURL":"u","port":1,)" + tail + "}",
                 "unknown variant `llamacpp`, expected `llamaCpp`"),
      reads(
          "16-element array",
          R"(["i","llamaCpp","n","http://127.0.0.1",8080,null,null,"m",null,"127.0.0.1",null,null,false,[],false,"keepAlive"])",
          lean),
      refuses<C>(
          "15-element array",
          R"(["i","llamaCpp","n","http://127.0.0.1",8080,null,null,"m",null,"127.0.0.1",null,null,false,[],false])",
          "invalid length 15, expected struct ModelServerConfigDto with 17 elements"),
      reads("stop policy as a map",
            "{" + head +
                R"(,"servedModelName":"m","autoStart":false,"stopPolicy":{"stopWhenUnused":null}})",
            with([](C& c) { c.stop_policy = StopPolicyDto::StopWhenUnused; })),
      refuses<C>("stop policy unknown",
                 "{" + head + R"(,"servedModelName":"m","autoStart":false,"stopPolicy":"never"})",
                 "unknown variant `never`, expected one of `keepAlive`, `stopWhenUnused`, "
                 "`stopOnAppExit`"),
      refuses<C>("stop policy a number",
                 "{" + head + R"(,"servedModelName":"m","autoStart":false,"stopPolicy":3})",
                 "invalid type: integer `3`, expected string or map"),
      refuses<C>("model source without path", doc(R"("modelSource":{"type":"localPath"},)"),
                 "missing field `path`"),
      refuses<C>("model source without repo", doc(R"("modelSource":{"type":"huggingFace"},)"),
                 "missing field `repo`"),
      refuses<C>("model source without type", doc(R"("modelSource":{"path":"/m"},)"),
                 "missing field `type`"),
      refuses<C>("model source as text", doc(R"("modelSource":"/m",)"),
                 "invalid type: string \"/m\", expected internally tagged enum ModelSourceDto"),
      reads("save request", "{\"config\":" + doc("") + "}", SaveModelServerRequestDto{lean}),
      refuses<SaveModelServerRequestDto>("save request without config", "{}",
                                         "missing field `config`"),
  });
}

}  // namespace
}  // namespace kavo::backend::dto
