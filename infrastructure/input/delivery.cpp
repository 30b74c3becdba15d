#include "infrastructure/input/delivery.hpp"

#include <fmt/core.h>

#include "base/utf8.hpp"
#include "diag/diag.hpp"
#include "domain/ports/pty_port.hpp"

namespace kavo::infrastructure {
namespace {

using domain::RuntimeAgentKey;
using domain::SessionId;
using domain::TicketId;

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct Delivery {
  RuntimeAgentKey key;
  TicketId ticket;
  SessionId handle;
  std::string text;
  std::string submit;
  std::uint32_t delay_ms = 0;
};

void deliver(domain::PtyPort& port, const Delivery& d, const Workers::Stop& stop) {
  diag::print_stderr(fmt::format(
      "[input-mediator] headless write text start agent={} ticket={} handle={} "
      "text_bytes={} submit_sequence={} submit_delay_ms={}",
      d.key, d.ticket, d.handle, d.text.size(), describe_submit_sequence(d.submit), d.delay_ms));
  const auto chunks = delivery_chunks(d.text);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (auto written = port.write(d.handle, as_bytes(chunks[i])); !written) {
      diag::print_stderr(fmt::format(
          "[input-mediator] headless write text failed agent={} ticket={} handle={} error={}",
          d.key, d.ticket, d.handle, written.error().message()));
      return;
    }
    if (i + 1 < chunks.size() && !stop.sleep_for(kDeliveryChunkPause)) return;
  }
  diag::print_stderr(
      fmt::format("[input-mediator] headless write text ok agent={} ticket={} "
                  "handle={}",
                  d.key, d.ticket, d.handle));
  if (d.delay_ms > 0 && !stop.sleep_for(std::chrono::milliseconds(d.delay_ms))) return;
  diag::print_stderr(
      fmt::format("[input-mediator] headless submit start agent={} ticket={} "
                  "handle={} submit_sequence={}",
                  d.key, d.ticket, d.handle, describe_submit_sequence(d.submit)));
  if (auto written = port.write(d.handle, as_bytes(d.submit)); written)
    diag::print_stderr(
        fmt::format("[input-mediator] headless submit ok agent={} ticket={} handle={}", d.key,
                    d.ticket, d.handle));
  else
    diag::print_stderr(
        fmt::format("[input-mediator] headless submit failed agent={} ticket={} handle={} error={}",
                    d.key, d.ticket, d.handle, written.error().message()));
}

}  // namespace

std::vector<std::string_view> delivery_chunks(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0, i = 0;
  while (i < text.size()) {
    const std::size_t len = decode_utf8(text, i).length;
    if (i > start && i + len - start > kDeliveryChunkBytes) {
      out.push_back(text.substr(start, i - start));
      start = i;
    }
    i += len;
  }
  out.push_back(text.substr(start));
  return out;
}

std::string describe_submit_sequence(const std::optional<std::string>& sequence) {
  if (!sequence) return "<default>";
  if (sequence->empty()) return "<empty>";
  std::string out;
  const std::string_view s = *sequence;
  for (std::size_t i = 0; i < s.size();) {
    const DecodedChar c = decode_utf8(s, i);
    if (c.value == U'\n') {
      out += "\\n";
    } else if (c.value == U'\r') {
      out += "\\r";
    } else if (c.value <= 0x1f || (c.value >= 0x7f && c.value <= 0x9f)) {
      out += fmt::format("\\x{:02x}", static_cast<std::uint32_t>(c.value));
    } else if (c.value == kReplacementChar && c.length == 1) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(i, c.length));
    }
    i += c.length;
  }
  return out;
}

std::string describe_delay(const std::optional<std::uint32_t>& delay_ms) {
  return delay_ms ? fmt::format("Some({})", *delay_ms) : std::string("None");
}

std::optional<SessionId> live_handle(TerminalHandles& handles, domain::PtyPort& port,
                                     const RuntimeAgentKey& key) {
  std::optional<SessionId> handle;
  {
    std::lock_guard lock(handles.mutex);
    if (auto it = handles.map.find(key); it != handles.map.end()) handle = it->second;
  }
  if (!handle) return std::nullopt;
  const auto status = port.try_wait(*handle);
  if (status && !*status) return handle;
  std::lock_guard lock(handles.mutex);
  if (auto it = handles.map.find(key); it != handles.map.end() && it->second == *handle)
    handles.map.erase(it);
  return std::nullopt;
}

HeadlessSink make_headless_sink(std::shared_ptr<domain::PtyPort> port,
                                std::shared_ptr<TerminalHandles> handles,
                                std::shared_ptr<FrontAttachedSet> front_attached,
                                std::shared_ptr<Workers> workers) {
  return [port = std::move(port), handles = std::move(handles),
          front_attached = std::move(front_attached), workers = std::move(workers)](
             const RuntimeAgentKey& key,
             DeferredDelegation delegation) -> std::optional<DeferredDelegation> {
    bool front = false;
    {
      std::lock_guard lock(front_attached->mutex);
      front = front_attached->set.contains(key);
    }
    if (front) {
      diag::print_stderr(
          fmt::format("[input-mediator] front-owned delivery selected agent={} ticket={}", key,
                      delegation.ticket));
      return delegation;
    }
    const std::optional<SessionId> handle = live_handle(*handles, *port, key);
    if (!handle) {
      diag::print_stderr(
          fmt::format("[input-mediator] no PTY handle for headless delivery agent={} ticket={}",
                      key, delegation.ticket));
      return delegation;
    }
    // The text is copied: a delivery that cannot start hands it back.
    Delivery d{key,
               delegation.ticket,
               *handle,
               delegation.text,
               delegation.submit_sequence && !delegation.submit_sequence->empty()
                   ? *delegation.submit_sequence
                   : std::string("\r"),
               delegation.submit_delay_ms.value_or(kDefaultSubmitDelayMs)};
    auto started = workers->spawn(
        [port, d = std::move(d)](const Workers::Stop& stop) { deliver(*port, d, stop); });
    if (started) return std::nullopt;
    diag::print_stderr(
        fmt::format("[input-mediator] headless delivery not started agent={} ticket={} error={}",
                    key, delegation.ticket, started.error().text));
    return delegation;
  };
}

}  // namespace kavo::infrastructure
