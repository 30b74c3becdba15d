// The measuring half that the two windows under benchmark share: the kavo
// window and a bare WebKitGTK window load the same page-side probe, and
// their native sides hand its messages here. Times are taken natively, on
// the monotonic clock the driver reads too: the page's clock steps 1 ms.
//
// Protocol with the driver, lines on standard output prefixed "bench: ":
//   first-frame <ns>   the page's first frame showing its content has been produced;
//   trace <text>   where the page's start went, on the page's clock;
//   screen <JSON string>   the page's first screen as drawn, as a page of
//     its own without a script (its markup and style rules);
//   rt <phase> <median ns> <p99 ns> <count>   once the page is done;
//   step <phase>   the page starts a phase (the last one names a hang);
//   failed <phase> <error>   a set-up call or a phase's first call was refused;
//   done.
// The page holds its round trips until the driver writes "go" on standard
// input, so the idle memory is measured before any of them.
//
// A round trip is timed as the gap between the arrivals of two calls in a
// row: the page sends the next call as soon as the previous one resolved,
// so each gap is one whole page -> native -> page cycle.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kavo::bench {

inline constexpr std::string_view kProbeFile = "__bench_probe.js";

// One timed series: `rounds` calls of `command` with the arguments
// `args_json` (a JSON object), reported as `name`. A set-up phase is one
// untimed call that prepares the next ones (a server started, a file
// saved).
struct Phase {
  std::string name;
  std::string command;
  std::string args_json = "{}";
  bool setup = false;
};

// The page-side probe over the handler `handler` (window.webkit
// .messageHandlers), timing `rounds` calls of each phase in order.
std::string probe_script(std::string_view handler, const std::vector<Phase>& phases, int rounds);

// `html` with the probe's module script loaded after everything else of
// the page, so it runs after the page's own modules.
std::string with_probe(std::string html, std::string_view probe_url);

std::int64_t monotonic_ns();

struct Stats {
  std::int64_t median_ns = 0;
  std::int64_t p99_ns = 0;
  std::size_t count = 0;
};
// The gaps between consecutive arrivals.
Stats gap_stats(const std::vector<std::int64_t>& arrivals);

class Probe {
 public:
  explicit Probe(std::vector<Phase> phases);
  ~Probe();
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // Every page call, first thing on arrival.
  void arrived(std::string_view command);
  // The probe's own calls ("__bench_…"): answered through `reply` (any
  // thread), true. Any other command: false, untouched. `error` is what a
  // refused call answered (`__bench_failed`).
  bool handle(std::string_view command, std::string_view phase_name, std::function<void()> reply,
              std::string_view error = {});

 private:
  std::vector<Phase> phases_;
  std::mutex mutex_;
  std::string phase_;
  std::string phase_command_;
  std::vector<std::pair<std::string, std::vector<std::int64_t>>> arrivals_;
  std::thread waiter_;
};

}  // namespace kavo::bench
