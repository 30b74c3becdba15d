#include "web-server/invoke/dispatch.hpp"

#include "base/invariant.hpp"
#include "json/codec.hpp"
#include "json/json.hpp"
#include "web-server/invoke/command_args.hpp"
#include "web-server/invoke/errors.hpp"
#include "web-server/invoke/table.hpp"
#include "web-server/state.hpp"

namespace kavo::web_server {

namespace dto = backend::dto;

namespace {

// The command as the body names it: its table entry, looked up while the
// reader still holds the text, or the name itself for a name outside the
// table, which is the answer's message.
struct CommandName {
  const CommandEntry* entry = nullptr;
  std::string unknown;
};

struct CommandNameCodec {
  static bool read(auto& in, CommandName& out) {
    if (in.peek() != json::Token::String) return in.fail_invalid_type("a string");
    std::string_view name;
    if (!in.string(name)) return false;
    out.entry = find_command(name);
    if (out.entry == nullptr) out.unknown.assign(name);
    return true;
  }
  static void write(json::Writer& w, const CommandName& c) {
    w.string(c.entry != nullptr ? c.entry->name : std::string_view(c.unknown));
  }
};

// A malformed or too deep `args` is refused with the body.
struct ArgsTextCodec {
  static bool read(json::TextReader& in, ArgsText& out) { return read_args_text(in, out); }
};

struct InvokeRequest {
  CommandName command;
  ArgsText args;
};
// The body is only ever read from text.
bool json_read(json::TextReader& in, InvokeRequest& out);

constexpr auto json_schema(json::Tag<InvokeRequest>) {
  using R = InvokeRequest;
  return json::record<R>("InvokeRequest", json::required<CommandNameCodec>("command", &R::command),
                         json::defaulted<ArgsTextCodec>("args", &R::args));
}

bool json_read(json::TextReader& in, InvokeRequest& out) {
  return json::SchemaCodec<InvokeRequest>::read(in, out);
}

// The answer as the connection sends it: the JSON body and its headers,
// as json_response gives them, without a tree made of a body that is text
// already.
HttpResponse json_answer(std::uint16_t status, std::string body,
                         const std::optional<std::string>& origin) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = "application/json";
  add_cors_headers(r, origin);
  return r;
}

// {"code":…,"message":…}: the keys are in order already, so the body is
// written straight into one buffer.
HttpResponse error_answer(std::uint16_t status, std::string_view code, std::string_view message,
                          const std::optional<std::string>& origin) {
  std::string body;
  body.reserve(code.size() + message.size() + 24);
  body += R"({"code":)";
  json::append_quoted(body, code);
  body += R"(,"message":)";
  json::append_quoted(body, message);
  body += '}';
  return json_answer(status, std::move(body), origin);
}

}  // namespace

backend::core::BackendCore& core_of(const ServerCore& server) {
  KAVO_INVARIANT(server.backend != nullptr, "a work command ran without a backend core");
  return *server.backend;
}

HttpResponse invoke(std::string_view body, ServerState& state,
                    const std::optional<std::string>& origin) {
  auto request = json::read<InvokeRequest>(body);
  if (!request)
    return error_answer(400, "INVALID", "invalid invoke request: " + request.error().text(),
                        origin);
  const CommandEntry* entry = request->command.entry;
  if (entry == nullptr)
    return error_answer(400, dto::kUnknownCommandCode,
                        "unknown command: " + request->command.unknown, origin);
  const ServerCore& server = state.core();
  // A server of devices alone (no backend core) still answers the probe.
  const bool runnable =
      entry->built() && (server.backend != nullptr || entry->name == "health");
  Outcome outcome = runnable ? entry->run(CommandArgs(request->args), server)
                             : std::unexpected(dto::ErrorDto{"INTERNAL", "not built"});
  if (!outcome) {
    const dto::ErrorDto e = normalize_invoke_error(std::move(outcome.error()));
    return error_answer(status_for_error(e), e.code, e.message, origin);
  }
  return json_answer(200, std::move(*outcome), origin);
}

}  // namespace kavo::web_server
