#include "backend/stream/output_pumps.hpp"

#include <string>
#include <system_error>
#include <type_traits>

#include "domain/ports/pty_port.hpp"

namespace kavo::backend::stream {

namespace {

template <class T>
T item_of(domain::ByteChunk chunk) {
  if constexpr (std::is_same_v<T, domain::ByteChunk>)
    return chunk;
  else
    return T(chunk.begin(), chunk.end());
}

}  // namespace

template <class T>
bool OutputPumps<T>::start(domain::SessionId session, std::uint64_t generation,
                           std::unique_ptr<domain::Stream<domain::ByteChunk>> output,
                           std::shared_ptr<Bridge> bridge, Tap tap) {
  std::lock_guard lock(mu_);
  if (stopped_) return false;
  reap_locked();
  auto pump = std::make_shared<Pump>();
  pump->session = session;
  try {
    pump->thread =
        std::thread([session, generation, output = std::move(output), bridge = std::move(bridge),
                     tap = std::move(tap), done = pump->done, pty = pty_,
                     stop = pump->stop.get_token()]() mutable {
          bool ran_out = true;
          while (auto chunk = output->next()) {
            if (tap) tap(*chunk);
            if (!bridge->try_send_output_if(session, generation, item_of<T>(std::move(*chunk)))
                     .delivered()) {
              ran_out = false;
              break;
            }
            // Not reading on while the client is behind holds the
            // terminal's reader, and so the child, back.
            bridge->pace_if(session, generation, stop);
            if (stop.stop_requested()) break;
          }
          const bool fell_behind = output->fell_behind();
          output.reset();
          // The output also ends when another attachment takes it (the
          // child still runs) or the terminal is closed (the port no longer
          // knows it): only a child that has exited is an end to tell.
          if (fell_behind) {
            bridge->fell_behind_if(session, generation);
          } else if (ran_out && !stop.stop_requested()) {
            auto status = pty->try_wait(session);
            if (status && *status) bridge->end_if(session, generation, (*status)->code, stop);
          }
          bridge->unregister_if(session, generation);
          done->store(true);
        });
  } catch (const std::system_error&) {
    return false;
  }
  pumps_.push_back(std::move(pump));
  return true;
}

template <class T>
void OutputPumps<T>::reap_locked() {
  for (auto it = pumps_.begin(); it != pumps_.end();) {
    if ((*it)->done->load()) {
      (*it)->thread.join();
      it = pumps_.erase(it);
    } else {
      ++it;
    }
  }
}

template <class T>
std::size_t OutputPumps<T>::running() {
  std::lock_guard lock(mu_);
  reap_locked();
  return pumps_.size();
}

template <class T>
void OutputPumps<T>::stop() {
  std::list<std::shared_ptr<Pump>> pumps;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    pumps.swap(pumps_);
  }
  // A new subscription of the same kind closes the one a pump reads;
  // dropped at once, it leaves the terminal with no reader of that kind.
  for (const auto& p : pumps) {
    p->stop.request_stop();
    if (p->done->load()) continue;
    if (feed_ == Feed::Unpaced)
      (void)pty_->attach_unpaced_output(p->session);
    else
      (void)pty_->subscribe_output(p->session);
  }
  for (const auto& p : pumps) p->thread.join();
}

template class OutputPumps<std::string>;
template class OutputPumps<domain::ByteChunk>;

}  // namespace kavo::backend::stream
