#include "infrastructure/session/claude.hpp"

#include <cmath>

#include "domain/validation.hpp"
#include "infrastructure/session/json_fields.hpp"
#include "infrastructure/timeparse.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure {

using domain::AgentSessionError;
using domain::ReplyEvent;
using json::Value;
using Kind = json::Value::Kind;

namespace {

constexpr double kSecondsLimit = 1e12;
constexpr std::string_view kClaudeProgram = "Claude Code";

std::vector<ReplyEvent> assistant_events(const Value& line) {
  std::vector<ReplyEvent> events;
  const Value* content = member(member(&line, "message"), "content");
  if (content == nullptr || content->kind() != Kind::Array) return events;
  for (const Value& block : content->as_array()) {
    const auto type = string_member(&block, "type");
    if (!type) continue;
    if (*type == "text") {
      if (const auto text = string_member(&block, "text"))
        events.emplace_back(ReplyEvent::TextDelta{std::string(*text)});
    } else if (*type == "tool_use") {
      const auto name = string_member(&block, "name");
      events.emplace_back(ReplyEvent::ToolActivity{std::string(name.value_or("outil"))});
    }
  }
  return events;
}

// A moment before the epoch cannot be told on the port: it is dropped.
std::optional<std::uint64_t> unsigned_reset(std::optional<std::int64_t> ms) {
  if (!ms || *ms < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*ms);
}

// What a failed result says: its text, else its list of errors, else its
// kind.
std::string result_error(const Value& line) {
  if (const auto text = string_member(&line, "result");
      text.has_value() && !domain::validation::trim_white_space(*text).empty())
    return std::string(*text);
  std::string joined;
  if (const Value* errors = line.find("errors"); errors != nullptr && errors->kind() == Kind::Array)
    for (const Value& e : errors->as_array())
      if (e.kind() == Kind::String) joined.append(joined.empty() ? "" : "\n").append(e.as_string());
  if (!joined.empty()) return joined;
  if (const auto subtype = string_member(&line, "subtype")) return std::string(*subtype);
  return "Claude Code a signalé une erreur sans détail";
}

}  // namespace

std::optional<std::int64_t> parse_reset_ms(const Value& info) {
  for (const std::string_view key : {"resetsAt", "resets_at", "reset_at", "resetAt", "reset"}) {
    if (!has_member(info, key)) continue;
    const Value& v = *info.find(key);
    switch (v.kind()) {
      case Kind::String: return parse_absolute_ms(v.as_string());
      case Kind::Unsigned: {
        const std::uint64_t u = v.as_unsigned();
        if (u <= 999'999'999'999ULL) return static_cast<std::int64_t>(u) * 1000;
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
      }
      case Kind::Signed: {
        const std::int64_t i = v.as_signed();
        if (i >= -999'999'999'999LL) return i * 1000;
        return i;
      }
      case Kind::Float: {
        const double f = v.as_float();
        if (std::isnan(f)) return std::nullopt;
        const double ms = std::fabs(f) < kSecondsLimit ? f * 1000 : f;
        if (ms >= 9.2233720368547758e18) return INT64_MAX;
        if (ms <= -9.2233720368547758e18) return INT64_MIN;
        return static_cast<std::int64_t>(std::trunc(ms));
      }
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

Result<ClaudeLine, AgentSessionError> parse_claude_event(std::string_view raw) {
  const std::string_view line = domain::validation::trim_white_space(raw);
  ClaudeLine out;
  if (line.empty()) return out;
  auto parsed = json::parse(line);
  if (!parsed)
    return std::unexpected(
        AgentSessionError::Decode{"ligne JSON illisible: " + parsed.error().text()});
  const Value& v = *parsed;
  if (const auto id = string_member(&v, "session_id")) out.session_id = *id;
  const auto type = string_member(&v, "type");
  if (!type) return out;
  if (*type == "system") {
    out.events.emplace_back(ReplyEvent::Progress{});
  } else if (*type == "assistant") {
    out.events = assistant_events(v);
  } else if (*type == "result") {
    const Value* is_error = v.find("is_error");
    if (is_error != nullptr && is_error->kind() == Kind::Bool && is_error->as_bool())
      out.events.emplace_back(ReplyEvent::Error{result_error(v)});
    else if (const auto result = string_member(&v, "result"))
      out.events.emplace_back(ReplyEvent::Final{std::string(*result)});
  } else if (*type == "rate_limit_event") {
    const Value* info = v.find("rate_limit_info");
    out.events.emplace_back(ReplyEvent::RateLimited{
        unsigned_reset(info != nullptr && has_member(v, "rate_limit_info") ? parse_reset_ms(*info)
                                                                           : std::nullopt)});
  }
  return out;
}

ClaudeSdkSession::ClaudeSdkSession(std::string command, std::string cwd,
                                   std::optional<domain::SandboxPlan> sandbox, domain::SessionId id,
                                   std::optional<std::string> resume,
                                   std::shared_ptr<domain::SandboxEnforcer> enforcer,
                                   domain::EnvPairs env)
    : command_(std::move(command)),
      cwd_(std::move(cwd)),
      env_(std::move(env)),
      sandbox_(std::move(sandbox)),
      id_(id),
      provider_session_(std::move(resume)),
      enforcer_(std::move(enforcer)) {}

std::optional<std::string> ClaudeSdkSession::conversation_id() const {
  std::lock_guard lock(provider_mutex_);
  return provider_session_;
}

SpawnLine ClaudeSdkSession::build_spawn_line(std::string_view prompt) const {
  SpawnLine line;
  line.program = command_;
  if (auto resume = conversation_id()) {
    line.args.emplace_back("--resume");
    line.args.push_back(std::move(*resume));
  }
  // "-p" is a flag: the prompt comes last, after "--", so that one that
  // begins with "-" is not read as an option.
  line.args.insert(line.args.end(), {"-p", "--output-format", "stream-json", "--verbose", "--",
                                     std::string(prompt)});
  line.cwd = cwd_;
  line.env = env_;
  line.sandbox = sandbox_;
  line.registration = registrar_.get();
  line.tell = registrar_.tell();
  return line;
}

Result<std::unique_ptr<domain::ReplyStream>, AgentSessionError> ClaudeSdkSession::send(
    std::string_view prompt) {
  return turn(prompt, nullptr);
}

Result<std::unique_ptr<domain::ReplyStream>, AgentSessionError> ClaudeSdkSession::send_with_tap(
    std::string_view prompt, std::unique_ptr<domain::Sender<ReplyEvent>> tap) {
  return turn(prompt, std::move(tap));
}

Result<std::unique_ptr<domain::ReplyStream>, AgentSessionError>
ClaudeSdkSession::send_until_stopped(std::string_view prompt,
                                     std::unique_ptr<domain::Sender<ReplyEvent>> tap,
                                     std::stop_token stop) {
  return turn(prompt, std::move(tap), std::move(stop));
}

Result<std::unique_ptr<domain::ReplyStream>, AgentSessionError> ClaudeSdkSession::turn(
    std::string_view prompt, std::unique_ptr<domain::Sender<ReplyEvent>> tap,
    std::stop_token stop) {
  const SpawnLine line = build_spawn_line(prompt);
  auto turn = KAVO_TRY(run_parsed_turn<ReplyEvent::TextDelta>(
      line, std::move(tap), enforcer_, [](const std::string& l) { return parse_claude_event(l); },
      std::move(stop)));

  std::vector<ReplyEvent> events;
  std::vector<std::string> errors;
  std::optional<std::string> session;
  bool final_seen = false;
  bool rate_limited = false;
  const bool exited_badly = turn.run.status.code != 0;
  for (auto& parsed_line : turn.lines) {
    if (!parsed_line) {
      if (exited_badly)
        return std::unexpected(failed_turn(kClaudeProgram, turn.run, errors, {}, line.env));
      return std::unexpected(std::move(parsed_line.error()));
    }
    ClaudeLine parsed = std::move(*parsed_line);
    if (parsed.session_id) session = std::move(parsed.session_id);
    for (ReplyEvent& e : parsed.events) {
      final_seen = e.get_if<ReplyEvent::Final>() != nullptr;
      if (const auto* error = e.get_if<ReplyEvent::Error>()) errors.push_back(error->message);
      rate_limited = rate_limited || e.get_if<ReplyEvent::RateLimited>() != nullptr;
      events.push_back(std::move(e));
      if (final_seen) break;
    }
    if (final_seen) break;
  }
  if (session) {
    std::lock_guard lock(provider_mutex_);
    provider_session_ = std::move(session);
  }
  // A limit without an answer is the session limit's to handle.
  if (!final_seen && !rate_limited && (exited_badly || !errors.empty()))
    return std::unexpected(failed_turn(kClaudeProgram, turn.run, errors, {}, line.env));
  return stream_of(std::move(events));
}

}  // namespace kavo::infrastructure
