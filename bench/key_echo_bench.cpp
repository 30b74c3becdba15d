// Key echo in a terminal cell of the real window, under Xvfb: a key
// written through the cell's terminal handle until xterm's write callback
// for its echo, beside the page's bare IPC ping (`health`) and a native PTY
// echo round trip, in the same run; and MB/s of a 32 MB `cat` through the
// cell. The window is driven by key_echo_window.mjs (WebKitWebDriver); the
// timing happens inside the page. Figures are counters, in milliseconds:
// median and p99 of 200 keys each.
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
#include <vector>

namespace {

constexpr int kKeys = 200;
constexpr std::size_t kCatBytes = 32u << 20;

double quantile(std::vector<double> xs, double q) {
  if (xs.empty()) return 0;
  std::sort(xs.begin(), xs.end());
  const auto at = static_cast<std::size_t>(q * static_cast<double>(xs.size() - 1) + 0.5);
  return xs[std::min(at, xs.size() - 1)];
}

void report(benchmark::State& state, const std::string& name, const std::vector<double>& ms) {
  state.counters[name + "_median_ms"] = quantile(ms, 0.5);
  state.counters[name + "_p99_ms"] = quantile(ms, 0.99);
}

// Without line feeds, so that the terminal adds nothing to the byte count.
std::string cat_file() {
  const std::string path = "/tmp/kavo-key-echo-" + std::to_string(::getpid()) + ".bin";
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return {};
  for (std::size_t i = 0; i < kCatBytes / block.size(); ++i)
    std::fwrite(block.data(), 1, block.size(), f);
  std::fclose(f);
  return path;
}

// The driver's one line of figures; empty when it failed or was skipped.
std::string run_driver(const std::string& file, int& status) {
  const std::string command = std::string("node '") + KAVO_BENCH_DIR + "/key_echo_window.mjs' '" +
                              KAVO_EXE + "' " + std::to_string(kKeys) + " '" + file + "' " +
                              std::to_string(kCatBytes);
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

void BM_KeyEchoInWindow(benchmark::State& state) {
  const std::string file = cat_file();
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
    if (figures.is_discarded() || !figures.contains("echo")) {
      state.SkipWithError("the window driver printed no figures");
      break;
    }
    const auto echo = figures["echo"].get<std::vector<double>>();
    state.SetIterationTime(quantile(echo, 0.5) / 1e3);
    report(state, "echo", echo);
    report(state, "ipc_ping", figures["ping"].get<std::vector<double>>());
    if (!figures.contains("catMs")) {
      state.SetLabel("cat: " + figures.value("catError", std::string("no figure")));
      continue;
    }
    const double seconds = figures["catMs"].get<double>() / 1e3;
    state.counters["cat_MB/s"] =
        static_cast<double>(figures["catBytes"].get<std::size_t>()) / 1e6 / std::max(seconds, 1e-9);
  }
  if (!file.empty()) ::unlink(file.c_str());
}
BENCHMARK(BM_KeyEchoInWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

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
