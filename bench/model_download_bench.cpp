// A model download from the loopback hub against `curl -o` of the same
// address to the same disk: bytes per second, and the peak memory of the
// process, which must not grow with the file (64 MiB against 1 GiB). The
// download syncs its file before the rename, so a crash never leaves a
// torn cache entry; curl does not, so it runs twice: as it is, and with
// the file synced after it as the download does.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "infrastructure/model_server/hub.hpp"
#include "infrastructure/testing/http_server.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure::model_server {
namespace {

using testing::HttpReply;

HttpReply filler_file(std::uint64_t bytes) {
  HttpReply r;
  r.headers = {{"Content-Type", "application/octet-stream"}};
  r.content_length = bytes;
  r.filler_bytes = bytes;
  return r;
}

// Resets the peak resident size, then reads it back later.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peak_mib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    double kib = 0;
    if (key == "VmHWM:" && status >> kib) return kib / 1024;
  }
  return 0;
}

void BM_HubDownload(benchmark::State& state) {
  const auto bytes = static_cast<std::uint64_t>(state.range(0)) << 20;
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    testing::TempDir dir;
    testing::LoopbackHttpServer hub(
        testing::kByPath,
        std::map<std::string, HttpReply>{
            {"/api/models/org/repo", testing::json_reply(R"({"siblings":[{"rfilename":"m.gguf"}]})")},
            {"/org/repo/resolve/main/m.gguf", filler_file(bytes)}});
    HfModelArtifactDownloader downloader(dir.path(), hub.url());
    reset_peak();
    state.ResumeTiming();
    auto got = downloader.resolve_hf_model(
        json::read<domain::HfModelRef>("\"org/repo\"").value(), domain::ModelArtifactCancel::create(),
        [](const domain::ModelDownloadProgress&) {});
    state.PauseTiming();
    if (!got) state.SkipWithError(got.error().message().c_str());
    peak = std::max(peak, peak_mib());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["peak_MiB"] = peak;
}

void curl_download(benchmark::State& state, bool synced) {
  const auto bytes = static_cast<std::uint64_t>(state.range(0)) << 20;
  for (auto _ : state) {
    state.PauseTiming();
    testing::TempDir dir;
    testing::LoopbackHttpServer hub(
        testing::kByPath, std::map<std::string, HttpReply>{{"/m.gguf", filler_file(bytes)}});
    const std::string file = dir.path() + "/m.gguf";
    const std::string command = "curl -s -o '" + file + "' " + hub.url() + "/m.gguf";
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
    if (synced) {
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::fsync(fd) != 0) state.SkipWithError("fsync after curl failed");
      if (fd >= 0) ::close(fd);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_CurlDownload(benchmark::State& state) { curl_download(state, false); }
void BM_CurlDownloadSynced(benchmark::State& state) { curl_download(state, true); }

BENCHMARK(BM_HubDownload)->Arg(64)->Arg(1024)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlDownload)->Arg(64)->Arg(1024)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlDownloadSynced)->Arg(64)->Arg(1024)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kavo::infrastructure::model_server
