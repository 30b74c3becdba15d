// What the commands do with a decoded request before any use case runs:
// id parsers, the page cursor, the layout operation, the terminal resize
// input, and the model server configuration's rules in their order.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "backend/dto/agent_requests.hpp"
#include "backend/dto/configuration.hpp"
#include "backend/dto/ids.hpp"
#include "backend/dto/model_server.hpp"
#include "backend/dto/workspace_requests.hpp"
#include "json/json.hpp"

namespace kavo::backend::dto {
namespace {

namespace d = domain;

constexpr std::string_view kA = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kB = "22222222-2222-4222-8222-222222222222";

template <class Id>
Id id(std::string_view text) {
  return Id::from_uuid(*Uuid::parse(text));
}

// "" when accepted, else the refusal's "CODE: message".
template <class T>
std::string refusal(const DtoResult<T>& r) {
  return r ? std::string() : r.error().code + ": " + r.error().message;
}

TEST(ConversionTest, IdParsersAndSlugs) {
  struct Row {
    std::function<std::string(std::string_view)> parse;
    std::string_view text;
    std::string expected;
  };
  auto of = [](auto fn) { return [fn](std::string_view t) { return refusal(fn(t)); }; };
  const Row rows[] = {
      {of(parse_project_id), kA, ""},
      {of(parse_project_id), "", "INVALID: invalid project id: "},
      {of(parse_project_id), "nope", "INVALID: invalid project id: nope"},
      {of(parse_agent_id), "11111111-1111-4111-8111-11111111111",
       "INVALID: invalid agent id: 11111111-1111-4111-8111-11111111111"},
      {of(parse_agent_id), "11111111111141118111111111111111", ""},
      {of(parse_profile_id), "x", "INVALID: invalid profile id: x"},
      {of(parse_skill_id), "x", "INVALID: invalid skill id: x"},
      {of(parse_template_id), "x", "INVALID: invalid template id: x"},
      {of(parse_node_id), " 11111111-1111-4111-8111-111111111111",
       "INVALID: invalid node id:  11111111-1111-4111-8111-111111111111"},
      {of(parse_session_id), "x", "INVALID: invalid session id: x"},
      {of(parse_ticket_id), "x", "INVALID: invalid ticket id: x"},
      {of(parse_layout_id), "x", "INVALID: invalid layout id: x"},
      {of(parse_layout_id), kB, ""},
      {of(parse_model_server_id), "x y", "INVALID: invalid model server id: x y"},
      {of(parse_model_server_id), kA, ""},
      {of(parse_memory_slug), "my-note-2", ""},
      {of(parse_memory_slug), "My Note", "INVALID: invalid memory slug: My Note"},
      {of(parse_memory_slug), "", "INVALID: invalid memory slug: "},
      {of(parse_memory_slug), "../x", "INVALID: invalid memory slug: ../x"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(row.parse(row.text), row.expected);
  }
  EXPECT_EQ(parse_project_id(std::string(kA)).value(), id<d::ProjectId>(kA));
  EXPECT_EQ(parse_memory_slug("a-b").value().text(), "a-b");
}

TEST(ConversionTest, PageCursor) {
  struct Row {
    std::optional<std::string> anchor;
    std::optional<std::string> direction;
    d::PageCursor expected;
  };
  const auto back = d::PageDirection::Backward;
  const auto fwd = d::PageDirection::Forward;
  const Row rows[] = {
      {std::nullopt, std::nullopt, {std::nullopt, back}},
      {std::string(kA), "forward", {id<d::TurnId>(kA), fwd}},
      {"not-a-uuid", "FORWARD", {std::nullopt, fwd}},
      {"", "Forward", {std::nullopt, fwd}},
      {std::nullopt, "backward", {std::nullopt, back}},
      {std::nullopt, "", {std::nullopt, back}},
      {std::nullopt, "forward ", {std::nullopt, back}},
      {std::nullopt, "forwards", {std::nullopt, back}},
      // Only ASCII case is folded.
      {std::nullopt, "forward\u0130", {std::nullopt, back}},
  };
  for (const auto& row : rows) {
    const ReadConversationPageRequestDto request{"p", "c", row.anchor, row.direction, std::nullopt};
    EXPECT_EQ(request.cursor(), row.expected)
        << row.anchor.value_or("-") << " " << row.direction.value_or("-");
  }
}

TEST(ConversionTest, LayoutOperationAndTerminalResize) {
  using Op = application::LayoutOperation;
  const std::string a(kA), b(kB);
  struct Row {
    LayoutOperationDto in;
    std::string refusal;
  };
  const Row rows[] = {
      {SplitOperationDto{a, d::layout::Direction::Column, b, a}, ""},
      {SplitOperationDto{a, d::layout::Direction::Row, "leaf", b},
       "INVALID: invalid node id: leaf"},
      {SplitOperationDto{"t", d::layout::Direction::Row, "leaf", b}, "INVALID: invalid node id: t"},
      {MergeOperationDto{"c", 0}, "INVALID: invalid node id: c"},
      {ResizeOperationDto{"c", {1}}, "INVALID: invalid node id: c"},
      {MoveOperationDto{a, "to"}, "INVALID: invalid node id: to"},
      {SetSessionOperationDto{a, "s"}, "INVALID: invalid session id: s"},
      {SetSessionOperationDto{a, std::nullopt}, ""},
      {SetCellAgentOperationDto{a, "x"}, "INVALID: invalid agent id: x"},
      {SetCellAgentOperationDto{"t", "x"}, "INVALID: invalid node id: t"},
      // A conversation id is passed on as it is.
      {SetCellConversationOperationDto{a, "anything"}, ""},
  };
  for (const auto& row : rows)
    EXPECT_EQ(refusal(row.in.into_operation()), row.refusal) << json::write_compact(row.in);

  auto split =
      LayoutOperationDto(SplitOperationDto{a, d::layout::Direction::Column, b, a}).into_operation();
  const auto* s = std::get_if<Op::Split>(&split->value);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->target, id<d::NodeId>(kA));
  EXPECT_EQ(s->direction, d::layout::Direction::Column);
  EXPECT_EQ(s->new_leaf, id<d::NodeId>(kB));
  auto resize = LayoutOperationDto(ResizeOperationDto{a, {1.0f, 2.5f}}).into_operation();
  EXPECT_EQ(std::get<Op::Resize>(resize->value).weights, (std::vector<float>{1.0f, 2.5f}));
  auto merge = LayoutOperationDto(MergeOperationDto{a, 7}).into_operation();
  EXPECT_EQ(std::get<Op::Merge>(merge->value).keep_index, 7u);
  auto agent = LayoutOperationDto(SetCellAgentOperationDto{a, b}).into_operation();
  EXPECT_EQ(std::get<Op::SetCellAgent>(agent->value).agent, id<d::AgentId>(kB));
  auto conv = LayoutOperationDto(SetCellConversationOperationDto{a, "c-1"}).into_operation();
  EXPECT_EQ(std::get<Op::SetCellConversation>(conv->value).conversation_id, "c-1");

  auto input = ResizeTerminalRequestDto{a, 30, 100}.into_input();
  ASSERT_TRUE(input);
  EXPECT_EQ(input->session_id, id<d::SessionId>(kA));
  EXPECT_EQ(input->rows, 30);
  EXPECT_EQ(input->cols, 100);
  EXPECT_EQ(refusal(ResizeTerminalRequestDto{"s", 1, 1}.into_input()),
            "INVALID: invalid session id: s");
}

ModelServerConfigDto valid_config() {
  return ModelServerConfigDto{std::string(kA),
                              ModelServerKindDto::LlamaCpp,
                              "local",
                              "http://127.0.0.1:8080/",
                              8080,
                              std::nullopt,
                              std::nullopt,
                              "qwen",
                              std::nullopt,
                              "127.0.0.1",
                              std::nullopt,
                              std::nullopt,
                              false,
                              {},
                              false,
                              StopPolicyDto::StopWhenUnused,
                              std::nullopt};
}

// The rules in the order the conversion applies them; each row breaks one
// (and sometimes a later one too, to show that the first one wins).
TEST(ConversionTest, TemplateInputs) {
  const std::string a(kA), b(kB);
  auto create = CreateTemplateRequestDto{"Reviewer", "# R", a}.into_input();
  ASSERT_TRUE(create);
  EXPECT_EQ(create->name, "Reviewer");
  EXPECT_EQ(create->content_md, "# R");
  EXPECT_EQ(create->default_profile_id, id<d::ProfileId>(kA));
  EXPECT_EQ(refusal(CreateTemplateRequestDto{"Reviewer", "# R", "p"}.into_input()),
            "INVALID: invalid profile id: p");

  auto update = UpdateTemplateRequestDto{b, "# new"}.into_input();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->template_id, id<d::TemplateId>(kB));
  EXPECT_EQ(update->content_md, "# new");
  EXPECT_EQ(refusal(UpdateTemplateRequestDto{"t", ""}.into_input()),
            "INVALID: invalid template id: t");

  d::Project project;
  project.name = "app";
  auto from = CreateAgentFromTemplateRequestDto{a, b, "QA", true}.into_input(project);
  ASSERT_TRUE(from);
  EXPECT_EQ(from->project.name, "app");
  EXPECT_EQ(from->template_id, id<d::TemplateId>(kB));
  EXPECT_EQ(from->name, "QA");
  EXPECT_TRUE(from->synchronized);
  EXPECT_EQ(
      refusal(CreateAgentFromTemplateRequestDto{a, "t", std::nullopt, false}.into_input(project)),
      "INVALID: invalid template id: t");
}

TEST(ConversionTest, ModelServerRulesInOrder) {
  using C = ModelServerConfigDto;
  struct Row {
    std::string name;
    std::function<void(C&)> change;
    std::string refusal;
  };
  const std::vector<Row> rows = {
      {"valid", [](C&) {}, ""},
      {"id not a uuid, port 0 too",
       [](C& c) {
         c.id = "srv";
         c.port = 0;
       },
       "INVALID: invalid model server id: srv"},
      {"base url not local",
       [](C& c) {
         c.base_url = "http://example.com";
         c.name = "";
       },
       "INVALID: invariant violated: modelServer.endpoint.baseURL must target localhost in V1"},
      {"port 0", [](C& c) { c.port = 0; },
       "INVALID: invariant violated: modelServer.endpoint.port must be in 1..=65535"},
      {"model path and source agree (trimmed)",
       [](C& c) {
         c.model_source = ModelSourceLocalPathDto{"/m.gguf"};
         c.model_path = "  /m.gguf ";
       },
       ""},
      {"model path and source differ",
       [](C& c) {
         c.model_source = ModelSourceLocalPathDto{"/m.gguf"};
         c.model_path = "/n.gguf";
       },
       "INVALID: modelPath and modelSource differ"},
      {"model path beside a hub source",
       [](C& c) {
         c.model_source = ModelSourceHuggingFaceDto{"org/repo"};
         c.model_path = "/m.gguf";
       },
       "INVALID: modelPath and modelSource differ"},
      {"hub source without namespace",
       [](C& c) { c.model_source = ModelSourceHuggingFaceDto{"repo"}; },
       "INVALID: invariant violated: modelServer.model.source.repo must be namespace/repo or "
       "namespace/repo:quant"},
      {"hub source as a URL",
       [](C& c) { c.model_source = ModelSourceHuggingFaceDto{"https://h/a/b"}; },
       "INVALID: invariant violated: modelServer.model.source.repo must not be an URL in V1"},
      {"relative local source", [](C& c) { c.model_source = ModelSourceLocalPathDto{"m.gguf"}; },
       "INVALID: invariant violated: modelServer.model.path must be absolute"},
      {"relative model path alone", [](C& c) { c.model_path = "m.gguf"; },
       "INVALID: invariant violated: modelServer.model.path must be absolute"},
      {"blank model path is none, so auto start has no source",
       [](C& c) {
         c.model_path = "   ";
         c.auto_start = true;
       },
       "INVALID: invariant violated: modelServer.autoStart requires model.source"},
      {"blank served name", [](C& c) { c.served_model_name = " "; },
       "INVALID: field `modelServer.model.servedName` must not be empty"},
      {"blank served name and name",
       [](C& c) {
         c.served_model_name = " ";
         c.name = "  ";
       },
       "INVALID: field `modelServer.model.label` must not be empty"},
      {"host with a space",
       [](C& c) {
         c.host = "a b";
         c.args = {"--port"};
       },
       "INVALID: invariant violated: modelServer.options.host must not contain spaces"},
      {"gpu layers 0", [](C& c) { c.gpu_layers = 0; },
       "INVALID: invariant violated: modelServer.options.gpuLayers must be > 0"},
      {"context size 0", [](C& c) { c.context_size = 0; },
       "INVALID: invariant violated: modelServer.options.contextSize must be > 0"},
      {"reserved flag with a value", [](C& c) { c.args = {"--ctx-size=4"}; },
       "INVALID: invariant violated: modelServer.args contains reserved flag --ctx-size"},
      {"reserved flag alone", [](C& c) { c.args = {"-ngl"}; },
       "INVALID: invariant violated: modelServer.args contains reserved flag -ngl"},
      {"warm-up 29", [](C& c) { c.warmup_deadline_secs = 29; },
       "INVALID: invariant violated: modelServer.warmupDeadlineSecs must be between 30 and 1800"},
      {"warm-up 30", [](C& c) { c.warmup_deadline_secs = 30; }, ""},
      {"warm-up 1800", [](C& c) { c.warmup_deadline_secs = 1800; }, ""},
      {"warm-up 1801", [](C& c) { c.warmup_deadline_secs = 1801; },
       "INVALID: invariant violated: modelServer.warmupDeadlineSecs must be between 30 and 1800"},
  };
  for (const auto& row : rows) {
    C config = valid_config();
    row.change(config);
    EXPECT_EQ(refusal(config.into_domain(std::nullopt)), row.refusal) << row.name;
  }
}

TEST(ConversionTest, ModelServerBuildsTheDomainConfiguration) {
  ModelServerConfigDto dto = valid_config();
  dto.name = " Local ";
  dto.served_model_name = " qwen ";
  dto.model_path = " /m.gguf ";
  dto.binary_path = "  ";
  dto.gpu_layers = 8;
  dto.args = {"--flash-attn"};
  dto.auto_start = true;
  dto.warmup_deadline_secs = 90;
  auto config = dto.into_domain(std::nullopt);
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->id, id<d::LocalModelServerId>(kA));
  EXPECT_EQ(config->name, " Local ");
  EXPECT_EQ(config->endpoint.base_url, "http://127.0.0.1:8080/v1");
  EXPECT_EQ(config->endpoint.port, 8080);
  EXPECT_EQ(config->model.label, "qwen");
  EXPECT_EQ(config->model.served_name, " qwen ");
  EXPECT_TRUE(Uuid::parse(config->model.id));
  ASSERT_TRUE(config->model.source);
  EXPECT_EQ(std::get<d::ModelSourceLocalPath>(*config->model.source).path.text(), "/m.gguf");
  EXPECT_EQ(config->binary, std::nullopt);
  EXPECT_EQ(config->options.gpu_layers, 8u);
  EXPECT_EQ(config->args, std::vector<std::string>{"--flash-attn"});
  EXPECT_EQ(config->stop_policy, d::StopPolicy::StopWhenUnused);
  EXPECT_EQ(config->warmup_deadline_secs, 90u);

  // With a blank served name the label comes from the name, and the served
  // name itself is refused.
  dto.served_model_name = "";
  EXPECT_EQ(refusal(dto.into_domain(std::nullopt)),
            "INVALID: field `modelServer.model.servedName` must not be empty");

  // The model reference keeps its id only for the same server.
  ModelServerConfigDto again = valid_config();
  d::LocalModelServerConfig existing = *config;
  existing.model.id = "kept";
  EXPECT_EQ(again.into_domain(existing)->model.id, "kept");
  existing.id = id<d::LocalModelServerId>(kB);
  const std::string fresh = again.into_domain(existing)->model.id;
  EXPECT_NE(fresh, "kept");
  EXPECT_TRUE(Uuid::parse(fresh));
  EXPECT_NE(again.into_domain(std::nullopt)->model.id, fresh);

  ModelServerConfigDto hub = valid_config();
  hub.model_source = ModelSourceHuggingFaceDto{"org/repo:Q4_K_M"};
  hub.binary_path = " /opt/llama-server ";
  auto hub_config = hub.into_domain(std::nullopt);
  ASSERT_TRUE(hub_config);
  EXPECT_EQ(std::get<d::ModelSourceHuggingFace>(*hub_config->model.source).repo.text(),
            "org/repo:Q4_K_M");
  EXPECT_EQ(hub_config->binary, "/opt/llama-server");

  // Back to the record as stored: the base URL normalised, the program
  // trimmed, the model path only in the source.
  ModelServerConfigDto stored = hub;
  stored.base_url = "http://127.0.0.1:8080/v1";
  stored.binary_path = "/opt/llama-server";
  EXPECT_EQ(ModelServerConfigDto::from(*hub_config), stored);
  const ModelServerConfigDto local = ModelServerConfigDto::from(*config);
  EXPECT_EQ(local.model_path, std::nullopt);
  EXPECT_EQ(local.model_source,
            (std::optional<ModelSourceDto>(ModelSourceLocalPathDto{"/m.gguf"})));
  EXPECT_EQ(local.warmup_deadline_secs, 90u);
  EXPECT_EQ(local.stop_policy, StopPolicyDto::StopWhenUnused);
  EXPECT_EQ(local.into_domain(*config), config);
}

// Provider lists keep ids, names and models in order; what an OpenCode
// entry says of its package, base URL and model labels stays behind.
TEST(ConversionTest, ProviderListsAndMcpToolPermissions) {
  application::ListOpenCodeProvidersOutput opencode{
      {{"zeta", "Zeta", {"z2", "z1"}, "@ai-sdk/zeta", "https://zeta.test/v1", {{"z1", "Z one"}}},
       {"alpha", "Alpha", {}, std::nullopt, std::nullopt, {}}}};
  EXPECT_EQ(json::write_compact(opencode_provider_list_dto(opencode)),
            R"([{"providerId":"zeta","displayName":"Zeta","models":["z2","z1"]},)"
            R"({"providerId":"alpha","displayName":"Alpha","models":[]}])");
  application::ListCodexProvidersOutput codex{{{"openai", "OpenAI", {"o3"}, true}}};
  EXPECT_EQ(json::write_compact(codex_provider_list_dto(codex)),
            R"([{"providerId":"openai","displayName":"OpenAI","models":["o3"],"customSupported":true}])");

  auto catalogue = application::McpToolPermissionCatalogue::create({"kavo_read"}, {"kavo_write"});
  ASSERT_TRUE(catalogue);
  d::ProjectMcpToolPermissions doc;
  doc.agents.push_back({id<d::AgentId>(kA), d::McpToolPolicy{{"kavo_read"}}});
  EXPECT_EQ(json::write_compact(mcp_tool_permissions_dto({*catalogue, doc})),
            fmt::format(R"({{"version":1,"catalogue":{{"readOnlyTools":["kavo_read"],)"
                        R"("writeActionTools":["kavo_write"]}},"projectDefault":null,)"
                        R"("agents":[{{"agentId":"{}","policy":{{"allowedTools":["kavo_read"]}}}}]}})",
                        kA));
}

}  // namespace
}  // namespace kavo::backend::dto
