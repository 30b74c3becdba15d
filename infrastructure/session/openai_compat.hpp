// The structured session of profiles that chat with an OpenAI-compatible
// HTTP server instead of running an agent program. It keeps the whole
// conversation (in memory and in "chat-transcript.json" in its folder),
// streams each answer, and runs the tools the model asks for until the
// model answers without tool calls or the iteration limit is reached.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "domain/ports/forward.hpp"
#include "domain/profile/settings.hpp"
#include "infrastructure/session/chat_stream.hpp"
#include "json/value.hpp"

namespace kavo::infrastructure {

inline constexpr std::string_view kToolsDisabledNotice =
    "Tool calling disabled for this OpenAI-compatible endpoint; retrying chat without tools.";
inline constexpr std::string_view kToolIterationsStop =
    "Tool-calling stopped: max_tool_iterations reached.";

class OpenAiCompatibleSession final : public domain::AgentSession {
 public:
  // Reads the API key variable and the transcript of `folder`, if any;
  // writes nothing.
  static Result<std::unique_ptr<OpenAiCompatibleSession>, domain::AgentSessionError> create(
      domain::SessionId id, domain::HttpChatConfig config, std::string_view folder,
      std::string_view system_prompt, std::shared_ptr<domain::ToolInvoker> tool_invoker);
  ~OpenAiCompatibleSession() override;

  domain::SessionId id() const override { return id_; }
  std::optional<std::string> conversation_id() const override { return std::nullopt; }
  Result<std::unique_ptr<domain::ReplyStream>, domain::AgentSessionError> send(
      std::string_view prompt) override;
  // Every event but `Final` also goes out on the tap as it happens.
  Result<std::unique_ptr<domain::ReplyStream>, domain::AgentSessionError> send_with_tap(
      std::string_view prompt, std::unique_ptr<domain::Sender<domain::ReplyEvent>> tap) override;
  // A stop aborts the HTTP request in flight (or the next one) at once and
  // fails the turn; the tools already run keep their effects.
  Result<std::unique_ptr<domain::ReplyStream>, domain::AgentSessionError> send_until_stopped(
      std::string_view prompt, std::unique_ptr<domain::Sender<domain::ReplyEvent>> tap,
      std::stop_token stop) override;
  Result<void, domain::AgentSessionError> shutdown() override { return {}; }

  const std::string& endpoint_url() const { return endpoint_url_; }
  // A copy of the conversation.
  std::vector<json::Value> messages() const;

 private:
  struct Failure;
  OpenAiCompatibleSession() = default;

  Result<std::vector<domain::ReplyEvent>, domain::AgentSessionError> send_inner(
      std::string_view prompt, domain::Sender<domain::ReplyEvent>* tap,
      const std::stop_token& stop);
  Result<ChatOutcome, Failure> exchange(const std::vector<json::Value>& messages,
                                        const std::vector<domain::ToolSpec>& tools,
                                        domain::Sender<domain::ReplyEvent>* tap,
                                        const std::stop_token& stop);
  std::vector<domain::ToolSpec> effective_tools();
  void disable_tools_once(std::vector<domain::ReplyEvent>& events,
                          domain::Sender<domain::ReplyEvent>* tap);
  void apply_tool_calls(const std::vector<OpenAiToolCall>& calls,
                        std::vector<domain::ReplyEvent>& events,
                        domain::Sender<domain::ReplyEvent>* tap);
  Result<void, domain::AgentSessionError> persist_transcript();
  void append(json::Value message);

  domain::HttpChatConfig config_;
  std::string endpoint_url_;
  std::string transcript_path_;
  std::optional<std::string> api_key_;
  // One handle per session, so that requests reuse the connection; used by
  // one request at a time.
  std::mutex http_mutex_;
  void* http_ = nullptr;
  // Runs the requests so that a stop can end one at once; keeps the
  // connections between them.
  void* multi_ = nullptr;
  domain::SessionId id_;
  mutable std::mutex messages_mutex_;
  std::vector<json::Value> messages_;
  std::shared_ptr<domain::ToolInvoker> tool_invoker_;
  std::mutex flags_mutex_;
  bool tools_disabled_ = false;
  bool tools_notice_sent_ = false;
  bool awaiting_first_answer_ = true;
};

}  // namespace kavo::infrastructure
