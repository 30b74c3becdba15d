#include "application/model_server/debouncer.hpp"

#include <chrono>
#include <utility>

#include "domain/events.hpp"
#include "domain/ports/event_bus.hpp"
#include "domain/ports/model_artifact_downloader.hpp"

namespace kavo::application {

namespace {

using namespace std::chrono_literals;

constexpr auto kWindow = 1s;
constexpr std::uint32_t kPerWindow = 10;
constexpr auto kMinGap = 100ms;
constexpr auto kMaxGap = 500ms;
constexpr float kPercentStep = 1.0F;

}  // namespace

DownloadProgressDebouncer::DownloadProgressDebouncer(domain::LocalModelServerId server_id,
                                                     std::string source,
                                                     std::shared_ptr<domain::EventBus> events,
                                                     std::shared_ptr<MonotonicClock> clock)
    : server_id_(server_id),
      source_(std::move(source)),
      events_(std::move(events)),
      clock_(std::move(clock)),
      window_start_(clock_->now()) {}

void DownloadProgressDebouncer::on_progress(const domain::ModelDownloadProgress& report) {
  std::optional<float> percent;
  if (report.downloaded_bytes && report.total_bytes && *report.total_bytes != 0)
    percent = static_cast<float>(*report.downloaded_bytes) /
              static_cast<float>(*report.total_bytes) * 100.0F;
  const bool final = percent && *report.downloaded_bytes == *report.total_bytes;

  const auto now = clock_->now();
  if (now - window_start_ >= kWindow) {
    window_start_ = now;
    emitted_in_window_ = 0;
  }

  bool due = false;
  if (final || !last_emitted_at_) {
    due = true;
  } else if (emitted_in_window_ >= kPerWindow) {
    due = false;
  } else if (now - *last_emitted_at_ < kMinGap) {
    due = false;
  } else if (now - *last_emitted_at_ >= kMaxGap) {
    due = true;
  } else if (percent && last_percent_) {
    due = *percent - *last_percent_ >= kPercentStep;
  } else {
    due = percent.has_value() && !last_percent_;
  }
  if (!due) return;

  last_emitted_at_ = clock_->now();
  if (percent) last_percent_ = percent;
  ++emitted_in_window_;
  events_->publish(domain::DomainEvent::ModelServerStatusChanged{
      server_id_, domain::ModelServerLifecycleStatus::Downloading{
                      report.downloaded_bytes, report.total_bytes, percent,
                      report.file ? *report.file : source_}});
}

}  // namespace kavo::application
