#include "infrastructure/orchestrator/mcp/tools.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "base/overloaded.hpp"
#include "base/text_formatter.hpp"
#include "domain/permission/mcp_tool_permissions.hpp"
#include "infrastructure/orchestrator/mcp/templates.hpp"
#include "infrastructure/orchestrator/mcp/tickets.hpp"

template <>
struct fmt::formatter<kavo::domain::OrchestratorError> : kavo::TextFormatter {
  auto format(const kavo::domain::OrchestratorError& e, fmt::format_context& ctx) const {
    return write(e.message(), ctx);
  }
};

#include "base/error_enum_format.hpp"

namespace kavo::infrastructure {

KAVO_ERROR_MESSAGE(ToolMapError)

namespace {

json::Value property(std::string_view type, std::string_view description) {
  return sorted_object({{"type", json::Value(type)}, {"description", json::Value(description)}});
}

json::Value enum_property(std::initializer_list<std::string_view> values,
                          std::string_view description) {
  json::Array list;
  for (auto v : values) list.emplace_back(v);
  return sorted_object({{"type", json::Value("string")},
                        {"enum", json::Value(std::move(list))},
                        {"description", json::Value(description)}});
}

json::Value target_property() { return property("string", "Target agent display name."); }

std::vector<ToolDef> agent_tools() {
  std::vector<ToolDef> t;
  t.push_back({"kavo_list_agents",
               "List the Kavo agents declared in the project's manifest. Returns the agents "
               "inline as a JSON array (id, name, profile, origin, \u2026).",
               object_schema({}, {})});
  t.push_back({"kavo_ask_agent",
               "Ask another Kavo agent to handle a task and wait for its final answer. Kavo "
               "launches or reattaches the target through its structured/headless profile, "
               "captures the target turn's Final, and returns it inline. The target does not "
               "call a reply tool or manage tickets.",
               object_schema(
                   {{"target", target_property()},
                    {"task", property("string", "Task or question to send to the target agent.")}},
                   {"target", "task"})});
  t.push_back(
      {"kavo_run_in_background",
       "Run a command as a first-class Kavo background task. Returns the task id immediately; "
       "completion is delivered later to your inbox.",
       object_schema(
           {{"label", property("string", "Human-facing label for the background task.")},
            {"command", property("string", "Executable to run.")},
            {"args", sorted_object({{"type", json::Value("array")},
                                    {"items", sorted_object({{"type", json::Value("string")}})},
                                    {"description", json::Value("Command arguments.")}})},
            {"cwd", property("string",
                             "Working directory under the project root. Defaults to the project "
                             "root.")},
            {"deadline_ms", property("number", "Optional absolute deadline, epoch milliseconds.")}},
           {"label", "command"})});
  t.push_back(
      {"kavo_launch_agent",
       "Launch (or attach) an Kavo agent. Fire-and-forget: returns once Kavo has started the "
       "agent, without waiting for any work.",
       object_schema(
           {{"target", target_property()},
            {"profile",
             property("string", "Optional profile reference for a not-yet-created agent.")},
            {"task", property("string", "Optional initial task/context for the launched agent.")},
            {"visibility", enum_property({"background", "visible"},
                                         "Where to place the session (default background).")},
            {"nodeId",
             property("string",
                      "Target layout cell id, required when visibility is \"visible\".")}},
           {"target"})});
  t.push_back({"kavo_stop_agent", "Stop a running Kavo agent by killing its terminal session.",
               object_schema({{"target", target_property()}}, {"target"})});
  t.push_back(
      {"kavo_update_context", "Overwrite an Kavo agent's `.md` context with a new Markdown body.",
       object_schema(
           {{"target", target_property()}, {"context", property("string", "New Markdown body.")}},
           {"target", "context"})});
  t.push_back(
      {"kavo_context_read",
       "Read an Kavo-owned context (under Kavo's reader/writer file guard). Omit `target` for the "
       "global project context, or pass an agent's display name for that agent's `.md`. Reading "
       "is shared (never blocks other readers).",
       object_schema(
           {{"target",
             property("string", "Agent display name. Omit for the global project context.")}},
           {})});
  t.push_back(
      {"kavo_context_propose",
       "Propose new Markdown content for an Kavo-owned context (under the file guard). For an "
       "agent's `.md` this writes directly; for the **global** project context it is only a "
       "*proposal* (the global context is single-writer \u2014 reserved to the orchestrator \u2014 "
       "so your change is recorded for validation, not applied).",
       object_schema({{"target", property("string",
                                          "Agent display name. Omit to target the global project "
                                          "context (proposal only).")},
                      {"content", property("string", "The proposed Markdown body.")}},
                     {"content"})});
  t.push_back(
      {"kavo_memory_read",
       "Read project memory (under the file guard). Omit `slug` for the aggregated index, "
       "or pass a note slug for one note.",
       object_schema(
           {{"slug", property("string", "Memory note slug. Omit for the aggregated index.")}},
           {})});
  t.push_back({"kavo_memory_write",
               "Write (create or replace) a project memory note under the file guard. Memory is "
               "shared across the project's agents.",
               object_schema({{"slug", property("string", "Memory note slug (kebab-case).")},
                              {"content", property("string", "The Markdown body to store.")}},
                             {"slug", "content"})});
  t.push_back(
      {"kavo_skill_read",
       "Read the full body of an Kavo skill assigned to you, by name \u2014 call this to actually "
       "execute/follow a skill listed in your \u00ab Skills disponibles \u00bb section. Resolves "
       "project scope first, then global. Returns the skill's Markdown inline.",
       object_schema({{"name", property("string", "Skill name (as listed in your context).")}},
                     {"name"})});
  t.push_back({"kavo_workstate_read",
               "Read what every Kavo agent is doing right now (the project live-state). Returns a "
               "JSON array, one row per agent: name, status (idle|working|blocked|waiting|done), "
               "short intent, and optional current/last-delegation ticket. Last-writer-wins, not "
               "real-time.",
               object_schema({}, {})});
  t.push_back(
      {"kavo_workstate_set",
       "Publish your own current status to the project live-state so other agents can "
       "coordinate. Writes only YOUR row (keyed on your identity). `status` is required; "
       "`intent`/`progress`/`ticket`/`lastDelegation` are optional. Acknowledged only (no reply).",
       object_schema(
           {{"status", enum_property({"idle", "working", "blocked", "waiting", "done"},
                                     "Your coarse status right now.")},
            {"intent", property("string", "Short description of what you are doing.")},
            {"progress", property("string", "Optional finer-grained progress note.")},
            {"ticket", property("string", "Optional id of the ticket you are currently handling.")},
            {"lastDelegation",
             property("string", "Optional id of the most recent delegation you issued.")}},
           {"status"})});
  t.push_back(
      {"kavo_create_skill",
       "Create a reusable Kavo skill (Markdown) in the project or global scope.",
       object_schema({{"name", property("string", "Skill name (also the .md stem).")},
                      {"context", property("string", "Markdown body of the skill.")},
                      {"scope", enum_property({"project", "global"}, "Scope (default project).")}},
                     {"name", "context"})});
  return t;
}

}  // namespace

std::vector<ToolDef> catalogue() {
  std::vector<ToolDef> all = agent_tools();
  for (auto& t : tickets::catalogue()) all.push_back(std::move(t));
  for (auto& t : templates::catalogue()) all.push_back(std::move(t));
  return all;
}

std::vector<std::string_view> classified_tool_names() {
  std::vector<std::string_view> names;
  for (const auto& c : domain::classified_tool_names)
    if (c.read_only) names.push_back(c.name);
  for (const auto& c : domain::classified_tool_names)
    if (!c.read_only) names.push_back(c.name);
  return names;
}

bool is_ticket_tool(std::string_view name) { return tickets::is_ticket_tool(name); }
bool is_template_tool(std::string_view name) { return templates::is_template_tool(name); }

namespace {

using Request = domain::OrchestratorRequest;
using Field = std::optional<std::string> Request::*;

struct StringArg {
  std::string_view key;
  Field field;
};

struct Mapping {
  std::string_view tool;
  std::string_view action;
  std::vector<StringArg> strings;
};

const std::vector<Mapping>& mappings() {
  static const std::vector<Mapping> table = {
      {"kavo_list_agents", "agent.list", {}},
      {"kavo_ask_agent",
       "agent.message",
       {{"target", &Request::target_agent}, {"task", &Request::task}}},
      {"kavo_run_in_background",
       "background.run",
       {{"label", &Request::label}, {"command", &Request::command}, {"cwd", &Request::cwd}}},
      {"kavo_launch_agent",
       "agent.run",
       {{"target", &Request::target_agent},
        {"profile", &Request::profile},
        {"task", &Request::task},
        {"visibility", &Request::visibility}}},
      {"kavo_stop_agent", "agent.stop", {{"target", &Request::target_agent}}},
      {"kavo_update_context",
       "agent.update_context",
       {{"target", &Request::target_agent}, {"context", &Request::context}}},
      {"kavo_context_read", "context.read", {{"target", &Request::target_agent}}},
      {"kavo_context_propose",
       "context.propose",
       {{"target", &Request::target_agent}, {"content", &Request::content}}},
      {"kavo_memory_read", "memory.read", {{"slug", &Request::slug}}},
      {"kavo_memory_write",
       "memory.write",
       {{"slug", &Request::slug}, {"content", &Request::content}}},
      {"kavo_skill_read", "skill.read", {{"name", &Request::name}}},
      {"kavo_workstate_read", "workstate.read", {}},
      {"kavo_workstate_set",
       "workstate.set",
       {{"status", &Request::status},
        {"intent", &Request::intent},
        {"progress", &Request::progress},
        {"ticket", &Request::ticket},
        {"lastDelegation", &Request::last_delegation}}},
      {"kavo_create_skill",
       "skill.create",
       {{"name", &Request::name}, {"context", &Request::context}, {"scope", &Request::scope}}},
  };
  return table;
}

std::optional<std::string_view> string_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = args.find(key);
  return v && v->kind() == json::Value::Kind::String ? std::optional(v->as_string()) : std::nullopt;
}

}  // namespace

Result<domain::OrchestratorCommand, ToolMapError> map_tool_call(std::string_view name,
                                                                const json::Value& arguments,
                                                                std::string_view requester) {
  if (arguments.kind() != json::Value::Kind::Object)
    return std::unexpected(ToolMapError::InvalidArguments{std::string(name)});
  const auto& table = mappings();
  const auto it =
      std::find_if(table.begin(), table.end(), [&](const Mapping& m) { return m.tool == name; });
  if (it == table.end()) return std::unexpected(ToolMapError::UnknownTool{std::string(name)});

  Request request;
  request.type = std::string(it->action);
  request.requested_by = std::string(requester);
  for (const auto& arg : it->strings)
    if (const auto s = string_arg(arguments, arg.key)) request.*arg.field = *s;

  if (name == "kavo_run_in_background") {
    auto bad = [&] { return std::unexpected(ToolMapError::InvalidArguments{std::string(name)}); };
    if (const json::Value* args = arguments.find("args")) {
      if (args->kind() != json::Value::Kind::Array) return bad();
      for (const auto& a : args->as_array()) {
        if (a.kind() != json::Value::Kind::String) return bad();
        request.args.emplace_back(a.as_string());
      }
    }
    if (const json::Value* deadline = arguments.find("deadline_ms")) {
      // The reader holds an integer written without fraction or exponent
      // as Unsigned; anything else is refused.
      if (deadline->kind() != json::Value::Kind::Unsigned) return bad();
      request.deadline_ms = deadline->as_unsigned();
    }
  }
  if (name == "kavo_launch_agent") {
    if (const auto node = string_arg(arguments, "nodeId"))
      if (auto id = Uuid::parse(*node)) request.node_id = domain::NodeId::from_uuid(*id);
  }

  auto command = request.validate();
  if (!command) return std::unexpected(ToolMapError::Validation{std::move(command.error())});
  return std::move(*command);
}

std::optional<std::string_view> tool_of(const domain::OrchestratorCommand& command) {
  using C = domain::OrchestratorCommand;
  using Tool = std::optional<std::string_view>;
  return std::visit(
      Overloaded{
          [](const C::AgentRun&) -> Tool { return "kavo_launch_agent"; },
          [](const C::AgentStop&) -> Tool { return "kavo_stop_agent"; },
          [](const C::AgentUpdateContext&) -> Tool { return "kavo_update_context"; },
          [](const C::AgentMessage&) -> Tool { return "kavo_ask_agent"; },
          [](const C::AgentReply&) -> Tool { return std::nullopt; },
          [](const C::AgentList&) -> Tool { return "kavo_list_agents"; },
          [](const C::SkillCreate&) -> Tool { return "kavo_create_skill"; },
          [](const C::ContextRead&) -> Tool { return "kavo_context_read"; },
          [](const C::ContextPropose&) -> Tool { return "kavo_context_propose"; },
          [](const C::MemoryRead&) -> Tool { return "kavo_memory_read"; },
          [](const C::SkillRead&) -> Tool { return "kavo_skill_read"; },
          [](const C::MemoryWrite&) -> Tool { return "kavo_memory_write"; },
          [](const C::WorkstateRead&) -> Tool { return "kavo_workstate_read"; },
          [](const C::WorkstateSet&) -> Tool { return "kavo_workstate_set"; },
          [](const C::BackgroundRun&) -> Tool { return "kavo_run_in_background"; },
      },
      command.value);
}

}  // namespace kavo::infrastructure
