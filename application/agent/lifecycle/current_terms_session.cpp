#include "application/agent/lifecycle/current_terms_session.hpp"

#include <fmt/format.h>

#include <utility>

#include "diag/diag.hpp"

namespace kavo::application {

using domain::AgentSessionError;
using domain::ReplyEvent;

namespace {

constexpr std::string_view kTermsUnread = "les permissions de l'agent n'ont pas pu être relues: {}";

}  // namespace

CurrentTermsSession::CurrentTermsSession(std::unique_ptr<domain::AgentSession> first,
                                         LaunchTerms terms,
                                         std::unique_ptr<SessionRestarter> restarter)
    : id_(first->id()),
      restarter_(std::move(restarter)),
      inner_(std::move(first)),
      terms_(std::move(terms)) {}

std::shared_ptr<domain::AgentSession> CurrentTermsSession::serving() const {
  std::lock_guard lock(mutex_);
  return inner_;
}

std::optional<std::string> CurrentTermsSession::conversation_id() const {
  return serving()->conversation_id();
}

Result<std::shared_ptr<domain::AgentSession>, AgentSessionError> CurrentTermsSession::current() {
  std::lock_guard restarting(restart_mutex_);
  auto now = restarter_->terms_now();
  if (!now)
    return std::unexpected(
        AgentSessionError::Start{fmt::format(fmt::runtime(kTermsUnread), now.error().message())});
  std::shared_ptr<domain::AgentSession> old;
  {
    std::lock_guard lock(mutex_);
    if (*now == terms_) return inner_;
    old = inner_;
  }
  diag::diag(fmt::format(
      "[session] {}: the agent's permissions or network changed since its session started; "
      "its next turn starts under the current ones",
      id_));
  auto restarted = restarter_->restart(old->conversation_id());
  if (!restarted) return std::unexpected(AgentSessionError::Start{restarted.error().message()});
  std::shared_ptr<domain::AgentSession> next = std::move(restarted->session);
  std::lock_guard lock(mutex_);
  if (registry_ && process_) next->register_children(registry_, *process_);
  if (tell_) next->tell_confinement_to(tell_);
  inner_ = next;
  terms_ = std::move(restarted->terms);
  return next;
}

Result<std::unique_ptr<domain::ReplyStream>, AgentSessionError> CurrentTermsSession::send(
    std::string_view prompt) {
  return turn(prompt, nullptr, {});
}

Result<std::unique_ptr<domain::ReplyStream>, AgentSessionError> CurrentTermsSession::send_with_tap(
    std::string_view prompt, std::unique_ptr<domain::Sender<ReplyEvent>> tap) {
  return turn(prompt, std::move(tap), {});
}

Result<std::unique_ptr<domain::ReplyStream>, AgentSessionError>
CurrentTermsSession::send_until_stopped(std::string_view prompt,
                                        std::unique_ptr<domain::Sender<ReplyEvent>> tap,
                                        std::stop_token stop) {
  return turn(prompt, std::move(tap), std::move(stop));
}

Result<std::unique_ptr<domain::ReplyStream>, AgentSessionError> CurrentTermsSession::turn(
    std::string_view prompt, std::unique_ptr<domain::Sender<ReplyEvent>> tap,
    std::stop_token stop) {
  std::shared_ptr<Turns> turns;
  {
    std::lock_guard lock(turns_mutex_);
    turns = turns_;
    ++turns->running;
  }
  struct Leave {
    CurrentTermsSession& self;
    Turns& turns;
    ~Leave() {
      {
        std::lock_guard lock(self.turns_mutex_);
        --turns.running;
      }
      self.turn_ended_.notify_all();
    }
  } leave{*this, *turns};
  std::stop_source local;
  const std::stop_callback on_stop(stop, [&local] { local.request_stop(); });
  const std::stop_callback on_shutdown(turns->stop.get_token(), [&local] { local.request_stop(); });
  auto session = current();
  if (!session) {
    if (tap) tap->close();
    return std::unexpected(std::move(session.error()));
  }
  if (local.stop_requested()) {
    if (tap) tap->close();
    return std::unexpected(AgentSessionError::Io{std::string(domain::kTurnStopped)});
  }
  return (*session)->send_until_stopped(prompt, std::move(tap), local.get_token());
}

Result<void, AgentSessionError> CurrentTermsSession::shutdown() {
  std::shared_ptr<Turns> ending;
  {
    std::lock_guard lock(turns_mutex_);
    ending = std::exchange(turns_, std::make_shared<Turns>());
  }
  ending->stop.request_stop();
  {
    std::unique_lock lock(turns_mutex_);
    turn_ended_.wait(lock, [&] { return ending->running == 0; });
  }
  return serving()->shutdown();
}

void CurrentTermsSession::register_children(std::shared_ptr<domain::AgentProcessRegistry> registry,
                                            domain::AgentProcess process) {
  std::lock_guard lock(mutex_);
  registry_ = registry;
  process_ = process;
  inner_->register_children(std::move(registry), std::move(process));
}

void CurrentTermsSession::tell_confinement_to(Tell tell) {
  std::lock_guard lock(mutex_);
  tell_ = tell;
  inner_->tell_confinement_to(std::move(tell));
}

}  // namespace kavo::application
