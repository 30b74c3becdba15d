// The argument readers, the request records and the configuration
// documents they carry, over `args` values as clients send them; and the
// error records with their statuses.
#include <gtest/gtest.h>

#include "backend/dto/agent_requests.hpp"
#include "backend/dto/permission_requests.hpp"
#include "backend/dto/profile_requests.hpp"
#include "backend/dto/ticket_requests.hpp"
#include "backend/dto/workspace_requests.hpp"
#include "domain/profile/agent_profile.hpp"
#include "json/json.hpp"
#include "web-server/invoke/args.hpp"

namespace kavo::web_server {
namespace readers_test {
namespace {

namespace dto = backend::dto;

json::Value tree(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

// `args` as the body's reader hands them to a handler; `text` must outlive
// the result.
CommandArgs given(const std::string& text) {
  json::TextReader in(text);
  ArgsText args;
  EXPECT_TRUE(read_args_text(in, args) && in.finish()) << text;
  return CommandArgs(args);
}

template <class T>
std::string shown(const ArgResult<T>& r) {
  if (!r) return "err " + r.error().code + " " + r.error().message;
  if constexpr (std::is_same_v<T, std::string_view>)
    return "ok " + std::string(*r);
  else if constexpr (std::is_same_v<T, domain::TaskId>)
    return "ok " + r->to_string();
  else
    return "ok " + json::write_compact(*r);
}

// The record read from the tree and from the body's text: the same record
// or the same refusal.
template <class T>
ArgResult<T> read_both(std::string_view command, const std::string& args) {
  auto from_tree = required_request<T>(command, tree(args));
  const auto from_text = required_request<T>(command, given(args));
  EXPECT_EQ(shown(from_text), shown(from_tree)) << args;
  return from_tree;
}

TEST(ErrorRecords, StatusesAndTheConflictRule) {
  struct Case {
    dto::ErrorDto in;
    std::string code;
    std::uint16_t status;
  };
  const std::vector<Case> cases{
      {{"INVALID", "invalid input: sprint version conflict: expected 1, actual 2"}, "CONFLICT", 409},
      {{"INVALID", "invalid input: issue Version conflict"}, "INVALID", 400},
      {{"STORE", "store error: version conflict"}, "STORE", 500},
      {{"INVALID", "invalid command args: unknown variant `version conflict`"}, "CONFLICT", 409},
      {{"invalid", "x"}, "invalid", 500},
      {{"NOT_FOUND ", "x"}, "NOT_FOUND ", 500},
      {{"NOT_FOUND", "x"}, "NOT_FOUND", 404},
      {{"UNKNOWN_COMMAND", "x"}, "UNKNOWN_COMMAND", 400},
      {{"UNAUTHORIZED", "x"}, "UNAUTHORIZED", 401},
      {{"FORBIDDEN", "x"}, "FORBIDDEN", 403},
      {{"SERIALIZATION", "x"}, "SERIALIZATION", 500},
      {{"GIT", "x"}, "GIT", 500},
      {{"", "x"}, "", 500},
  };
  for (const auto& c : cases) {
    const dto::ErrorDto out = normalize_invoke_error(c.in);
    EXPECT_EQ(out.code, c.code) << c.in.code << " " << c.in.message;
    EXPECT_EQ(out.message, c.in.message);
    EXPECT_EQ(status_for_error(out), c.status) << c.in.code;
  }
  EXPECT_EQ(invalid_args_error({"missing field `path`"}),
            (dto::ErrorDto{"INVALID", "invalid command args: missing field `path`"}));
  EXPECT_EQ(serialization_error({"recursion limit exceeded"}),
            (dto::ErrorDto{"SERIALIZATION", "failed to serialize response: recursion limit exceeded"}));
}

TEST(ArgReaders, LooseArguments) {
  struct Case {
    std::string args;
    std::string string_arg, task_id, usize, scope;
  };
  const std::string not_object = "err INVALID args must be an object";
  const std::string no_project = "err INVALID cmd requires args.projectId";
  const std::string no_task = "err INVALID cmd requires args.taskId";
  const std::string task = "11111111-1111-4111-8111-111111111111";
  const std::vector<Case> cases{
      {R"({"request":{"projectId":"p"}})", "ok p", no_task, "-", "err INVALID cmd requires args.scope"},
      {R"({"projectId":"p","limit":0,"scope":"global"})", "ok p", no_task, "0", "ok \"global\""},
      {R"({"request":"x","projectId":"p"})", no_project, no_task, "-", "err INVALID cmd requires args.scope"},
      {"null", not_object, no_task, "-", not_object},
      {"[1]", not_object, no_task, "-", not_object},
      {R"({"projectId":"","limit":-1})", "ok ", no_task, "-", "err INVALID cmd requires args.scope"},
      {R"({"projectId":5,"limit":2.5})", no_project, no_task, "-", "err INVALID cmd requires args.scope"},
      {R"({"limit":1e2,"scope":"Global"})", no_project, no_task, "-",
       "err INVALID invalid command args: unknown variant `Global`, expected `global` or `project`"},
      {R"({"limit":"10","scope":null})", no_project, no_task, "-",
       "err INVALID invalid command args: invalid type: null, expected string or map"},
      {R"({"limit":5.0,"scope":{"project":null}})", no_project, no_task, "-", "ok \"project\""},
      {R"({"limit":18446744073709551615})", no_project, no_task, "18446744073709551615",
       "err INVALID cmd requires args.scope"},
      {R"({"request":{"taskId":")" + task + R"("}})", no_project, no_task, "-",
       "err INVALID cmd requires args.scope"},
      {R"({"taskId":")" + task + R"("})", no_project, "ok " + task, "-",
       "err INVALID cmd requires args.scope"},
      {R"({"taskId":"abc"})", no_project, "err INVALID invalid task id: abc", "-",
       "err INVALID cmd requires args.scope"},
  };
  // Over a tree, and over the body's text, whose tree is made when asked.
  const auto check = [](const Case& c, const auto& args) {
    EXPECT_EQ(shown(string_arg(args, "projectId", "cmd")), c.string_arg) << c.args;
    EXPECT_EQ(shown(task_id_arg(args, "cmd")), c.task_id) << c.args;
    const auto limit = usize_arg(args, "limit");
    EXPECT_EQ(limit ? std::to_string(*limit) : "-", c.usize) << c.args;
    EXPECT_EQ(shown(skill_scope_arg(args, "cmd")), c.scope) << c.args;
  };
  for (const auto& c : cases) {
    check(c, tree(c.args));
    check(c, given(c.args));
  }
}

TEST(RequestRecords, FoundDecodedOrRefused) {
  struct Case {
    std::string args;
    std::string git_checkout;  // required
    std::string clone;         // optional
  };
  const std::vector<Case> cases{
      {R"({"request":{"projectId":"p","branch":"b"}})", R"(ok {"projectId":"p","branch":"b"})",
       "ok {}"},
      {R"({"projectId":"p","branch":"b","extra":1})", R"(ok {"projectId":"p","branch":"b"})",
       "ok {}"},
      {R"(["p","b"])", "err INVALID args must be an object", "err INVALID args must be an object"},
      {R"({"request":["p","b"]})", R"(ok {"projectId":"p","branch":"b"})",
       "err INVALID invalid command args: invalid type: string \"b\", expected struct OpenCodeConfig"},
      {R"({"request":["p"]})",
       "err INVALID invalid command args: invalid length 1, expected struct GitCheckoutRequestDto "
       "with 3 elements",
       "err INVALID invalid command args: invalid length 1, expected struct "
       "CloneOpenCodeProfileFromSeedRequestDto with 2 elements"},
      {R"({"request":["p","b","c"]})",
       "err INVALID invalid command args: invalid type: string \"c\", expected a boolean", "-"},
      {R"({"request":["p","b",true,1]})",
       "err INVALID invalid command args: invalid length 4, expected fewer elements in array", "-"},
      {"{}", "err INVALID git_checkout requires args.request", "none"},
      {"null", "err INVALID git_checkout requires args.request", "none"},
      // A null optional record is left out, as the desktop door reads it.
      {R"({"request":null})",
       "err INVALID invalid command args: invalid type: null, expected struct GitCheckoutRequestDto",
       "none"},
      {R"({"request":{}})", "err INVALID invalid command args: missing field `projectId`",
       "ok {}"},
      {R"({"projectId":null,"branch":"b"})",
       "err INVALID invalid command args: invalid type: null, expected a string", "-"},
      {"7", "err INVALID args must be an object", "err INVALID args must be an object"},
  };
  for (const auto& c : cases) {
    const json::Value args = tree(c.args);
    EXPECT_EQ(shown(required_request<dto::GitCheckoutRequestDto>("git_checkout", args)),
              c.git_checkout)
        << c.args;
    // Read from the body's text, the record or the refusal is the same.
    const CommandArgs text = given(c.args);
    EXPECT_EQ(shown(required_request<dto::GitCheckoutRequestDto>("git_checkout", text)),
              c.git_checkout)
        << c.args;
    if (c.clone == "-") continue;
    const auto clone = optional_request<dto::CloneOpenCodeProfileFromSeedRequestDto>(args);
    const auto clone_text = optional_request<dto::CloneOpenCodeProfileFromSeedRequestDto>(text);
    EXPECT_EQ(clone.has_value(), clone_text.has_value()) << c.args;
    if (clone && clone_text) {
      EXPECT_EQ(clone->has_value(), clone_text->has_value()) << c.args;
      if (*clone && *clone_text) {
        EXPECT_EQ(json::write_compact(**clone), json::write_compact(**clone_text)) << c.args;
      }
    } else if (!clone && !clone_text) {
      EXPECT_EQ(clone.error().message, clone_text.error().message) << c.args;
    }
    if (c.clone == "none") {
      ASSERT_TRUE(clone) << c.args;
      EXPECT_FALSE(*clone) << c.args;
    } else if (clone && *clone) {
      EXPECT_EQ("ok " + json::write_compact(**clone), c.clone) << c.args;
    } else {
      EXPECT_EQ(clone ? "none" : "err " + clone.error().code + " " + clone.error().message, c.clone)
          << c.args;
    }
  }
}

// Field kinds: defaulted texts, optional flags, integers in their range.
TEST(RequestRecords, FieldKinds) {
  const auto read = [](auto tag, std::string_view args) {
    using T = typename decltype(tag)::type;
    auto r = read_both<T>("cmd", std::string(args));
    return r ? "ok " + json::write_compact(*r) : "err " + r.error().message;
  };
  using TicketRead = std::type_identity<backend::dto::TicketReadRequestDto>;
  using SprintList = std::type_identity<backend::dto::SprintListRequestDto>;
  using ChangeProfile = std::type_identity<dto::ChangeAgentProfileRequestDto>;
  using TicketUpdate = std::type_identity<backend::dto::TicketUpdateRequestDto>;
  using CreateSkill = std::type_identity<dto::CreateSkillRequestDto>;
  EXPECT_EQ(read(TicketRead{}, R"({"ref":"#1","includeCarnet":null})"),
            R"(ok {"projectId":"","ref":"#1","includeCarnet":null})");
  EXPECT_EQ(read(TicketRead{}, R"({"ref":"#1","projectId":null})"),
            "err invalid command args: invalid type: null, expected a string");
  EXPECT_EQ(read(SprintList{}, R"({"request":{}})"), R"(ok {"projectId":""})");
  EXPECT_EQ(read(ChangeProfile{}, R"({"projectId":"p","agentId":"a","profileId":"f","rows":70000,"cols":1})"),
            "err invalid command args: invalid value: integer `70000`, expected u16");
  EXPECT_EQ(read(ChangeProfile{}, R"({"projectId":"p","agentId":"a","profileId":"f","rows":24.0,"cols":1})"),
            "err invalid command args: invalid type: floating point `24.0`, expected u16");
  EXPECT_EQ(read(TicketUpdate{}, R"({"ref":"#1","expectedVersion":-1})"),
            "err invalid command args: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read(CreateSkill{}, R"({"projectId":"p","name":"n","content":"c","scope":"Project"})"),
            "err invalid command args: unknown variant `Project`, expected `global` or `project`");
}

// Configuration documents read inside their requests, as stored documents
// are read: unknown keys dropped, absent optional documents passed on as
// none, and the first fault refusing the whole request.
TEST(ConfigurationDocuments, AcceptedAndRefused) {
  using PermsReq = dto::UpdateProjectPermissionsRequestDto;
  const auto perms = [](std::string_view args) {
    auto r = read_both<PermsReq>("update_project_permissions", std::string(args));
    return r ? "ok " + json::write_compact(*r) : "err " + r.error().message;
  };
  EXPECT_EQ(perms(R"({"projectId":"p"})"), R"(ok {"projectId":"p","permissions":null})");
  EXPECT_EQ(perms(R"({"projectId":"p","permissions":null})"), R"(ok {"projectId":"p","permissions":null})");
  const std::string full =
      R"(ok {"projectId":"p","permissions":{"rules":[{"capability":"read","effect":"allow","paths":[],"commands":[]}],"fallback":"ask"}})";
  EXPECT_EQ(perms(R"({"projectId":"p","x":1,"permissions":{"y":2,"fallback":"ask","rules":[{"z":3,"capability":"read","effect":"allow"}]}})"),
            full);
  EXPECT_EQ(perms(R"({"projectId":"p","permissions":{"fallback":"ask","rules":[{"capability":"read"}]}})"),
            "err invalid command args: missing field `effect`");
  EXPECT_EQ(perms(R"({"projectId":"p","permissions":{"rules":[]}})"),
            "err invalid command args: missing field `fallback`");
  EXPECT_EQ(perms(R"({"projectId":"p","permissions":{"fallback":"ask","rules":[{"capability":"read","effect":"allow","paths":"*.md"}]}})"),
            "err invalid command args: invalid type: string \"*.md\", expected a sequence");
  EXPECT_EQ(
      perms(R"({"projectId":"p","permissions":{"fallback":"ask","rules":[{"capability":"executeBash","effect":"deny","commands":[{"effect":"deny","matcher":{"value":"rm","kind":"prefix"}},{"effect":"allow","matcher":["exact","ls"]}]}]}})"),
      R"(ok {"projectId":"p","permissions":{"rules":[{"capability":"executeBash","effect":"deny","paths":[],"commands":[{"matcher":{"kind":"prefix","value":"rm"},"effect":"deny"},{"matcher":{"kind":"exact","value":"ls"},"effect":"allow"}]}],"fallback":"ask"}})");

  const auto system = [](std::string_view args) {
    auto r = read_both<dto::UpdateAgentSystemPermissionsRequestDto>(
        "update_agent_system_permissions", std::string(args));
    return r ? "ok " + json::write_compact(*r) : "err " + r.error().message;
  };
  EXPECT_EQ(system(R"({"projectId":"p","agentId":"a","permissions":{"network":"DENY"}})"),
            "err invalid command args: unknown variant `DENY`, expected one of `allow`, `deny`, `ask`");
  EXPECT_EQ(system(R"({"projectId":"p","agentId":"a","permissions":{"network":{"deny":null}}})"),
            R"(ok {"projectId":"p","agentId":"a","permissions":{"network":"deny"}})");
  EXPECT_EQ(system(R"({"projectId":"p","agentId":"a","permissions":{}})"),
            R"(ok {"projectId":"p","agentId":"a","permissions":{}})");

  const auto policy = [](std::string_view args) {
    auto r = read_both<dto::UpdateProjectMcpToolPermissionsRequestDto>(
        "update_project_mcp_tool_permissions", std::string(args));
    return r ? "ok " + json::write_compact(*r) : "err " + r.error().message;
  };
  EXPECT_EQ(policy(R"({"projectId":"p","policy":[["ticket_read"]]})"),
            policy(R"({"projectId":"p","policy":{"allowedTools":["ticket_read"]}})"));
  EXPECT_EQ(policy(R"({"projectId":"p","policy":null})"), R"(ok {"projectId":"p","policy":null})");

  const auto embedder = [](std::string_view profile) {
    auto r = read_both<dto::SaveEmbedderProfileRequestDto>(
        "save_embedder_profile", fmt::format(R"({{"profile":{}}})", profile));
    return r ? std::string("ok") : "err " + r.error().message;
  };
  EXPECT_EQ(embedder(R"({"id":"e","name":"n","strategy":"api","dimension":384})"), "ok");
  EXPECT_EQ(embedder(R"({"id":"e","name":"n","strategy":"none","dimension":0})"), "ok");
  EXPECT_EQ(embedder(R"({"id":"e","name":"n","strategy":"api","dimension":384.5})"),
            "err invalid command args: invalid type: floating point `384.5`, expected u64");
  EXPECT_EQ(embedder(R"({"id":"e","name":"n","strategy":"api","dimension":-1})"),
            "err invalid command args: invalid value: integer `-1`, expected u64");

  const auto seed = [](std::string_view opencode) {
    auto r = optional_request<dto::CloneOpenCodeProfileFromSeedRequestDto>(
        tree(fmt::format(R"({{"opencode":{}}})", opencode)));
    return r ? std::string("ok") : "err " + r.error().message;
  };
  EXPECT_EQ(seed(R"({"baseURL":"http://h","model":"m"})"), "ok");
  EXPECT_EQ(seed(R"({"model":"m"})"), "err invalid command args: missing field `baseURL`");
  EXPECT_EQ(seed(R"({"baseUrl":"http://h","model":"m"})"),
            "err invalid command args: missing field `baseURL`");
}

}  // namespace
}  // namespace readers_test
}  // namespace kavo::web_server
