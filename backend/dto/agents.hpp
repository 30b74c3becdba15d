// Answers of the terminal, live-agent, agent and conversation commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "domain/agent/agent.hpp"
#include "domain/ids.hpp"
#include "domain/work/conversation_log.hpp"
#include "domain/work/input.hpp"
#include "json/declare.hpp"

namespace kavo::backend::dto {

enum class CellKind : std::uint8_t { Pty, Chat };

struct TerminalSessionDto {
  domain::SessionId session_id;
  std::string cwd;
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
  std::optional<std::string> assigned_conversation_id;
  std::optional<std::string> engine_session_id;
  CellKind cell_kind = CellKind::Pty;
  friend bool operator==(const TerminalSessionDto&, const TerminalSessionDto&) = default;
};

// The answer of close_terminal: the exit code, null when the process has
// none; always written.
struct CloseTerminalResultDto {
  std::optional<std::int32_t> code;
  friend bool operator==(const CloseTerminalResultDto&, const CloseTerminalResultDto&) = default;
};

// The size the terminal had while it wrote its scrollback from byte
// `offset` on, up to the next one's offset.
struct ScrollbackSizeDto {
  std::uint64_t offset = 0;
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
  friend bool operator==(const ScrollbackSizeDto&, const ScrollbackSizeDto&) = default;
};

struct ReattachResultDto {
  domain::SessionId session_id;
  // Oldest first, each byte written as a number.
  std::vector<std::uint8_t> scrollback;
  // The first at offset 0; empty where the sizes are not known, and a
  // reader without them writes the scrollback at its own size.
  std::vector<ScrollbackSizeDto> sizes = {};
  friend bool operator==(const ReattachResultDto&, const ReattachResultDto&) = default;
};

enum class LiveWorkSessionKindDto : std::uint8_t { Pty, Structured };

struct AttachLiveAgentResponseDto {
  domain::AgentId agent_id;
  domain::NodeId node_id;
  domain::SessionId session_id;
  LiveWorkSessionKindDto kind = LiveWorkSessionKindDto::Pty;
  friend bool operator==(const AttachLiveAgentResponseDto&,
                         const AttachLiveAgentResponseDto&) = default;
};

struct StopLiveAgentResponseDto {
  domain::AgentId agent_id;
  domain::SessionId session_id;
  LiveWorkSessionKindDto kind = LiveWorkSessionKindDto::Pty;
  friend bool operator==(const StopLiveAgentResponseDto&,
                         const StopLiveAgentResponseDto&) = default;
};

struct LiveAgentDto {
  domain::AgentId agent_id;
  domain::NodeId node_id;
  domain::SessionId session_id;
  LiveWorkSessionKindDto kind = LiveWorkSessionKindDto::Pty;
  friend bool operator==(const LiveAgentDto&, const LiveAgentDto&) = default;
};
using LiveAgentListDto = std::vector<LiveAgentDto>;

struct ResumableAgentDto {
  domain::AgentId agent_id;
  std::string name;
  domain::NodeId node_id;
  std::optional<std::string> conversation_id;
  bool was_running = false;
  bool resume_supported = false;
  friend bool operator==(const ResumableAgentDto&, const ResumableAgentDto&) = default;
};

struct ResumableAgentListDto {
  std::vector<ResumableAgentDto> resumable;
  friend bool operator==(const ResumableAgentListDto&, const ResumableAgentListDto&) = default;
};

using AgentDto = domain::Agent;
using AgentListDto = std::vector<domain::Agent>;

struct ChangeAgentProfileDto {
  domain::Agent agent;
  std::optional<TerminalSessionDto> relaunched_session;
  friend bool operator==(const ChangeAgentProfileDto&, const ChangeAgentProfileDto&) = default;
};

struct AgentDriftDto {
  domain::AgentId agent_id;
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  friend bool operator==(const AgentDriftDto&, const AgentDriftDto&) = default;
};
using AgentDriftListDto = std::vector<AgentDriftDto>;

struct SyncResultDto {
  bool synced = false;
  // Null whenever `synced` is false.
  std::optional<std::uint64_t> version;
  friend bool operator==(const SyncResultDto&, const SyncResultDto&) = default;
};

struct ReadAgentContextResponseDto {
  std::string content;
  friend bool operator==(const ReadAgentContextResponseDto&,
                         const ReadAgentContextResponseDto&) = default;
};

// {"kind": "human"} or {"kind": "agent", "agentId": ...}: the input
// source's own form.
using TurnSourceDto = domain::InputSource;

struct TurnViewDto {
  domain::TurnId id;
  std::uint64_t at_ms = 0;
  domain::TurnRole role = domain::TurnRole::Prompt;
  TurnSourceDto source;
  std::string text;
  // Unicode scalar values of `text`.
  std::uint64_t text_len = 0;
  friend bool operator==(const TurnViewDto&, const TurnViewDto&) = default;
};

struct TurnPageDto {
  std::vector<TurnViewDto> turns;
  bool has_more = false;
  std::optional<domain::TurnId> next_anchor;
  friend bool operator==(const TurnPageDto&, const TurnPageDto&) = default;
};

struct ConversationDetailsDto {
  std::optional<std::string> last_topic;
  std::optional<std::uint64_t> token_count;
  friend bool operator==(const ConversationDetailsDto&, const ConversationDetailsDto&) = default;
};

KAVO_JSON_CODEC(CellKind);
KAVO_JSON_CODEC(TerminalSessionDto);
KAVO_JSON_CODEC(CloseTerminalResultDto);
KAVO_JSON_CODEC(ScrollbackSizeDto);
KAVO_JSON_CODEC(ReattachResultDto);
KAVO_JSON_CODEC(LiveWorkSessionKindDto);
KAVO_JSON_CODEC(AttachLiveAgentResponseDto);
KAVO_JSON_CODEC(StopLiveAgentResponseDto);
KAVO_JSON_CODEC(LiveAgentDto);
KAVO_JSON_CODEC(ResumableAgentDto);
KAVO_JSON_CODEC(ResumableAgentListDto);
KAVO_JSON_CODEC(ChangeAgentProfileDto);
KAVO_JSON_CODEC(AgentDriftDto);
KAVO_JSON_CODEC(SyncResultDto);
KAVO_JSON_CODEC(ReadAgentContextResponseDto);
KAVO_JSON_CODEC(TurnViewDto);
KAVO_JSON_CODEC(TurnPageDto);
KAVO_JSON_CODEC(ConversationDetailsDto);

}  // namespace kavo::backend::dto
