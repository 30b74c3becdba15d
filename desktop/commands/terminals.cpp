// The terminal commands: open, type into, resize, close and show again a
// terminal, its output pumped to the page channel of the latest client.
#include "backend/core/modules/terminals.hpp"

#include <fmt/core.h>

#include "application/terminal/registry.hpp"
#include "application/terminal/usecases.hpp"
#include "backend/core/backend_core.hpp"
#include "backend/core/modules/shared.hpp"
#include "backend/dto/agent_requests.hpp"
#include "backend/dto/agents.hpp"
#include "desktop/commands/bodies.hpp"
#include "desktop/commands/common.hpp"
#include "diag/diag.hpp"
#include "domain/ports/pty_port.hpp"

namespace kavo::desktop::commands {

namespace {

const application::AppError kPumpRefused =
    application::AppError::Process{"terminal output pump could not start"};

// Registers the channel and starts its pump over the attachment; the
// scrollback goes first, as the channel's first message. Answers the
// registration's generation.
dto::DtoResult<std::uint64_t> attach_channel(WindowDoor& door, domain::SessionId session,
                                             std::shared_ptr<ViewChannel> channel,
                                             domain::PtyAttachment attachment,
                                             bool send_scrollback) {
  const std::uint64_t generation = door.pty_bridge->register_channel(session, std::move(channel));
  if (send_scrollback && !attachment.scrollback.empty())
    (void)door.pty_bridge->try_send_output_if(
        session, generation,
        std::string(attachment.scrollback.begin(), attachment.scrollback.end()));
  if (!door.pumps.start(session, generation, std::move(attachment.output), door.pty_bridge)) {
    door.pty_bridge->unregister_if(session, generation);
    return std::unexpected(dto::ErrorDto::from(kPumpRefused));
  }
  return generation;
}

BodyResult open_terminal(Call& call) {
  const auto request = KAVO_TRY(record_arg<dto::OpenTerminalRequestDto>(call, 0));
  const backend::core::BackendCore& core = core_of(call);
  auto session = core.terminals->open_terminal->execute(
      {request.cwd, request.args, request.command, request.rows, request.cols});
  if (!session) return fail(session.error());
  // Taken in one step, so what the terminal printed before the page
  // listened still reaches it, and nothing twice.
  auto attachment = core.ports->pty->attach_output(session->id);
  if (!attachment)
    return fail(
        application::error_from(std::type_identity<application::AppError>(), attachment.error()));
  KAVO_TRY(attach_channel(door_of(call), session->id, channel_arg(call, 1), std::move(*attachment),
                          true));
  return answer(dto::TerminalSessionDto{session->id, session->cwd, session->rows, session->cols,
                                        std::nullopt, std::nullopt, dto::CellKind::Pty});
}

void write_terminal(Call& call, ipc::Respond respond) {
  auto request = record_arg<dto::WriteTerminalRequestDto>(call, 0);
  if (!request) return respond(std::unexpected(request.error()));
  auto input = request->into_input();
  if (!input) return respond(std::unexpected(input.error()));
  const std::string control = describe_typed_bytes(input->data);
  const std::string id = fmt::format("{}", input->session_id);
  const std::size_t count = input->data.size();
  diag::diag(fmt::format("[pty-write] write_terminal start: session={} bytes={} control={}", id,
                         count, control));
  const backend::core::BackendCore& core = core_of(call);
  WindowDoor& door = door_of(call);
  const domain::SessionId session = input->session_id;
  auto job = [write = core.terminals->write_to_terminal, input = std::move(*input), id, count,
              control, respond]() {
    if (auto r = write->execute(input); !r) {
      diag::diag(
          fmt::format("[pty-write] write_terminal failed: session={} bytes={} control={} error={}",
                      id, count, control, r.error().message()));
      return respond(fail(r.error()));
    }
    diag::diag(fmt::format("[pty-write] write_terminal ok: session={} bytes={} control={}", id,
                           count, control));
    respond(answer_null());
  };
  // Unknown terminals answer at once; a known one's writes queue behind
  // each other on its writer.
  if (!core.ports->terminal_sessions->handle(session) || !door.writers.post(session, job)) job();
}

BodyResult resize_terminal(Call& call) {
  const auto request = KAVO_TRY(record_arg<dto::ResizeTerminalRequestDto>(call, 0));
  const auto input = KAVO_TRY(request.into_input());
  if (auto r = core_of(call).terminals->resize_terminal->execute(input); !r) return fail(r.error());
  return answer_null();
}

BodyResult close_terminal(Call& call) {
  const domain::SessionId session = KAVO_TRY(dto::parse_session_id(text_arg(call, 0)));
  WindowDoor& door = door_of(call);
  auto status = core_of(call).terminals->close_terminal->execute(session);
  door.pty_bridge->unregister(session);
  door.writers.forget(session);
  if (!status) return fail(status.error());
  return answer(dto::CloseTerminalResultDto{status->code});
}

BodyResult reattach_terminal(Call& call) {
  const domain::SessionId session = KAVO_TRY(dto::parse_session_id(text_arg(call, 0)));
  // The new subscription ends the earlier pump; its queued chunks are in
  // the scrollback, and it forwards nothing into the new registration.
  auto attachment = core_of(call).ports->pty->attach_output(session);
  if (!attachment)
    return fail(
        application::error_from(std::type_identity<application::AppError>(), attachment.error()));
  std::vector<std::uint8_t> scrollback = attachment->scrollback;
  std::vector<dto::ScrollbackSizeDto> sizes;
  if (!scrollback.empty())
    for (const domain::TerminalSizeMark& m : attachment->sizes)
      sizes.push_back({m.offset, m.rows, m.cols});
  KAVO_TRY(
      attach_channel(door_of(call), session, channel_arg(call, 1), std::move(*attachment), false));
  return answer(dto::ReattachResultDto{session, std::move(scrollback), std::move(sizes)});
}

}  // namespace

void register_terminal_bodies(ipc::Router& router) {
  router.set_body("open_terminal", open_terminal);
  router.set_deferred_body("write_terminal", write_terminal);
  router.set_body("resize_terminal", resize_terminal);
  router.set_body("close_terminal", close_terminal);
  router.set_body("reattach_terminal", reattach_terminal);
}

}  // namespace kavo::desktop::commands
