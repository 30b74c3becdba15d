// The core records' documents: projects, paired devices and local model
// server configurations.
#include <vector>

#include "domain/device.hpp"
#include "domain/model_server.hpp"
#include "domain/project.hpp"
#include "json/fuzz/engine.hpp"

namespace kavo::domain {
namespace {

void shapes(const fuzz::Input& in) {
  in.check<std::vector<Project>>("vector<Project>");
  in.check<std::vector<PairedDevice>>("vector<PairedDevice>");
  in.check<std::vector<LocalModelServerConfig>>("vector<LocalModelServerConfig>");
}

const char* const kSeeds[] = {
    R"([{"id":"00000000-0000-4000-8000-000000000001","name":"demo","root":"/srv/demo","remote":{"kind":"ssh","host":"h","port":22,"user":"u","auth":{"type":"key","path":"~/.ssh/id"},"remoteRoot":"/r"},"createdAt":-5}])",
    R"([{"deviceId":"00000000-0000-4000-8000-000000000002","name":"phone","pairedAtMs":1,"lastSeenAtMs":2,"sessionTokenHash":"sha256:00"}])",
    R"([{"id":"00000000-0000-4000-8000-000000000003","kind":"llamaCpp","name":"local","endpoint":{"baseURL":"http://127.0.0.1:8080/v1","port":8080},"model":{"id":"m","label":"M","source":{"type":"huggingFace","repo":"org/model:Q4"},"servedName":"m"},"options":{"host":"127.0.0.1","gpuLayers":10,"jinja":true},"args":["--flash-attn"],"autoStart":false,"stopPolicy":"stopWhenUnused","warmupDeadlineSecs":60}])",
};

const fuzz::Registration kShapes(shapes, kSeeds);

}  // namespace
}  // namespace kavo::domain
