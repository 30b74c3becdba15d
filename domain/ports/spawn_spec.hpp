// What to start as a child process, and how an agent's context reaches it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/error_enum.hpp"
#include "domain/permission/sandbox.hpp"
#include "domain/ports/forward.hpp"

namespace kavo::domain {

// How an agent's context reaches its program.
struct ContextInjectionPlan {
  // Written to this file in the working folder before the start.
  struct ConventionFile {
    std::string file;
    friend bool operator==(const ConventionFile&, const ConventionFile&) = default;
  };
  // Passed as these arguments, already appended to the spec's `args`.
  struct Flag {
    std::vector<std::string> args;
    friend bool operator==(const Flag&, const Flag&) = default;
  };
  struct Stdin {
    friend bool operator==(const Stdin&, const Stdin&) = default;
  };
  // Passed in this environment variable.
  struct Env {
    std::string name;
    friend bool operator==(const Env&, const Env&) = default;
  };
  using Variant = std::variant<ConventionFile, Flag, Stdin, Env>;

  template <AlternativeOf<Variant> V>
  ContextInjectionPlan(V&& v) : value(std::forward<V>(v)) {}
  friend bool operator==(const ContextInjectionPlan&, const ContextInjectionPlan&) = default;

  Variant value;
};

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// What to start as a child process.
struct SpawnSpec {
  // A command name looked up on PATH, or a path.
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
  // Set on top of the inherited environment, in order; a later pair for
  // the same name wins.
  EnvPairs env;
  // Absent for plain terminals and commands.
  std::optional<ContextInjectionPlan> context_injection;
  // Absent when the child runs unconfined.
  std::optional<SandboxPlan> sandbox;

  friend bool operator==(const SpawnSpec&, const SpawnSpec&) = default;
};

}  // namespace kavo::domain
