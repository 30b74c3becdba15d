#include "infrastructure/session/openai_compat.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "base/lossy_utf8.hpp"
#include "domain/validation.hpp"
#include "infrastructure/child.hpp"
#include "infrastructure/fs/atomic_write.hpp"
#include "infrastructure/session/process.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure {

using domain::AgentSessionError;
using domain::ReplyEvent;
using json::Value;
using Kind = json::Value::Kind;

namespace {

constexpr std::uint16_t kDefaultMaxToolIterations = 16;

void send_tap(domain::Sender<ReplyEvent>* tap, const ReplyEvent& event) {
  if (tap != nullptr) tap->send(event);
}

Value text_message(std::string_view role, std::string_view content) {
  return Value(json::Object{{"content", Value(content)}, {"role", Value(role)}});
}

// Failures of the connection or of the request itself, as opposed to a
// request that could not be made at all.
bool connection_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_WEIRD_SERVER_REPLY: return true;
    default: return false;
  }
}

// What one exchange gathers while curl runs it.
struct Exchange {
  CURL* handle = nullptr;
  std::string content_type;
  long status = 0;
  bool body_started = false;
  bool streaming = false;
  bool accepted = false;
  std::string whole;
  std::optional<SseReader> reader;
  std::optional<AgentSessionError> failure;
  std::function<void()> on_accept;
  SseReader::Emit emit;
};

std::string lower_visible(std::string_view value) {
  std::string out;
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || (u < 0x20 && c != '\t') || u == 0x7F) return "";
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return out;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    ex->content_type.clear();
  } else if (line.size() > 13 && lower_visible(line.substr(0, 13)) == "content-type:") {
    std::string_view value = line.substr(13);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    ex->content_type = lower_visible(value);
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  // The status is known before the first body byte: the body is read only
  // under a 2xx status.
  if (!ex->body_started) {
    ex->body_started = true;
    curl_easy_getinfo(ex->handle, CURLINFO_RESPONSE_CODE, &ex->status);
    if (ex->status < 200 || ex->status > 299) return 0;
    ex->on_accept();
    ex->accepted = true;
    ex->streaming = ex->content_type.find("text/event-stream") != std::string::npos;
    if (ex->streaming) ex->reader.emplace(ex->emit);
  }
  if (ex->streaming) {
    if (auto fed = ex->reader->feed(std::string_view(data, n)); !fed) {
      ex->failure = std::move(fed.error());
      return 0;
    }
  } else {
    ex->whole.append(data, n);
  }
  return n;
}

// Wakes the exchange's wait when the turn is given up.
struct WakeExchange {
  CURLM* multi;
  void operator()() const { curl_multi_wakeup(multi); }
};

// Runs the request to its end; none when `stop` fired first (the request is
// then abandoned and its connection dropped).
std::optional<CURLcode> perform(CURLM* multi, CURL* curl, const std::stop_token& stop) {
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_FAILED_INIT;
  std::optional<CURLcode> code;
  {
    // Declared inside, so it is gone (and no wake-up runs) before the
    // handle leaves the multi handle.
    std::optional<std::stop_callback<WakeExchange>> on_stop;
    if (stop.stop_possible()) on_stop.emplace(stop, WakeExchange{multi});
    for (;;) {
      if (stop.stop_requested()) break;
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        code = CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) {
        int queued = 0;
        code = CURLE_GOT_NOTHING;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued))
          if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl) code = msg->data.result;
        break;
      }
      if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
        code = CURLE_FAILED_INIT;
        break;
      }
    }
  }
  curl_multi_remove_handle(multi, curl);
  return code;
}

}  // namespace

struct OpenAiCompatibleSession::Failure {
  AgentSessionError error;
  // The endpoint refused the request (400, 404, 422): the one failure on
  // which tools are given up.
  bool refused = false;
};

Result<std::unique_ptr<OpenAiCompatibleSession>, AgentSessionError> OpenAiCompatibleSession::create(
    domain::SessionId id, domain::HttpChatConfig config, std::string_view folder,
    std::string_view system_prompt, std::shared_ptr<domain::ToolInvoker> tool_invoker) {
  static const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  std::unique_ptr<OpenAiCompatibleSession> s(new OpenAiCompatibleSession());
  CURL* curl = curl_ready ? curl_easy_init() : nullptr;
  if (curl == nullptr)
    return std::unexpected(AgentSessionError::Start{"client HTTP invalide: curl_easy_init failed"});
  s->http_ = curl;
  CURLM* multi = curl_multi_init();
  if (multi == nullptr)
    return std::unexpected(
        AgentSessionError::Start{"client HTTP invalide: curl_multi_init failed"});
  s->multi_ = multi;
  if (config.api_key_env) {
    const char* value = std::getenv(config.api_key_env->c_str());
    if (value == nullptr || !valid_utf8(value))
      return std::unexpected(AgentSessionError::Start{
          "variable d'environnement `" + *config.api_key_env + "` introuvable pour la clé API"});
    s->api_key_ = value;
  }
  std::string dir(folder);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  s->transcript_path_ = dir + "/chat-transcript.json";

  const int fd = ::open(s->transcript_path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    s->messages_.push_back(text_message("system", system_prompt));
  } else if (fd < 0) {
    return std::unexpected(AgentSessionError::Io{"lecture transcript: " + errno_text(errno)});
  } else {
    UniqueFd file(fd);
    std::string text;
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got == 0) break;
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(AgentSessionError::Io{"lecture transcript: " + errno_text(errno)});
      }
      text.append(buffer, static_cast<std::size_t>(got));
    }
    if (!valid_utf8(text))
      return std::unexpected(
          AgentSessionError::Io{"lecture transcript: stream did not contain valid UTF-8"});
    auto history = json::read<std::vector<Value>>(text);
    if (!history)
      return std::unexpected(
          AgentSessionError::Decode{"transcript JSON illisible: " + history.error().text()});
    s->messages_ = std::move(*history);
  }
  s->endpoint_url_ = chat_completions_endpoint(config.endpoint);
  s->config_ = std::move(config);
  s->id_ = id;
  s->tool_invoker_ = std::move(tool_invoker);
  return s;
}

OpenAiCompatibleSession::~OpenAiCompatibleSession() {
  if (http_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(http_));
  if (multi_ != nullptr) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

std::vector<Value> OpenAiCompatibleSession::messages() const {
  std::lock_guard lock(messages_mutex_);
  return messages_;
}

void OpenAiCompatibleSession::append(Value message) {
  std::lock_guard lock(messages_mutex_);
  messages_.push_back(std::move(message));
}

Result<void, AgentSessionError> OpenAiCompatibleSession::persist_transcript() {
  const std::filesystem::path parent = std::filesystem::path(transcript_path_).parent_path();
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return std::unexpected(AgentSessionError::Io{"création run dir: " + ec.message()});
  std::lock_guard lock(messages_mutex_);
  Value all(json::Array(messages_.begin(), messages_.end()));
  all.sort_keys();
  // Written beside and renamed over, so a torn write never leaves a
  // transcript that the next session refuses.
  if (auto written = replace_file(transcript_path_, json::write(all)); !written)
    return std::unexpected(
        AgentSessionError::Io{"écriture transcript: " + written.error().message()});
  return {};
}

std::vector<domain::ToolSpec> OpenAiCompatibleSession::effective_tools() {
  {
    std::lock_guard lock(flags_mutex_);
    if (tools_disabled_) return {};
  }
  if (!tool_invoker_) return {};
  return tool_invoker_->tools();
}

void OpenAiCompatibleSession::disable_tools_once(std::vector<ReplyEvent>& events,
                                                 domain::Sender<ReplyEvent>* tap) {
  std::lock_guard lock(flags_mutex_);
  tools_disabled_ = true;
  if (tools_notice_sent_) return;
  tools_notice_sent_ = true;
  ReplyEvent notice(ReplyEvent::Announcement{std::string(kToolsDisabledNotice)});
  send_tap(tap, notice);
  events.push_back(std::move(notice));
}

Result<ChatOutcome, OpenAiCompatibleSession::Failure> OpenAiCompatibleSession::exchange(
    const std::vector<Value>& messages, const std::vector<domain::ToolSpec>& tools,
    domain::Sender<ReplyEvent>* tap, const std::stop_token& stop) {
  json::Object body{{"messages", Value(json::Array(messages.begin(), messages.end()))},
                    {"model", Value(config_.model)},
                    {"stream", Value(true)}};
  if (!tools.empty()) {
    json::Array offered;
    for (const domain::ToolSpec& t : tools) offered.push_back(tool_spec_to_openai(t));
    body.emplace_back("tools", Value(std::move(offered)));
  }
  Value request(std::move(body));
  request.sort_keys();
  const std::string payload = json::write_compact(request);

  std::lock_guard http_lock(http_mutex_);
  CURL* curl = static_cast<CURL*>(http_);
  curl_easy_reset(curl);
  char error_buffer[CURL_ERROR_SIZE] = {};
  Exchange ex;
  ex.emit = [tap](const ReplyEvent& e) { send_tap(tap, e); };
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  std::string authorization;
  if (api_key_) {
    authorization = "Authorization: Bearer " + *api_key_;
    headers = curl_slist_append(headers, authorization.c_str());
  }
  // curl adds "Expect: 100-continue" to large bodies; the server is not
  // asked to confirm anything.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, endpoint_url_.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (config_.connect_timeout_ms)
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(*config_.connect_timeout_ms));
  if (config_.request_timeout_ms)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(*config_.request_timeout_ms));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
  ex.handle = curl;
  ex.on_accept = [this] {
    std::lock_guard lock(flags_mutex_);
    awaiting_first_answer_ = false;
  };
  const std::optional<CURLcode> performed = perform(static_cast<CURLM*>(multi_), curl, stop);
  curl_slist_free_all(headers);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  if (!performed)
    return std::unexpected(Failure{AgentSessionError::Io{std::string(domain::kTurnStopped)}});
  const CURLcode code = *performed;
  const std::string description = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);

  if (ex.failure) return std::unexpected(Failure{std::move(*ex.failure)});
  if (!ex.accepted && (code == CURLE_OK || code == CURLE_WRITE_ERROR)) {
    // Either the body was refused unread, or there was none.
    if (!ex.body_started) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &ex.status);
    if (ex.status >= 200 && ex.status <= 299) {
      ex.on_accept();
      ex.accepted = true;
      ex.streaming = ex.content_type.find("text/event-stream") != std::string::npos;
      if (ex.streaming) ex.reader.emplace(ex.emit);
    } else if (ex.status == 400 || ex.status == 404 || ex.status == 422) {
      return std::unexpected(Failure{
          AgentSessionError::Start{"endpoint OpenAI-compatible rejected request with HTTP " +
                                   status_text(ex.status)},
          true});
    } else {
      return std::unexpected(Failure{AgentSessionError::Io{
          "endpoint OpenAI-compatible returned HTTP " + status_text(ex.status)}});
    }
  }
  if (code != CURLE_OK) {
    if (ex.accepted)
      return std::unexpected(Failure{AgentSessionError::Io{
          (ex.streaming ? "lecture flux SSE: " : "lecture réponse HTTP: ") + description}});
    bool awaiting = false;
    {
      std::lock_guard lock(flags_mutex_);
      awaiting = awaiting_first_answer_;
    }
    if (awaiting && connection_failure(code))
      return std::unexpected(
          Failure{AgentSessionError::Start{"endpoint OpenAI-compatible indisponible"}});
    return std::unexpected(
        Failure{AgentSessionError::Io{"communication endpoint OpenAI-compatible: " + description}});
  }
  if (ex.streaming) {
    auto outcome = ex.reader->finish();
    if (!outcome) return std::unexpected(Failure{std::move(outcome.error())});
    return std::move(*outcome);
  }
  auto outcome = read_whole_answer(ex.whole, ex.emit);
  if (!outcome) return std::unexpected(Failure{std::move(outcome.error())});
  return std::move(*outcome);
}

void OpenAiCompatibleSession::apply_tool_calls(const std::vector<OpenAiToolCall>& calls,
                                               std::vector<ReplyEvent>& events,
                                               domain::Sender<ReplyEvent>* tap) {
  json::Array requested;
  for (const OpenAiToolCall& call : calls)
    requested.push_back(Value(json::Object{
        {"function",
         Value(json::Object{{"arguments", Value(call.arguments)}, {"name", Value(call.name)}})},
        {"id", Value(call.id)},
        {"type", Value("function")}}));
  append(Value(json::Object{{"content", Value(nullptr)},
                            {"role", Value("assistant")},
                            {"tool_calls", Value(std::move(requested))}}));
  for (const OpenAiToolCall& call : calls) {
    ReplyEvent activity(ReplyEvent::ToolActivity{call.name});
    send_tap(tap, activity);
    events.push_back(std::move(activity));
    std::string result;
    if (tool_invoker_) {
      auto called = tool_invoker_->call(call.name, call.arguments);
      result = called ? std::move(*called) : "Tool invocation failed: " + called.error().message();
    } else {
      result = "Tool invocation unavailable";
    }
    append(Value(json::Object{{"content", Value(std::move(result))},
                              {"role", Value("tool")},
                              {"tool_call_id", Value(call.id)}}));
  }
}

Result<std::vector<ReplyEvent>, AgentSessionError> OpenAiCompatibleSession::send_inner(
    std::string_view prompt, domain::Sender<ReplyEvent>* tap, const std::stop_token& stop) {
  append(text_message("user", prompt));
  std::vector<ReplyEvent> events;
  events.emplace_back(ReplyEvent::Progress{});
  send_tap(tap, events.back());
  const std::uint16_t max = config_.max_tool_iterations.value_or(kDefaultMaxToolIterations);
  for (std::uint32_t i = 0;; ++i) {
    if (stop.stop_requested())
      return std::unexpected(AgentSessionError::Io{std::string(domain::kTurnStopped)});
    std::vector<domain::ToolSpec> tools = effective_tools();
    auto outcome = exchange(messages(), tools, tap, stop);
    if (!outcome && outcome.error().refused && !tools.empty()) {
      disable_tools_once(events, tap);
      outcome = exchange(messages(), {}, tap, stop);
    }
    if (!outcome) return std::unexpected(std::move(outcome.error().error));
    for (ReplyEvent& e : outcome->events) events.push_back(std::move(e));
    const std::string& reply = domain::validation::trim_white_space(outcome->content).empty()
                                   ? outcome->reasoning
                                   : outcome->content;
    if (outcome->tool_calls.empty() || i >= max) {
      const std::string text =
          outcome->tool_calls.empty() ? reply : std::string(kToolIterationsStop);
      append(text_message("assistant", text));
      events.emplace_back(ReplyEvent::Final{text});
      KAVO_TRY(persist_transcript());
      return events;
    }
    apply_tool_calls(outcome->tool_calls, events, tap);
    KAVO_TRY(persist_transcript());
  }
}

Result<std::unique_ptr<domain::ReplyStream>, AgentSessionError> OpenAiCompatibleSession::send(
    std::string_view prompt) {
  return stream_of(KAVO_TRY(send_inner(prompt, nullptr, {})));
}

Result<std::unique_ptr<domain::ReplyStream>, AgentSessionError>
OpenAiCompatibleSession::send_with_tap(std::string_view prompt,
                                       std::unique_ptr<domain::Sender<ReplyEvent>> tap) {
  return send_until_stopped(prompt, std::move(tap), {});
}

Result<std::unique_ptr<domain::ReplyStream>, AgentSessionError>
OpenAiCompatibleSession::send_until_stopped(std::string_view prompt,
                                            std::unique_ptr<domain::Sender<ReplyEvent>> tap,
                                            std::stop_token stop) {
  auto events = send_inner(prompt, tap.get(), stop);
  if (tap) tap->close();
  if (!events) return std::unexpected(std::move(events.error()));
  return stream_of(std::move(*events));
}

}  // namespace kavo::infrastructure
