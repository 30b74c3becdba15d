#include "infrastructure/session/chat_stream.hpp"

#include "base/http_status.hpp"
#include "base/lossy_utf8.hpp"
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

constexpr std::string_view kEndpointSuffix = "/chat/completions";

// How many bytes at the end of `bytes` begin a character that the next
// piece completes.
std::size_t unfinished_tail(std::string_view bytes) {
  const std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(bytes[n - back]);
    if ((c & 0xC0) == 0x80) continue;
    std::size_t need = 0;
    if (c >= 0xC2 && c <= 0xDF)
      need = 2;
    else if (c >= 0xE0 && c <= 0xEF)
      need = 3;
    else if (c >= 0xF0 && c <= 0xF4)
      need = 4;
    return need > back ? back : 0;
  }
  return 0;
}

void delta_fields(const Value& object, ChatDelta& out) {
  if (const auto content = string_member(&object, "content")) out.content = *content;
  const std::string_view reasoning_key =
      has_member(object, "reasoning_content") ? "reasoning_content" : "reasoningContent";
  if (const auto reasoning = string_member(&object, reasoning_key)) out.reasoning = *reasoning;
  const Value* calls = object.find("tool_calls");
  if (calls == nullptr || calls->kind() != Kind::Array) return;
  for (const Value& element : calls->as_array()) {
    const Value* function = element.find("function");
    if (function == nullptr || !has_member(element, "function")) continue;
    ToolCallPiece piece;
    if (const auto name = string_member(function, "name")) piece.call.name = *name;
    if (const auto args = string_member(function, "arguments")) piece.call.arguments = *args;
    if (piece.call.name.empty() && piece.call.arguments.empty()) continue;
    if (const auto id = string_member(&element, "id")) piece.call.id = *id;
    if (const Value* index = element.find("index"); index && index->kind() == Kind::Unsigned)
      piece.index = index->as_unsigned();
    out.tool_calls.push_back(std::move(piece));
  }
}

// The first choice's member `key`, when there is one.
const Value* first_choice(const Value& root, std::string_view key) {
  const Value* choices = root.find("choices");
  if (choices == nullptr || choices->kind() != Kind::Array || choices->as_array().empty())
    return nullptr;
  const Value& first = choices->as_array().front();
  return has_member(first, key) ? first.find(key) : nullptr;
}

}  // namespace

std::optional<OpenAiToolCall> ToolCallBuilder::finish() const {
  if (name.empty()) return std::nullopt;
  return OpenAiToolCall{id.empty() ? "call_" + name : id, name, arguments};
}

std::string chat_completions_endpoint(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (base.ends_with(kEndpointSuffix)) return std::string(base);
  return std::string(base) + std::string(kEndpointSuffix);
}

Value tool_spec_to_openai(const domain::ToolSpec& tool) {
  return Value(
      json::Object{{"function", Value(json::Object{{"description", Value(tool.description)},
                                                   {"name", Value(tool.name)},
                                                   {"parameters", tool.parameters}})},
                   {"type", Value("function")}});
}

Result<ChatDelta, AgentSessionError> parse_chat_delta(std::string_view payload) {
  payload = trim_white_space(payload);
  ChatDelta out;
  if (payload.empty() || payload == "[DONE]") return out;
  auto parsed = json::parse(payload);
  if (!parsed)
    return std::unexpected(
        AgentSessionError::Decode{"chat delta JSON illisible: " + parsed.error().text()});
  if (const Value* delta = first_choice(*parsed, "delta")) delta_fields(*delta, out);
  return out;
}

Result<ChatDelta, AgentSessionError> parse_completion(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed)
    return std::unexpected(
        AgentSessionError::Decode{"chat completion JSON illisible: " + parsed.error().text()});
  const Value* message = first_choice(*parsed, "message");
  if (message == nullptr)
    return std::unexpected(
        AgentSessionError::Decode{"chat completion schema missing choices[0].message"});
  ChatDelta out;
  delta_fields(*message, out);
  return out;
}

void SseReader::text_event(const std::string& text) {
  ReplyEvent event(ReplyEvent::TextDelta{text});
  if (emit_) emit_(event);
  outcome_.events.push_back(std::move(event));
}

Result<void, AgentSessionError> SseReader::handle_line(std::string_view line) {
  if (line.size() < 5 || line.substr(0, 5) != "data:") return {};
  const std::string_view payload = trim_white_space(line.substr(5));
  if (payload == "[DONE]") return {};
  ChatDelta delta = KAVO_TRY(parse_chat_delta(payload));
  if (!delta.content.empty()) {
    outcome_.content += delta.content;
    text_event(delta.content);
    outcome_.reasoning += delta.reasoning;
  } else if (!delta.reasoning.empty()) {
    outcome_.reasoning += delta.reasoning;
    text_event(delta.reasoning);
  }
  // Pieces are matched to their call by the server's "index"; without one,
  // the k-th piece of a chunk belongs to the k-th call.
  for (std::size_t k = 0; k < delta.tool_calls.size(); ++k) {
    const ToolCallPiece& piece = delta.tool_calls[k];
    std::size_t at = 0;
    if (piece.index) {
      at = builders_.size();
      for (std::size_t b = 0; b < builder_index_.size(); ++b)
        if (builder_index_[b] == piece.index) at = b;
      if (at == builders_.size()) {
        builders_.emplace_back();
        builder_index_.push_back(piece.index);
      }
    } else {
      at = k;
      while (builders_.size() <= at) {
        builders_.emplace_back();
        builder_index_.emplace_back();
      }
    }
    ToolCallBuilder& builder = builders_[at];
    if (!piece.call.id.empty()) builder.id = piece.call.id;
    if (!piece.call.name.empty()) builder.name = piece.call.name;
    builder.arguments += piece.call.arguments;
  }
  return {};
}

Result<void, AgentSessionError> SseReader::feed(std::string_view bytes) {
  std::string joined;
  if (!carry_.empty()) {
    joined = std::move(carry_);
    joined.append(bytes);
    carry_.clear();
    bytes = joined;
  }
  const std::size_t tail = unfinished_tail(bytes);
  buffer_ += lossy_utf8(bytes.substr(0, bytes.size() - tail));
  carry_.assign(bytes.substr(bytes.size() - tail));
  std::size_t start = 0;
  for (std::size_t nl; (nl = buffer_.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string_view line(buffer_.data() + start, nl - start);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto handled = handle_line(line); !handled) {
      buffer_.clear();
      return handled;
    }
  }
  buffer_.erase(0, start);
  return {};
}

Result<ChatOutcome, AgentSessionError> SseReader::finish() {
  buffer_ += lossy_utf8(carry_);
  carry_.clear();
  if (!trim_white_space(buffer_).empty()) {
    std::string_view line = buffer_;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    KAVO_TRY(handle_line(line));
  }
  buffer_.clear();
  for (const ToolCallBuilder& b : builders_)
    if (auto call = b.finish()) outcome_.tool_calls.push_back(std::move(*call));
  return std::move(outcome_);
}

Result<ChatOutcome, AgentSessionError> read_whole_answer(std::string_view body,
                                                         const SseReader::Emit& emit) {
  std::string text;
  text += lossy_utf8(body);
  ChatDelta delta = KAVO_TRY(parse_completion(text));
  ChatOutcome outcome;
  const std::string& reply =
      trim_white_space(delta.content).empty() ? delta.reasoning : delta.content;
  if (!reply.empty()) {
    ReplyEvent event(ReplyEvent::TextDelta{reply});
    if (emit) emit(event);
    outcome.events.push_back(std::move(event));
  }
  outcome.content = std::move(delta.content);
  outcome.reasoning = std::move(delta.reasoning);
  for (ToolCallPiece& piece : delta.tool_calls) outcome.tool_calls.push_back(std::move(piece.call));
  return outcome;
}

std::string status_text(long status) {
  if (const auto phrase = http_reason_phrase(status))
    return std::to_string(status) + " " + std::string(*phrase);
  return std::to_string(status);
}

}  // namespace kavo::infrastructure
