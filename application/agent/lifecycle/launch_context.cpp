// The reads of a launch that only enrich the agent's context: the session
// plan, skills, project context, memory, hand-off and the other agents'
// live rows. Apart from the skill store and the project context, nothing
// here can fail a launch.
#include <fmt/format.h>

#include "application/agent/lifecycle/launch_agent.hpp"
#include "application/agent/lifecycle/launch_providers.hpp"
#include "application/agent/lifecycle/launch_state.hpp"
#include "application/conversation/providers.hpp"
#include "application/layout/store.hpp"
#include "application/project/context.hpp"
#include "application/workstate/live.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/memory/index.hpp"
#include "domain/ports/conversation_log.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/handoff_store.hpp"
#include "domain/ports/id_generator.hpp"
#include "domain/ports/live_state_store.hpp"
#include "domain/ports/memory_recall.hpp"
#include "domain/ports/provider_session_store.hpp"
#include "domain/ports/secret_store.hpp"
#include "domain/ports/skill_store.hpp"
#include "domain/ports/store_error.hpp"
#include "domain/work/conversation.hpp"

namespace kavo::application {

namespace {

constexpr std::uint64_t kMemoryTokenBudget = 2048;
constexpr std::size_t kHandoffChars = 4096;
constexpr std::size_t kLiveRows = 16;
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

std::optional<domain::ConversationId> conversation_uuid(std::string_view text) {
  auto uuid = Uuid::parse(text);
  if (!uuid) return std::nullopt;
  return domain::ConversationId::from_uuid(*uuid);
}

}  // namespace

domain::SessionPlan LaunchAgent::session_plan(const LaunchAgentInput& in,
                                              const domain::AgentProfile& profile,
                                              std::optional<std::string>& assigned) const {
  using domain::SessionPlan;
  if (!profile.structured_adapter) {
    if (!profile.session) return SessionPlan::Fresh{};
    if (in.conversation_id) return SessionPlan::Resume{*in.conversation_id};
    if (profile.session->assign_flag) {
      assigned = ports_.ids->new_uuid().to_string();
      return SessionPlan::Assign{*assigned};
    }
    return SessionPlan::Fresh{};
  }
  if (!provider_sessions_) {
    if (in.conversation_id) return SessionPlan::Resume{*in.conversation_id};
    return SessionPlan::Fresh{};
  }
  if (!in.conversation_id) return SessionPlan::Fresh{};
  const auto conversation = conversation_uuid(*in.conversation_id);
  if (!conversation) return SessionPlan::Fresh{};
  const auto store = provider_sessions_->provider_session_store_for(in.project.root.text());
  if (!store) return SessionPlan::Fresh{};
  auto stored = store->get(*conversation, provider_session_key(*profile.structured_adapter));
  if (stored && *stored) return SessionPlan::Resume{**stored};
  return SessionPlan::Fresh{};
}

AppResult<GatheredContext> LaunchAgent::gather(const LaunchAgentInput& in,
                                               const domain::AgentManifest& manifest,
                                               const domain::Agent& agent,
                                               const std::string& context_text) const {
  GatheredContext out;

  for (const domain::SkillRef& ref : agent.skills) {
    auto skill = ports_.skills->get(ref.scope, in.project.root, ref.skill_id);
    if (skill) {
      out.skills.push_back(std::move(*skill));
    } else if (!std::holds_alternative<domain::StoreError::NotFound>(skill.error().value)) {
      return std::unexpected(to_app_error(skill.error()));
    }
  }

  if (auto bytes = read_project_context_bytes(*ports_.fs, in.project)) {
    for (std::size_t i = 0; i < bytes->size();) {
      const auto p = reinterpret_cast<const unsigned char*>(bytes->data()) + i;
      const std::size_t n = utf8_sequence_length(p, bytes->size() - i);
      if (n == 0)
        return std::unexpected(AppError::Store{
            fmt::format("project context is not UTF-8: invalid utf-8 sequence from index {}", i)});
      i += n;
    }
    out.project_context = std::move(*bytes);
  } else if (const auto* io = std::get_if<domain::FsError::Io>(&bytes.error().value);
             io && io->path.ends_with(kNotUtf8)) {
    // A file system that decodes for its readers reports the bytes so.
    return std::unexpected(
        AppError::Store{fmt::format("project context is not UTF-8: {}", kNotUtf8)});
  } else if (!std::holds_alternative<domain::FsError::NotFound>(bytes.error().value)) {
    return std::unexpected(AppError::FileSystem{bytes.error().message()});
  }

  if (auto recalled = ports_.memory->recall(in.project.root,
                                            domain::RecallQuery{context_text, kMemoryTokenBudget}))
    out.memory = recalled->entries();

  if (in.conversation_id && handoffs_) {
    if (const auto conversation = conversation_uuid(*in.conversation_id)) {
      if (const auto store = handoffs_->handoff_store_for(in.project.root.text())) {
        if (auto loaded = store->load(*conversation); loaded && *loaded)
          out.handoff = domain::bound_handoff_summary(std::move(**loaded), kHandoffChars);
      }
    }
  }

  if (live_state_) {
    if (const auto reader = live_state_->live_state_lean_for(in.project.root.text())) {
      if (auto lean = reader->execute())
        out.live_rows = select_live_rows(manifest.agents, in.agent_id, *lean);
    }
  }
  return out;
}

}  // namespace kavo::application
