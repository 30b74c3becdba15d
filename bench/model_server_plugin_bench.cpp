// What every launch of a local-model agent pays, and what the plugin list
// costs: the ensure's reuse path (registry read, one probe) beside a bare
// libcurl GET of /v1/models; and plugin_list_plugins over 100 installed
// plugins beside reading their manifests with the JSON module alone.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <map>
#include <string>

#include "application/model_server/ensurer.hpp"
#include "application/plugin/manifest.hpp"
#include "application/plugin/usecases.hpp"
#include "domain/testing/event_bus.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/model_server/llama_cpp_runtime.hpp"
#include "infrastructure/model_server/managed_process.hpp"
#include "infrastructure/model_server/probe.hpp"
#include "infrastructure/model_server/registry.hpp"
#include "infrastructure/plugin/mcp_supervisor.hpp"
#include "infrastructure/plugin/package_store.hpp"
#include "infrastructure/plugin/registry_store.hpp"
#include "infrastructure/testing/http_server.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "json/json.hpp"

namespace kavo {
namespace {

using infrastructure::testing::HttpReply;
using infrastructure::testing::LoopbackHttpServer;
using infrastructure::testing::TempDir;

std::map<std::string, HttpReply> models_route() {
  return {{"/v1/models", infrastructure::testing::json_reply(R"({"data":[]})")}};
}

void BM_EnsureReusesAnAnsweringServer(benchmark::State& state) {
  LoopbackHttpServer server(infrastructure::testing::kByPath, models_route());
  TempDir dir;
  auto fs = std::make_shared<infrastructure::LocalFileSystem>();
  auto registry = std::make_shared<infrastructure::model_server::FsModelServerRegistry>(dir.path(), fs);
  domain::LocalModelServerConfig config;
  config.id = domain::LocalModelServerId::new_random();
  config.name = "bench";
  const auto port = static_cast<std::uint16_t>(std::stoi(server.url().substr(server.url().rfind(':') + 1)));
  config.endpoint = domain::ModelServerEndpoint::create(server.url(), port).value();
  config.model = {"m", "M", std::nullopt, "served"};
  if (!registry->save(config)) state.SkipWithError("registry");
  application::ModelServerEnsurer ensurer(
      {registry, std::make_shared<infrastructure::model_server::HttpOpenAiCompatibleProbe>(),
       std::make_shared<infrastructure::model_server::LocalManagedProcess>(),
       std::make_shared<infrastructure::model_server::LlamaCppRuntime>(), fs,
       std::make_shared<domain::testing::FakeEventBus>()});
  for (auto _ : state) {
    auto got = ensurer.execute_inner(config.id);
    if (!got || got->started) state.SkipWithError("not reused");
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_EnsureReusesAnAnsweringServer)->Unit(benchmark::kMicrosecond);

void BM_CurlGetModels(benchmark::State& state) {
  LoopbackHttpServer server(infrastructure::testing::kByPath, models_route());
  const std::string url = server.url() + "/v1/models";
  for (auto _ : state) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (status != 200) state.SkipWithError("no answer");
  }
}
BENCHMARK(BM_CurlGetModels)->Unit(benchmark::kMicrosecond);

// 100 installed, registered plugins with a menu and an MCP server each.
struct HundredPlugins {
  TempDir dir;
  std::string root = dir / "plugins";
  std::vector<std::string> manifests;
  application::PluginPorts ports;

  HundredPlugins() {
    auto packages = std::make_shared<infrastructure::plugin::FsPluginPackageStore>(root);
    auto registry = std::make_shared<infrastructure::plugin::FsPluginRegistryStore>(root);
    domain::PluginRegistry doc;
    for (int i = 0; i < 100; ++i) {
      const std::string id = "bench.plugin" + std::to_string(i);
      const std::string manifest =
          R"({"kavoPluginManifestVersion":1,"id":")" + id + R"(","displayName":"Plugin )" +
          std::to_string(i) +
          R"(","version":"1.0.0","main":"dist/index.js","trustLevel":"full","contributes":{)"
          R"("menus":[{"id":"menu","label":"M","topLevel":true}],"mcpServers":[{"id":"srv",)"
          R"("displayName":"S","command":"bin/s","transport":"stdio"}]}})";
      infrastructure::testing::spit(root + "/installed/" + id + "/kavo-plugin.json", manifest);
      manifests.push_back(root + "/installed/" + id + "/kavo-plugin.json");
      domain::PluginRegistryEntry e;
      e.id = domain::PluginId::create(id).value();
      e.content_hash = domain::ContentHash::create("ab").value();
      doc.plugins.push_back(e);
    }
    (void)registry->save_registry(doc);
    ports = {packages, registry, std::make_shared<application::JsonPluginManifestValidator>("0.3.0"),
             std::make_shared<infrastructure::plugin::ExternalMcpPluginSupervisor>(),
             std::make_shared<domain::testing::FakeEventBus>()};
  }
};

void BM_ListPlugins(benchmark::State& state) {
  HundredPlugins world;
  application::ListPlugins list(world.ports);
  for (auto _ : state) {
    auto got = list.execute();
    if (!got || got->size() != 100) state.SkipWithError("list");
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_ListPlugins)->Unit(benchmark::kMicrosecond);

void BM_ParseHundredManifests(benchmark::State& state) {
  HundredPlugins world;
  for (auto _ : state) {
    for (const std::string& path : world.manifests) {
      auto raw = json::read<application::RawManifest>(infrastructure::testing::slurp(path));
      if (!raw) state.SkipWithError("parse");
      benchmark::DoNotOptimize(raw);
    }
  }
}
BENCHMARK(BM_ParseHundredManifests)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kavo
