#include "infrastructure/model_server/llama_cpp_runtime.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "base/lossy_utf8.hpp"

namespace kavo::infrastructure::model_server {

using domain::ModelServerError;
using domain::ModelServerResult;

namespace {

bool is_plain_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

ModelServerResult<std::string> resolve_program(const std::string& name) {
  if (name.find_first_of("/\\") != std::string::npos) {
    if (is_plain_file(name)) return name;
    return std::unexpected(ModelServerError::PathNotAccessible{name});
  }
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (path != nullptr) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    std::string candidate = entry.empty() ? name : std::string(entry) + "/" + name;
    if (is_plain_file(candidate)) return lossy_utf8(candidate);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::unexpected(ModelServerError::PathNotAccessible{name + " not found in PATH"});
}

}  // namespace

ModelServerResult<domain::ModelServerArgv> LlamaCppRuntime::build_argv(
    const domain::LocalModelServerConfig& config) {
  domain::ModelServerArgv out;
  out.program = KAVO_TRY(resolve_program(config.binary.value_or("llama-server")));
  if (!config.model.source)
    return std::unexpected(ModelServerError::PathNotAccessible{"model.source missing"});
  if (const auto* local = std::get_if<domain::ModelSourceLocalPath>(&*config.model.source))
    out.args = {"--model", local->path.text()};
  else
    out.args = {"-hf", std::get<domain::ModelSourceHuggingFace>(*config.model.source).repo.text()};
  out.args.insert(out.args.end(), {"--port", std::to_string(config.endpoint.port), "--host",
                                   config.options.host});
  if (config.options.gpu_layers) {
    out.args.push_back("-ngl");
    out.args.push_back(std::to_string(*config.options.gpu_layers));
  }
  if (config.options.context_size) {
    out.args.push_back("-c");
    out.args.push_back(std::to_string(*config.options.context_size));
  }
  if (config.options.jinja) out.args.push_back("--jinja");
  out.args.insert(out.args.end(), config.args.begin(), config.args.end());
  return out;
}

ModelServerResult<domain::SpawnSpec> LlamaCppRuntime::build_spawn_spec(
    const domain::LocalModelServerConfig& config) {
  domain::ModelServerArgv argv = KAVO_TRY(build_argv(config));
  // Built whole: g++ 12 misreads an assignment of "/" after the moves as an
  // overlapping copy.
  return domain::SpawnSpec{.program = std::move(argv.program),
                           .args = std::move(argv.args),
                           .cwd = "/",
                           .env = {},
                           .context_injection = std::nullopt,
                           .sandbox = std::nullopt};
}

}  // namespace kavo::infrastructure::model_server
