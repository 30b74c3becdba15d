// The wire format of OpenAI-compatible chat completions: the endpoint URL,
// the tools offered, the streamed (server-sent events) and whole answers,
// and the assembly of tool calls from their streamed pieces.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "domain/ports/agent_session.hpp"
#include "domain/ports/tool_invoker.hpp"
#include "domain/work/conversation.hpp"
#include "json/value.hpp"

namespace kavo::infrastructure {

struct OpenAiToolCall {
  std::string id;
  std::string name;
  // The JSON text exactly as the model produced it.
  std::string arguments;
  friend bool operator==(const OpenAiToolCall&, const OpenAiToolCall&) = default;
};

// A streamed piece of a tool call; `index` is the server's, when it sent
// one.
struct ToolCallPiece {
  OpenAiToolCall call;
  std::optional<std::uint64_t> index;
  friend bool operator==(const ToolCallPiece&, const ToolCallPiece&) = default;
};

struct ChatDelta {
  std::string content;
  std::string reasoning;
  std::vector<ToolCallPiece> tool_calls;
  friend bool operator==(const ChatDelta&, const ChatDelta&) = default;
};

struct ToolCallBuilder {
  std::string id;
  std::string name;
  std::string arguments;
  // A call without a name is dropped; one without an id gets "call_<name>".
  std::optional<OpenAiToolCall> finish() const;
};

struct ChatOutcome {
  std::vector<domain::ReplyEvent> events;
  std::string content;
  std::string reasoning;
  std::vector<OpenAiToolCall> tool_calls;
};

// The base URL without its trailing "/", then "/chat/completions" unless
// it already ends so.
std::string chat_completions_endpoint(std::string_view base);

json::Value tool_spec_to_openai(const domain::ToolSpec& tool);

// One "data:" payload; blank and "[DONE]" give an empty delta.
Result<ChatDelta, domain::AgentSessionError> parse_chat_delta(std::string_view payload);
// A whole (not streamed) answer.
Result<ChatDelta, domain::AgentSessionError> parse_completion(std::string_view body);

// Reads a streamed answer piece by piece: every line is handled as soon as
// its "\n" arrives, a UTF-8 character cut between pieces is joined, and
// each text piece is handed to `emit` at once.
class SseReader {
 public:
  using Emit = std::function<void(const domain::ReplyEvent&)>;
  explicit SseReader(Emit emit) : emit_(std::move(emit)) {}

  Result<void, domain::AgentSessionError> feed(std::string_view bytes);
  // The last line without "\n", then the outcome.
  Result<ChatOutcome, domain::AgentSessionError> finish();

  Result<void, domain::AgentSessionError> handle_line(std::string_view line);

 private:
  void text_event(const std::string& text);

  Emit emit_;
  std::string carry_;
  std::string buffer_;
  ChatOutcome outcome_;
  std::vector<ToolCallBuilder> builders_;
  // The server's index of each builder, when it sent one.
  std::vector<std::optional<std::uint64_t>> builder_index_;
};

// A whole answer read at once.
Result<ChatOutcome, domain::AgentSessionError> read_whole_answer(std::string_view body,
                                                                 const SseReader::Emit& emit);

// "404 Not Found"; the bare code for a status without a known phrase.
std::string status_text(long status);

}  // namespace kavo::infrastructure
