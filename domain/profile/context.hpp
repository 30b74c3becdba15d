// How an agent runtime is wired at launch: how the agent's context reaches
// it (`ContextInjection`) and how the system's MCP server is declared to it
// (`McpCapability`).
//
// The validating factories serve profiles built in code; a value read from
// JSON is taken as stored (a blank flag or an escaping target reads), so
// a use case that must enforce the rules builds the value again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "domain/error.hpp"
#include "json/declare.hpp"

namespace kavo::domain {

struct ContextInjection {
  // A file the runtime reads by its own habit, relative to its start folder.
  struct ConventionFile {
    std::string target;
    friend bool operator==(const ConventionFile&, const ConventionFile&) = default;
  };
  // An option naming the context file; "{path}" in it stands for the path.
  struct Flag {
    std::string flag;
    friend bool operator==(const Flag&, const Flag&) = default;
  };
  // Standard input is the runtime's channel; nothing is prepared for it.
  struct Stdin {
    friend bool operator==(const Stdin&, const Stdin&) = default;
  };
  // The variable named `var` is set to the path of the agent's context file.
  struct Env {
    std::string var;
    friend bool operator==(const Env&, const Env&) = default;
  };
  using Variant = std::variant<ConventionFile, Flag, Stdin, Env>;

  Variant value;

  // PathNotRelativeSafe carrying the target unless `relative_safe` accepts it.
  static DomainResult<ContextInjection> convention_file(std::string_view target);
  // EmptyField "contextInjection.flag" for a blank flag; kept untrimmed.
  static DomainResult<ContextInjection> flag(std::string_view flag);

  friend bool operator==(const ContextInjection&, const ContextInjection&) = default;
};

enum class McpTransport : std::uint8_t { Stdio, Socket };

// "stdio" or "socket", as the declarations name the transport.
std::string_view transport_word(McpTransport t);

struct McpConfigStrategy {
  // A JSON declaration in this file, relative to the run folder.
  struct ConfigFile {
    std::string target;
    friend bool operator==(const ConfigFile&, const ConfigFile&) = default;
  };
  // This option, followed by the run folder, on the command line.
  struct Flag {
    std::string flag;
    friend bool operator==(const Flag&, const Flag&) = default;
  };
  // This variable, set to the run folder.
  struct Env {
    std::string var;
    friend bool operator==(const Env&, const Env&) = default;
  };
  // A TOML table in `target`; `home_env` points the runtime at its folder.
  struct TomlConfigHome {
    std::string target;
    std::string home_env;
    friend bool operator==(const TomlConfigHome&, const TomlConfigHome&) = default;
  };
  // Part of the OpenCode configuration written to `target`.
  struct OpenCodeConfig {
    std::string target;
    friend bool operator==(const OpenCodeConfig&, const OpenCodeConfig&) = default;
  };
  using Variant = std::variant<ConfigFile, Flag, Env, TomlConfigHome, OpenCodeConfig>;

  Variant value;

  // Each refuses a target that `relative_safe` refuses; `toml_config_home`
  // then refuses a `home_env` that `valid_env_var` refuses.
  static DomainResult<McpConfigStrategy> config_file(std::string_view target);
  static DomainResult<McpConfigStrategy> open_code_config(std::string_view target);
  static DomainResult<McpConfigStrategy> toml_config_home(std::string_view target,
                                                          std::string_view home_env);

  friend bool operator==(const McpConfigStrategy&, const McpConfigStrategy&) = default;
};

struct McpCapability {
  McpConfigStrategy config;
  McpTransport transport = McpTransport::Stdio;
  friend bool operator==(const McpCapability&, const McpCapability&) = default;
};

KAVO_JSON_CODEC(ContextInjection::ConventionFile);
KAVO_JSON_CODEC(ContextInjection::Flag);
KAVO_JSON_CODEC(ContextInjection::Stdin);
KAVO_JSON_CODEC(ContextInjection::Env);
KAVO_JSON_CODEC(ContextInjection::Variant);
KAVO_JSON_CODEC(ContextInjection);

KAVO_JSON_CODEC(McpTransport);
KAVO_JSON_CODEC(McpConfigStrategy::ConfigFile);
KAVO_JSON_CODEC(McpConfigStrategy::Flag);
KAVO_JSON_CODEC(McpConfigStrategy::Env);
KAVO_JSON_CODEC(McpConfigStrategy::TomlConfigHome);
KAVO_JSON_CODEC(McpConfigStrategy::OpenCodeConfig);
KAVO_JSON_CODEC(McpConfigStrategy::Variant);
KAVO_JSON_CODEC(McpConfigStrategy);
KAVO_JSON_CODEC(McpCapability);

}  // namespace kavo::domain
