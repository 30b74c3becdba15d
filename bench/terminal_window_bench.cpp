// Terminal cells of the real window, under Xvfb, driven by
// terminal_window.mjs (WebKitWebDriver); the timing happens inside the
// page. In one run:
//   - `cat` of 256 MiB of numbered lines through the visible cell, in MB/s
//     of what xterm parsed, alternating with the same bytes in the same
//     chunks written into a plain xterm.js of the same version in a plain
//     WebKitGTK window of its own (none of the cell's patches, default
//     options but the cell's size and font, no native side), five runs
//     each: min, median and max of each, and the ratio of the medians;
//     beside the same `cat` to a channel that only counts the bytes (the
//     cap of the channel's delivery, no emulator), and the cell's
//     median over it; where each side's time went (xterm's parsing tasks,
//     its frames, the window's delivery, the rest); the load averages at
//     the start and at the end;
//   - the page's delivery function during that `cat`: batches, KiB of text
//     per batch, and the share of the time spent in it;
//   - the PSS of kavo and its web process during that `cat`, at its peak
//     beside the idle window's, and the growth of their own memory (PSS less
//     the shared libraries' pages, whose share moves with whatever else the
//     machine runs) at its peak and 8 s after, in MiB; the same peaks during
//     the channel that only counts and while a bare xterm parses as many
//     bytes (from a ring of chunks), beside the window just before each:
//     the floors of a cell's memory;
//   - key echo in a second cell, median, p95 and p99 in milliseconds of 200
//     keys typed into its emulator, idle and while the first cell runs
//     `yes` (beside `yes` also until the key's write was answered and until
//     the echo's batch reached the page), the page's frame intervals
//     meanwhile, and the page's bare IPC ping.
// Beside them, a key echo round trip through a bare PTY with no window.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr int kKeys = 200;
constexpr int kRuns = 5;
constexpr std::size_t kFloodBytes = std::size_t{256} << 20;

double quantile(std::vector<double> xs, double q) {
  if (xs.empty()) return 0;
  std::sort(xs.begin(), xs.end());
  const auto at = static_cast<std::size_t>(q * static_cast<double>(xs.size() - 1) + 0.5);
  return xs[std::min(at, xs.size() - 1)];
}

void report(benchmark::State& state, const std::string& name, const std::vector<double>& ms) {
  state.counters[name + "_median_ms"] = quantile(ms, 0.5);
  state.counters[name + "_p95_ms"] = quantile(ms, 0.95);
  state.counters[name + "_p99_ms"] = quantile(ms, 0.99);
}

// Numbered lines with a checksum each, 19 bytes each, as the plain
// terminal's page makes them again.
std::string flood_file() {
  const std::string path = "/tmp/kavo-flood-" + std::to_string(::getpid()) + ".txt";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return {};
  std::array<char, 32> line;
  for (std::size_t n = 0, size = 0; size < kFloodBytes; ++n) {
    const auto check = static_cast<unsigned>(static_cast<std::uint32_t>(n) * 2654435761u);
    const int length = std::snprintf(line.data(), line.size(), "%09zu %08x\n", n, check);
    std::fwrite(line.data(), 1, static_cast<std::size_t>(length), f);
    size += static_cast<std::size_t>(length);
  }
  std::fclose(f);
  return path;
}

// The driver's one line of figures.
std::string run_driver(const std::string& file, int& status) {
  const std::string command = std::string("node '") + KAVO_BENCH_DIR + "/terminal_window.mjs' '" +
                              KAVO_EXE + "' '" + KAVO_PLAIN_PAGE + "' " + std::to_string(kKeys) +
                              " " + std::to_string(kRuns) + " '" + file + "'";
  std::FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) {
    status = -1;
    return {};
  }
  std::string text;
  std::array<char, 65536> buffer;
  for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), out)) > 0;)
    text.append(buffer.data(), got);
  status = ::pclose(out);
  return text;
}

double mb_per_s(const nlohmann::json& figures, const char* bytes, const char* ms) {
  return figures[bytes].get<double>() / 1e6 / std::max(figures[ms].get<double>() / 1e3, 1e-9);
}

std::string load_text(const nlohmann::json& averages) {
  std::string text;
  for (const auto& a : averages) {
    std::array<char, 16> figure;
    std::snprintf(figure.data(), figure.size(), "%.2f", a.get<double>());
    if (!text.empty()) text += ' ';
    text += figure.data();
  }
  return text;
}

// Min, median and max of one side's runs in MB/s; answers the median.
double spread(benchmark::State& state, const nlohmann::json& runs, const char* side,
              const std::string& name) {
  std::vector<double> pace;
  for (const auto& run : runs) pace.push_back(mb_per_s(run[side], "bytes", "ms"));
  const double median = quantile(pace, 0.5);
  state.counters[name + "_min_MB/s"] = *std::min_element(pace.begin(), pace.end());
  state.counters[name + "_median_MB/s"] = median;
  state.counters[name + "_max_MB/s"] = *std::max_element(pace.begin(), pace.end());
  return median;
}

// Where one side's runs spent their time, median ms per run: xterm's
// parsing tasks, its frames, the window's delivery, and the rest (waiting,
// collecting garbage).
void profile(benchmark::State& state, const nlohmann::json& runs, const char* side,
             const std::string& name) {
  std::vector<double> tasks, frames, delivery, rest;
  for (const auto& run : runs) {
    const auto& p = run[side]["profile"];
    tasks.push_back(p["tasks"].get<double>());
    frames.push_back(p["frames"].get<double>());
    delivery.push_back(p["delivery"].get<double>());
    rest.push_back(run[side]["ms"].get<double>() - tasks.back() - frames.back() - delivery.back());
  }
  state.counters[name + "_parse_tasks_ms"] = quantile(tasks, 0.5);
  state.counters[name + "_frames_ms"] = quantile(frames, 0.5);
  if (std::string_view(side) == "cell") state.counters[name + "_delivery_ms"] = quantile(delivery, 0.5);
  state.counters[name + "_waiting_ms"] = quantile(rest, 0.5);
}

void BM_TerminalInWindow(benchmark::State& state) {
  const std::string file = flood_file();
  for (auto _ : state) {
    int status = 0;
    const std::string text = run_driver(file, status);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError(WIFEXITED(status) && WEXITSTATUS(status) == 77
                              ? "no X server could be started"
                              : "the window driver failed");
      break;
    }
    const auto figures = nlohmann::json::parse(text, nullptr, false);
    if (figures.is_discarded() || !figures.contains("runs") || figures["runs"].empty()) {
      state.SkipWithError("the window driver printed no figures");
      break;
    }
    const auto& runs = figures["runs"];
    std::vector<double> cell_ms;
    for (const auto& run : runs) cell_ms.push_back(run["cell"]["ms"].get<double>());
    state.SetIterationTime(quantile(cell_ms, 0.5) / 1e3);
    const double cell = spread(state, runs, "cell", "cell");
    const double plain = spread(state, runs, "plain", "plain_xterm");
    state.counters["cell_to_plain_median_ratio"] = cell / std::max(plain, 1e-9);
    profile(state, runs, "cell", "cell");
    profile(state, runs, "plain", "plain_xterm");
    const double cap = mb_per_s(figures, "capBytes", "capMs");
    state.counters["format_cap_MB/s"] = cap;
    state.counters["cell_median_to_format_cap_ratio"] = cell / std::max(cap, 1e-9);
    state.counters["chunks_per_run"] = runs[0]["cell"]["chunks"].get<double>();
    const auto& load = figures["load"];
    state.SetLabel("load averages (1, 5, 15 min) " + load_text(load["start"]) + " at the start, " +
                   load_text(load["end"]) + " at the end");
    state.counters["load_1min_start"] = load["start"][0].get<double>();
    state.counters["load_1min_end"] = load["end"][0].get<double>();
    const auto& delivery = figures["delivery"];
    const double batches = std::max(delivery["batches"].get<double>(), 1.0);
    state.counters["batches"] = batches;
    state.counters["batch_text_KiB"] = delivery["text"].get<double>() / batches / 1024;
    state.counters["chunks_per_batch"] = delivery["entries"].get<double>() / batches;
    state.counters["delivery_share_of_cat"] =
        delivery["ms"].get<double>() / std::max(figures["catMs"].get<double>(), 1e-9);
    // Per process and summed: PSS idle and at its peak during the cat, the
    // growth of the process's own memory (PSS less the shared libraries'
    // pages), and that growth 8 s after the cat.
    const auto& memory = figures["memory"];
    for (const char* part : {"kavo", "web", "sum"}) {
      const auto at = [&](const char* when, const char* kind) {
        return memory[when][part][kind].get<double>();
      };
      const std::string name = std::string_view(part) == "web" ? "web_process" : part;
      state.counters[name + "_idle_pss_MiB"] = at("idle", "pss");
      state.counters[name + "_flood_peak_pss_MiB"] = at("peak", "pss");
      state.counters[name + "_flood_own_growth_MiB"] = at("peak", "own") - at("idle", "own");
      state.counters[name + "_settled_own_growth_MiB"] = at("settled", "own") - at("idle", "own");
      state.counters[name + "_flood_peak_pss_growth_MiB"] = at("peak", "pss") - at("idle", "pss");
      // The floors: the same growth for the channel that only counts and
      // for the bare xterm, each beside the window just before it.
      for (const auto& [run, label] :
           {std::pair{"cap", "_format_cap"}, std::pair{"bare", "_bare_xterm"}}) {
        const auto& m = memory[run];
        const auto growth = [&](const char* kind) {
          return m["peak"][part][kind].get<double>() - m["idle"][part][kind].get<double>();
        };
        state.counters[name + label + "_peak_pss_growth_MiB"] = growth("pss");
        state.counters[name + label + "_own_growth_MiB"] = growth("own");
      }
    }
    report(state, "echo_idle", figures["echoIdle"].get<std::vector<double>>());
    report(state, "echo_beside_yes", figures["echoFlood"].get<std::vector<double>>());
    // What the echo waited for: its write's answer, then its batch.
    report(state, "echo_beside_yes_write_answered",
           figures["echoFloodReply"].get<std::vector<double>>());
    report(state, "echo_beside_yes_batch_in_page",
           figures["echoFloodArrival"].get<std::vector<double>>());
    report(state, "ipc_ping", figures["ping"].get<std::vector<double>>());
    report(state, "frame_idle", figures["framesIdle"].get<std::vector<double>>());
    report(state, "frame_beside_yes", figures["framesFlood"].get<std::vector<double>>());
  }
  if (!file.empty()) ::unlink(file.c_str());
}
BENCHMARK(BM_TerminalInWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A key written to a bare PTY master until the line discipline's echo is
// read back, with `cat` reading the other side in canonical mode.
void BM_NativePtyKeyEcho(benchmark::State& state) {
  int master = -1;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (child == 0) {
    const char* argv[] = {"cat", nullptr};
    ::execvp("cat", const_cast<char* const*>(argv));
    ::_exit(127);
  }
  if (child < 0) {
    state.SkipWithError("forkpty failed");
    return;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    ms.clear();
    for (int i = 0; i < kKeys; ++i) {
      const char key = static_cast<char>('a' + i % 26);
      const auto t0 = std::chrono::steady_clock::now();
      if (::write(master, &key, 1) != 1) break;
      for (char got = 0; got != key;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0 || ::read(master, &got, 1) != 1) break;
      }
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    state.SetIterationTime(quantile(ms, 0.5) / 1e3);
  }
  report(state, "echo", ms);
  const char end = 4;  // the line's end, then end of input: cat ends
  (void)::write(master, "\n", 1);
  (void)::write(master, &end, 1);
  ::close(master);
  int status = 0;
  ::waitpid(child, &status, 0);
}
BENCHMARK(BM_NativePtyKeyEcho)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
