#include "web-server/invoke/table.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "backend/commands/registry.hpp"
#include "backend/dto/agent_requests.hpp"
#include "backend/dto/profile_requests.hpp"
#include "backend/dto/workspace_requests.hpp"
#include "base/invariant.hpp"
#include "base/type_name.hpp"
#include "web-server/invoke/defined.hpp"
#include "web-server/invoke/handlers.hpp"

namespace kavo::web_server {

namespace {

namespace defs = backend::commands;
namespace dto = backend::dto;

// The remote door's own bodies; a definition of the same name is served
// by this handler instead (the background task commands also check the
// project a caller names).
const std::array kOwn{
    CommandEntry{"open_project", ArgForm::Direct, "", invoke_open_project},
    CommandEntry{"health", ArgForm::OptionalRecord, type_name<dto::HealthRequestDto>(),
                 invoke_health},
    CommandEntry{"cancel_background_task", ArgForm::Direct, "", invoke_cancel_background_task},
    CommandEntry{"retry_background_task", ArgForm::Direct, "", invoke_retry_background_task},
    CommandEntry{"stop_live_agent", ArgForm::Record, type_name<dto::StopLiveAgentRequestDto>(),
                 invoke_stop_live_agent},
    CommandEntry{"clone_opencode_profile_from_seed", ArgForm::OptionalRecord,
                 type_name<dto::CloneOpenCodeProfileFromSeedRequestDto>(),
                 invoke_clone_opencode_profile_from_seed},
};

template <class Request>
constexpr ArgForm form_of() {
  if constexpr (std::is_same_v<Request, defs::NoRequest>) {
    return ArgForm::None;
  } else if constexpr (defs::NamedRequest<Request>) {
    const bool direct =
        std::apply([](const auto&... arg) { return (arg.direct && ...); }, Request::named_args());
    return direct ? ArgForm::Direct : ArgForm::Named;
  } else {
    return ArgForm::Record;
  }
}

template <class C>
Outcome run_defined(const void* definition, const CommandArgs& args, const ServerCore& server) {
  return run_definition(*static_cast<const C*>(definition), args, server);
}

// Only a request the remote door reads gets a runner: a window-only
// definition may take what the remote door never reads.
template <class C>
CommandEntry entry_of(const C& command) {
  using Request = typename C::Request;
  constexpr ArgForm form = form_of<Request>();
  CommandEntry e{command.name, form, {}};
  if constexpr (form == ArgForm::Record) e.record = type_name<Request>();
  if constexpr (remotely_readable<Request>()) {
    e.defined = &run_defined<C>;
    e.definition = &command;
  }
  KAVO_INVARIANT(e.built(), "a remote command whose request the remote door cannot read");
  return e;
}

// Open addressing over a hash of the whole name: a lookup hashes the
// name once and compares it with one entry, seldom two.
constexpr std::size_t kSlots = 256;

constexpr std::size_t name_hash(std::string_view name) {
  std::uint32_t h = 2166136261u;
  for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

struct Table {
  std::vector<CommandEntry> entries;
  // Each slot holds an entry's index plus one; zero is an empty slot.
  std::array<std::uint8_t, kSlots> by_name{};

  Table() {
    entries.assign(kOwn.begin(), kOwn.end());
    defs::for_each_command([&](const auto& command) {
      if (!defs::served_remotely(command.doors)) return;
      const bool own = std::any_of(kOwn.begin(), kOwn.end(),
                                   [&](const CommandEntry& e) { return e.name == command.name; });
      if (!own) entries.push_back(entry_of(command));
    });
    KAVO_INVARIANT(kSlots >= 2 * entries.size(), "the remote table outgrew its index");
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::size_t at = name_hash(entries[i].name) & (kSlots - 1);
      while (by_name[at] != 0) {
        KAVO_INVARIANT(entries[by_name[at] - 1].name != entries[i].name,
                       "two remote commands share a name");
        at = (at + 1) & (kSlots - 1);
      }
      by_name[at] = static_cast<std::uint8_t>(i + 1);
    }
  }
};

const Table& table() {
  static const Table t;
  return t;
}

}  // namespace

std::span<const CommandEntry> command_table() { return table().entries; }

const CommandEntry* find_command(std::string_view name) {
  const Table& t = table();
  for (std::size_t at = name_hash(name) & (kSlots - 1);; at = (at + 1) & (kSlots - 1)) {
    const std::uint8_t slot = t.by_name[at];
    if (slot == 0) return nullptr;
    const CommandEntry& e = t.entries[slot - 1];
    if (e.name == name) return &e;
  }
}

}  // namespace kavo::web_server
