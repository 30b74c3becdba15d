#include "infrastructure/session/codex.hpp"

#include <algorithm>

#include "domain/validation.hpp"
#include "infrastructure/permission/codex.hpp"
#include "infrastructure/session/json_fields.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure {

using domain::AgentSessionError;
using domain::ReplyEvent;
using domain::validation::trim_white_space;
using json::Value;
using Kind = json::Value::Kind;

namespace {

constexpr std::string_view kNetworkVar = "CODEX_SANDBOX_NETWORK_DISABLED";
constexpr std::string_view kCodexProgram = "Codex";

std::optional<std::string> non_blank(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view t = trim_white_space(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> error_value_message(const Value* v) {
  if (v == nullptr) return std::nullopt;
  if (auto m = non_blank(string_member(v, "message"))) return m;
  if (v->kind() == Kind::String) return non_blank(v->as_string());
  return std::nullopt;
}

}  // namespace

std::string codex_error_message(const Value& line, const Value& item) {
  if (auto t = non_blank(string_member(&item, "text"))) return *t;
  if (auto t = non_blank(string_member(&item, "message"))) return *t;
  if (auto t = error_value_message(item.find("error"))) return *t;
  if (auto t = non_blank(string_member(&line, "stderr"))) return *t;
  if (auto t = non_blank(string_member(&line, "message"))) return *t;
  if (auto t = error_value_message(line.find("error"))) return *t;
  return "Codex a renvoyé une erreur.";
}

Result<CodexLine, AgentSessionError> parse_codex_event(std::string_view raw) {
  const std::string_view line = trim_white_space(raw);
  CodexLine out;
  if (line.empty()) return out;
  auto parsed = json::parse(line);
  if (!parsed)
    return std::unexpected(
        AgentSessionError::Decode{"ligne JSON illisible: " + parsed.error().text()});
  const Value& v = *parsed;
  const auto type = string_member(&v, "type");
  if (!type) return out;
  if (*type == "thread.started") {
    if (const auto id = string_member(&v, "thread_id")) out.thread_id = *id;
  } else if (*type == "turn.started" || *type == "turn.completed") {
    out.events.emplace_back(ReplyEvent::Progress{});
  } else if (*type == "turn.failed" || *type == "error") {
    std::string why = error_value_message(v.find("error"))
                          .or_else([&] { return non_blank(string_member(&v, "message")); })
                          .value_or("Codex a renvoyé une erreur.");
    out.events.emplace_back(ReplyEvent::Error{why});
    out.failure = std::move(why);
  } else if (*type == "item.completed") {
    const Value* item = v.find("item");
    const auto item_type = string_member(item, "type");
    if (!item_type) return out;
    if (*item_type == "error") {
      out.events.emplace_back(ReplyEvent::Error{codex_error_message(v, *item)});
    } else if (*item_type == "agent_message") {
      const auto text = string_member(item, "text");
      out.events.emplace_back(ReplyEvent::Final{std::string(text.value_or(""))});
    } else {
      out.events.emplace_back(ReplyEvent::ToolActivity{std::string(*item_type)});
    }
  }
  return out;
}

CodexExecSession::CodexExecSession(Setup setup, domain::SessionId id,
                                   std::optional<std::string> resume,
                                   std::shared_ptr<domain::SandboxEnforcer> enforcer)
    : setup_(std::move(setup)),
      id_(id),
      enforcer_(std::move(enforcer)),
      thread_id_(std::move(resume)) {}

std::optional<std::string> CodexExecSession::conversation_id() const {
  std::lock_guard lock(thread_mutex_);
  return thread_id_;
}

SpawnLine CodexExecSession::build_spawn_line(std::string_view prompt) const {
  SpawnLine line;
  line.program = setup_.program;
  line.args = {"exec", "--json", "--skip-git-repo-check"};
  if (!trim_white_space(setup_.sandbox_mode).empty()) {
    line.args.emplace_back("--sandbox");
    line.args.push_back(setup_.sandbox_mode);
  }
  if (setup_.sandbox_mode == "workspace-write") {
    for (const std::string& root : setup_.writable_roots) {
      if (root.empty()) continue;
      line.args.emplace_back("--add-dir");
      line.args.push_back(root);
    }
  }
  if (setup_.network_access) {
    line.args.emplace_back("-c");
    line.args.push_back(std::string("sandbox_workspace_write.network_access=") +
                        (*setup_.network_access ? "true" : "false"));
  }
  if (setup_.network_only_sandbox) {
    const std::string profile(kCodexNetworkOnlyProfile);
    for (std::string option : {"default_permissions=\"" + profile + "\"",
                               "permissions." + profile + ".filesystem={\":root\"=\"write\"}",
                               "permissions." + profile + ".network.enabled=false"}) {
      line.args.emplace_back("-c");
      line.args.push_back(std::move(option));
    }
  }
  if (auto thread = conversation_id()) {
    line.args.emplace_back("resume");
    line.args.push_back(std::move(*thread));
  }
  // A prompt that begins with "-" must not be read as an option.
  line.args.emplace_back("--");
  line.args.emplace_back(prompt);
  line.cwd = setup_.cwd;
  line.env = setup_.env;
  if (setup_.network_access) {
    const std::string value = *setup_.network_access ? "0" : "1";
    auto it = std::find_if(line.env.begin(), line.env.end(),
                           [](const auto& p) { return p.first == kNetworkVar; });
    if (it != line.env.end())
      it->second = value;
    else
      line.env.emplace_back(std::string(kNetworkVar), value);
  }
  line.sandbox = setup_.sandbox;
  line.registration = registrar_.get();
  line.tell = registrar_.tell();
  return line;
}

Result<std::unique_ptr<domain::ReplyStream>, AgentSessionError> CodexExecSession::send(
    std::string_view prompt) {
  return send_inner(nullptr, prompt, true);
}

Result<std::unique_ptr<domain::ReplyStream>, AgentSessionError> CodexExecSession::send_with_tap(
    std::string_view prompt, std::unique_ptr<domain::Sender<ReplyEvent>> tap) {
  return send_inner(std::move(tap), prompt, false);
}

Result<std::unique_ptr<domain::ReplyStream>, AgentSessionError>
CodexExecSession::send_until_stopped(std::string_view prompt,
                                     std::unique_ptr<domain::Sender<ReplyEvent>> tap,
                                     std::stop_token stop) {
  return send_inner(std::move(tap), prompt, false, std::move(stop));
}

Result<std::unique_ptr<domain::ReplyStream>, AgentSessionError> CodexExecSession::send_inner(
    std::unique_ptr<domain::Sender<ReplyEvent>> tap, std::string_view prompt, bool keep_notices,
    std::stop_token stop) {
  const SpawnLine line = build_spawn_line(prompt);
  auto turn = KAVO_TRY(run_parsed_turn<ReplyEvent::Final>(
      line, std::move(tap), enforcer_, [](const std::string& l) { return parse_codex_event(l); },
      std::move(stop)));

  std::vector<ReplyEvent> events;
  std::optional<std::string> held;
  std::optional<std::string> thread;
  std::vector<std::string> failures;
  std::vector<std::string> notes;
  const bool exited_badly = turn.run.status.code != 0;
  for (auto& parsed_line : turn.lines) {
    if (!parsed_line) {
      if (exited_badly && !held)
        return std::unexpected(failed_turn(kCodexProgram, turn.run, failures, notes, line.env));
      return std::unexpected(std::move(parsed_line.error()));
    }
    CodexLine parsed = std::move(*parsed_line);
    if (parsed.thread_id) thread = std::move(parsed.thread_id);
    if (parsed.failure) failures.push_back(std::move(*parsed.failure));
    for (ReplyEvent& e : parsed.events) {
      if (auto* final = std::get_if<ReplyEvent::Final>(&e.value)) {
        if (held && keep_notices) events.emplace_back(ReplyEvent::Announcement{std::move(*held)});
        held = std::move(final->text);
      } else {
        if (const auto* error = e.get_if<ReplyEvent::Error>(); error && !parsed.failure)
          notes.push_back(error->message);
        events.push_back(std::move(e));
      }
    }
  }
  if (thread) {
    std::lock_guard lock(thread_mutex_);
    thread_id_ = std::move(thread);
  }
  // Its error items alone are notes: the turn may still have answered.
  if (!held && (exited_badly || !failures.empty()))
    return std::unexpected(failed_turn(kCodexProgram, turn.run, failures, notes, line.env));
  if (held) events.emplace_back(ReplyEvent::Final{std::move(*held)});
  return stream_of(std::move(events));
}

}  // namespace kavo::infrastructure
