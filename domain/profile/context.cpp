#include "domain/profile/context.hpp"

#include "domain/validation.hpp"
#include "json/codec.hpp"

namespace kavo::domain {

DomainResult<ContextInjection> ContextInjection::convention_file(std::string_view target) {
  KAVO_TRY(validation::relative_safe(target));
  return ContextInjection{ConventionFile{std::string(target)}};
}

DomainResult<ContextInjection> ContextInjection::flag(std::string_view flag) {
  KAVO_TRY(validation::non_empty(flag, "contextInjection.flag"));
  return ContextInjection{Flag{std::string(flag)}};
}

std::string_view transport_word(McpTransport t) {
  return t == McpTransport::Socket ? "socket" : "stdio";
}

DomainResult<McpConfigStrategy> McpConfigStrategy::config_file(std::string_view target) {
  KAVO_TRY(validation::relative_safe(target));
  return McpConfigStrategy{ConfigFile{std::string(target)}};
}

DomainResult<McpConfigStrategy> McpConfigStrategy::open_code_config(std::string_view target) {
  KAVO_TRY(validation::relative_safe(target));
  return McpConfigStrategy{OpenCodeConfig{std::string(target)}};
}

DomainResult<McpConfigStrategy> McpConfigStrategy::toml_config_home(std::string_view target,
                                                                    std::string_view home_env) {
  KAVO_TRY(validation::relative_safe(target));
  KAVO_TRY(validation::valid_env_var(home_env));
  return McpConfigStrategy{TomlConfigHome{std::string(target), std::string(home_env)}};
}

// ------------------------------------------------------------------ JSON

constexpr auto json_schema(json::Tag<ContextInjection::ConventionFile>) {
  using R = ContextInjection::ConventionFile;
  return json::record<R>("ConventionFile", json::required("target", &R::target));
}
KAVO_JSON_DEFINE(ContextInjection::ConventionFile)

constexpr auto json_schema(json::Tag<ContextInjection::Flag>) {
  using R = ContextInjection::Flag;
  return json::record<R>("Flag", json::required("flag", &R::flag));
}
KAVO_JSON_DEFINE(ContextInjection::Flag)

constexpr auto json_schema(json::Tag<ContextInjection::Stdin>) {
  return json::record<ContextInjection::Stdin>("Stdin");
}
KAVO_JSON_DEFINE(ContextInjection::Stdin)

constexpr auto json_schema(json::Tag<ContextInjection::Env>) {
  using R = ContextInjection::Env;
  return json::record<R>("Env", json::required("var", &R::var));
}
KAVO_JSON_DEFINE(ContextInjection::Env)

constexpr auto json_schema(json::Tag<ContextInjection::Variant>) {
  using C = ContextInjection;
  return json::internally_tagged<C::Variant>(
      "ContextInjection", "strategy", json::alternative<C::ConventionFile>("conventionFile"),
      json::alternative<C::Flag>("flag"), json::alternative<C::Stdin>("stdin"),
      json::alternative<C::Env>("env"));
}
KAVO_JSON_DEFINE(ContextInjection::Variant)

constexpr auto json_schema(json::Tag<ContextInjection>) {
  return json::wrapper(&ContextInjection::value);
}
KAVO_JSON_DEFINE(ContextInjection)

constexpr auto json_schema(json::Tag<McpTransport>) {
  return json::names<McpTransport>(
      {{McpTransport::Stdio, "stdio"}, {McpTransport::Socket, "socket"}});
}
KAVO_JSON_DEFINE(McpTransport)

constexpr auto json_schema(json::Tag<McpConfigStrategy::ConfigFile>) {
  using R = McpConfigStrategy::ConfigFile;
  return json::record<R>("ConfigFile", json::required("target", &R::target));
}
KAVO_JSON_DEFINE(McpConfigStrategy::ConfigFile)

constexpr auto json_schema(json::Tag<McpConfigStrategy::Flag>) {
  using R = McpConfigStrategy::Flag;
  return json::record<R>("Flag", json::required("flag", &R::flag));
}
KAVO_JSON_DEFINE(McpConfigStrategy::Flag)

constexpr auto json_schema(json::Tag<McpConfigStrategy::Env>) {
  using R = McpConfigStrategy::Env;
  return json::record<R>("Env", json::required("var", &R::var));
}
KAVO_JSON_DEFINE(McpConfigStrategy::Env)

constexpr auto json_schema(json::Tag<McpConfigStrategy::TomlConfigHome>) {
  using R = McpConfigStrategy::TomlConfigHome;
  return json::record<R>("TomlConfigHome", json::required("target", &R::target),
                         json::required("home_env", &R::home_env));
}
KAVO_JSON_DEFINE(McpConfigStrategy::TomlConfigHome)

constexpr auto json_schema(json::Tag<McpConfigStrategy::OpenCodeConfig>) {
  using R = McpConfigStrategy::OpenCodeConfig;
  return json::record<R>("OpenCodeConfig", json::required("target", &R::target));
}
KAVO_JSON_DEFINE(McpConfigStrategy::OpenCodeConfig)

constexpr auto json_schema(json::Tag<McpConfigStrategy::Variant>) {
  using S = McpConfigStrategy;
  return json::internally_tagged<S::Variant>(
      "McpConfigStrategy", "strategy", json::alternative<S::ConfigFile>("configFile"),
      json::alternative<S::Flag>("flag"), json::alternative<S::Env>("env"),
      json::alternative<S::TomlConfigHome>("tomlConfigHome"),
      json::alternative<S::OpenCodeConfig>("openCodeConfig"));
}
KAVO_JSON_DEFINE(McpConfigStrategy::Variant)

constexpr auto json_schema(json::Tag<McpConfigStrategy>) {
  return json::wrapper(&McpConfigStrategy::value);
}
KAVO_JSON_DEFINE(McpConfigStrategy)

constexpr auto json_schema(json::Tag<McpCapability>) {
  using R = McpCapability;
  return json::record<R>("McpCapability", json::required("config", &R::config),
                         json::defaulted("transport", &R::transport));
}
KAVO_JSON_DEFINE(McpCapability)

}  // namespace kavo::domain
