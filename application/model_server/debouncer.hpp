// Turns the progress reports of one model download into a few
// `downloading` statuses: the first and the completing report always, the
// others at most 10 a second, 100 ms apart at least, and then only once
// 500 ms passed or the percentage rose a whole point (or became known).
//
// Not thread-safe: the download's progress callback holds a lock around
// `on_progress`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "application/model_server/clock.hpp"
#include "domain/ids.hpp"

namespace kavo::domain {
class EventBus;
struct ModelDownloadProgress;
}  // namespace kavo::domain

namespace kavo::application {

class DownloadProgressDebouncer {
 public:
  // `source` labels the reports that carry none (the hub reference).
  DownloadProgressDebouncer(domain::LocalModelServerId server_id, std::string source,
                            std::shared_ptr<domain::EventBus> events,
                            std::shared_ptr<MonotonicClock> clock);

  void on_progress(const domain::ModelDownloadProgress& report);

 private:
  domain::LocalModelServerId server_id_;
  std::string source_;
  std::shared_ptr<domain::EventBus> events_;
  std::shared_ptr<MonotonicClock> clock_;
  std::optional<float> last_percent_;
  MonotonicClock::time_point window_start_;
  std::optional<MonotonicClock::time_point> last_emitted_at_;
  std::uint32_t emitted_in_window_ = 0;
};

}  // namespace kavo::application
