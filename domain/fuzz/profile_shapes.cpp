// The profile documents, "profiles.json" and "embedder.json", and the
// detector built from a stored rate-limit pattern.
#include "domain/profile/documents.hpp"
#include "domain/profile/rate_limit.hpp"
#include "json/fuzz/engine.hpp"

namespace kavo::domain {
namespace {

void shapes(const fuzz::Input& in) {
  in.check<ProfilesDoc>("ProfilesDoc");
  in.check<EmbedderDoc>("EmbedderDoc");
  // Any stored pattern builds a detector or is refused; scanning never fails.
  if (auto pattern = json::read<RateLimitPattern>(in.text())) {
    if (auto parser = RateLimitParser::create(*pattern)) {
      (void)parser->scan(pattern->pattern, 0);
      (void)parser->scan(in.text(), 1797177600000);
    }
  }
}

const char* const kSeeds[] = {
    R"j({"version":1,"profiles":[{"id":"00000000-0000-4000-8000-000000000001","name":"Codex","command":"codex","args":["--full-auto"],"contextInjection":{"strategy":"conventionFile","target":"AGENTS.md"},"detect":null,"cwdTemplate":"{agentRunDir}","session":{"assignFlag":"--session-id","resumeFlag":"--resume"},"structuredAdapter":"codex","chatHttp":{"endpoint":"http://h","model":"m","maxToolIterations":3},"opencode":{"baseURL":"http://127.0.0.1:8080","model":"m","reasoning":true,"localModelServerId":"00000000-0000-4000-8000-000000000002"},"opencodeProvider":{"providerId":"p","model":"m","apiKeyRef":"r","custom":{"npm":"n","baseUrl":"u","displayName":"D"}},"codexProvider":{"providerId":"p","model":"m","apiKeyRef":"r","custom":{"baseUrl":"u"}},"claudeProvider":{"providerId":"p","model":"m","apiKeyRef":"r"},"mcp":{"config":{"strategy":"tomlConfigHome","target":".codex/config.toml","home_env":"CODEX_HOME"},"transport":"socket"},"liveness":{"stallAfterMs":1,"turnTimeoutMs":2},"rateLimitPattern":{"pattern":"resets at (?P<at>\\d+:\\d+)","resetCapture":"at","timeFormat":"hh:mm"},"submitSequence":"\r","submitDelayMs":350,"projector":"codex"}]})j",
    R"j({"version":1,"profiles":[{"id":"e","name":"E","strategy":"localServer","model":"m","endpoint":"http://h","apiKeyEnv":"K","dimension":384}]})j",
    R"j({"pattern":"retry in (\\d+(?:\\.\\d+)?)s","resetCapture":"+1","timeFormat":"relative_s"})j",
};

const fuzz::Registration kShapes(shapes, kSeeds);

}  // namespace
}  // namespace kavo::domain
