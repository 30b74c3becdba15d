#include "infrastructure/session/opencode.hpp"

#include "base/lossy_utf8.hpp"
#include "base/utf8.hpp"
#include "domain/validation.hpp"
#include "infrastructure/session/json_fields.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure {

using domain::AgentSessionError;
using domain::ReplyEvent;
using domain::validation::trim_white_space;
using json::Value;
using Kind = json::Value::Kind;

namespace {

constexpr std::string_view kOpenCodeProgram = "OpenCode";

}  // namespace

Result<std::vector<std::string>, AgentSessionError> split_command_prefix(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  char quote = 0;
  for (std::size_t i = 0; i < command.size();) {
    const DecodedChar d = decode_utf8(command, i);
    const std::string_view bytes = command.substr(i, d.length);
    i += d.length;
    if (d.length == 1 && command[i - 1] == '\\') {
      if (i < command.size()) {
        const DecodedChar next = decode_utf8(command, i);
        word.append(command.substr(i, next.length));
        i += next.length;
      } else {
        word += '\\';
      }
      continue;
    }
    if (quote != 0) {
      if (d.length == 1 && command[i - 1] == quote)
        quote = 0;
      else
        word.append(bytes);
      continue;
    }
    if (d.length == 1 && (command[i - 1] == '"' || command[i - 1] == '\'')) {
      quote = command[i - 1];
    } else if (domain::validation::is_white_space(d.value)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(bytes);
    }
  }
  if (quote != 0)
    return std::unexpected(
        AgentSessionError::Start{"commande OpenCode invalide: guillemet non fermé"});
  if (!word.empty()) words.push_back(std::move(word));
  if (words.empty()) return std::unexpected(AgentSessionError::Start{"commande OpenCode vide"});
  return words;
}

std::string opencode_error_message(const Value& line) {
  const Value* error = line.find("error");
  if (error != nullptr && error->kind() == Kind::String) return std::string(error->as_string());
  if (const auto message = string_member(error, "message")) return std::string(*message);
  if (const auto message = string_member(member(error, "data"), "message"))
    return std::string(*message);
  return "OpenCode a signalé une erreur sans détail exploitable";
}

Result<OpenCodeLine, AgentSessionError> parse_jsonl_event(std::string_view raw) {
  const std::string_view line = trim_white_space(raw);
  if (line.empty()) return OpenCodeLine{};
  auto parsed = json::parse(line);
  if (!parsed)
    return std::unexpected(
        AgentSessionError::Decode{"ligne JSON OpenCode illisible: " + parsed.error().text()});
  const Value& v = *parsed;
  const auto type = string_member(&v, "type");
  if (!type) return OpenCodeLine{};
  if (*type == "text") {
    const auto text = string_member(v.find("part"), "text");
    return OpenCodeLine{OpenCodeLine::Text{std::string(text.value_or(""))}};
  }
  if (*type == "error") return OpenCodeLine{OpenCodeLine::Error{opencode_error_message(v)}};
  if (*type == "step_start" || *type == "step.start")
    return OpenCodeLine{OpenCodeLine::StepStart{}};
  if (*type == "step_finish" || *type == "step.finish")
    return OpenCodeLine{OpenCodeLine::StepFinish{}};
  return OpenCodeLine{};
}

Result<std::vector<ReplyEvent>, AgentSessionError> parse_jsonl_turn(
    const std::vector<std::string>& lines) {
  std::vector<ReplyEvent> events;
  std::string reply;
  bool saw_error = false;
  for (const std::string& l : lines) {
    OpenCodeLine parsed = KAVO_TRY(parse_jsonl_event(l));
    if (auto* text = std::get_if<OpenCodeLine::Text>(&parsed.kind)) {
      if (text->text.empty()) continue;
      reply += text->text;
      events.emplace_back(ReplyEvent::TextDelta{std::move(text->text)});
    } else if (auto* error = std::get_if<OpenCodeLine::Error>(&parsed.kind)) {
      events.emplace_back(ReplyEvent::Error{std::move(error->message)});
      saw_error = true;
    } else if (!std::holds_alternative<OpenCodeLine::Nothing>(parsed.kind)) {
      events.emplace_back(ReplyEvent::Progress{});
    }
  }
  if (!trim_white_space(reply).empty()) {
    events.emplace_back(ReplyEvent::Final{std::move(reply)});
    return events;
  }
  if (saw_error) return events;
  return std::unexpected(AgentSessionError::Decode{"OpenCode n'a produit aucun final textuel"});
}

Result<std::unique_ptr<OpenCodeSession>, AgentSessionError> OpenCodeSession::create(
    domain::SessionId id, std::string_view command, const std::vector<std::string>& args,
    std::string cwd, domain::EnvPairs env, std::optional<domain::SandboxPlan> sandbox,
    std::shared_ptr<domain::SandboxEnforcer> enforcer) {
  std::vector<std::string> words = KAVO_TRY(split_command_prefix(command));
  std::unique_ptr<OpenCodeSession> session(new OpenCodeSession());
  session->program_ = std::move(words.front());
  session->args_.assign(std::make_move_iterator(words.begin() + 1),
                        std::make_move_iterator(words.end()));
  session->args_.insert(session->args_.end(), args.begin(), args.end());
  session->cwd_ = std::move(cwd);
  session->env_ = std::move(env);
  session->id_ = id;
  session->sandbox_ = std::move(sandbox);
  session->enforcer_ = std::move(enforcer);
  return session;
}

SpawnLine OpenCodeSession::build_spawn_line(std::string_view prompt) const {
  SpawnLine line;
  line.program = program_;
  line.args = args_;
  // "--" keeps a prompt that begins with "-" from being read as an option.
  line.args.insert(line.args.end(), {"run", "--format", "json", "--", std::string(prompt)});
  line.cwd = cwd_;
  line.env = env_;
  line.sandbox = sandbox_;
  line.registration = registrar_.get();
  line.tell = registrar_.tell();
  return line;
}

Result<std::unique_ptr<domain::ReplyStream>, AgentSessionError> OpenCodeSession::send(
    std::string_view prompt) {
  return turn(prompt, {});
}

Result<std::unique_ptr<domain::ReplyStream>, AgentSessionError> OpenCodeSession::send_until_stopped(
    std::string_view prompt, std::unique_ptr<domain::Sender<ReplyEvent>> tap,
    std::stop_token stop) {
  auto result = turn(prompt, std::move(stop));
  if (tap) tap->close();
  return result;
}

Result<std::unique_ptr<domain::ReplyStream>, AgentSessionError> OpenCodeSession::turn(
    std::string_view prompt, std::stop_token stop) {
  ChildOptions options;
  options.null_stdin = true;
  options.keep_stderr = true;
  options.stop = std::move(stop);
  // Turns with a plan run confined like the Claude and Codex turns.
  ChildRun run = KAVO_TRY(run_child(build_spawn_line(prompt), options, enforcer_));
  const std::string stderr_text = lossy_utf8(run.stderr_text);
  if (stderr_text.find("server unavailable") != std::string::npos &&
      stderr_text.find("key=kavo") != std::string::npos)
    return std::unexpected(AgentSessionError::Start{"serveur MCP OpenCode `kavo` indisponible"});
  std::vector<std::string> errors;
  for (const std::string& l : run.lines)
    if (auto parsed = parse_jsonl_event(l))
      if (const auto* error = std::get_if<OpenCodeLine::Error>(&parsed->kind))
        errors.push_back(error->message);
  if (run.status.code != 0)
    return std::unexpected(failed_turn(kOpenCodeProgram, run, errors, {}, env_));
  auto events = KAVO_TRY(parse_jsonl_turn(run.lines));
  if (events.empty() || events.back().get_if<ReplyEvent::Final>() == nullptr)
    return std::unexpected(failed_turn(kOpenCodeProgram, run, errors, {}, env_));
  return stream_of(std::move(events));
}

}  // namespace kavo::infrastructure
