#include "desktop/ipc/router.hpp"

#include <fmt/core.h>

#include <charconv>

#include "base/invariant.hpp"
#include "json/json.hpp"

namespace kavo::desktop::ipc {

namespace dto = backend::dto;

BodyResult json_result(std::string compact) { return compact; }

std::string not_found_text(std::string_view command) {
  return fmt::format("Command {} not found", command);
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

std::string invalid_channel_text(std::string_view value) {
  return fmt::format("invalid channel value `{}`, expected a string in the `__CHANNEL__:ID` format",
                     value);
}

std::string state_missing_text(std::string_view command) {
  return fmt::format(
      "state not registered for key `state` of command `{}`: the application state must be "
      "registered before this command is used",
      command);
}

namespace {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

template <class T>
Result<T, std::string> read_scalar(const json::Value& v) {
  auto r = json::read_tree<T>(v);
  if (!r) return std::unexpected(r.error().message);
  return std::move(*r);
}

// A channel whose page is unknown: every send fails.
class DeadChannel final : public ViewChannel {
 public:
  bool send(std::string) override { return false; }
};

bool optional_kind(ArgKind k) { return k == ArgKind::OptionalText || k == ArgKind::OptionalRecord; }

Result<ArgValue, std::string> decode_value(const ArgSpec& arg, const json::Value& v) {
  switch (arg.kind) {
    case ArgKind::Text:
    case ArgKind::OptionalText: {
      auto s = read_scalar<std::string>(v);
      if (!s) return std::unexpected(s.error());
      return ArgValue(std::move(*s));
    }
    case ArgKind::Unsigned: {
      auto n = read_scalar<std::uint64_t>(v);
      if (!n) return std::unexpected(n.error());
      return ArgValue(*n);
    }
    case ArgKind::Integer: {
      auto n = read_scalar<std::int64_t>(v);
      if (!n) return std::unexpected(n.error());
      return ArgValue(*n);
    }
    case ArgKind::Boolean: {
      auto b = read_scalar<bool>(v);
      if (!b) return std::unexpected(b.error());
      return ArgValue(*b);
    }
    case ArgKind::Record:
    case ArgKind::OptionalRecord:
    case ArgKind::SkillScope:
    case ArgKind::LayoutOperation: {
      KAVO_INVARIANT(arg.read != nullptr, "a record argument without its reader");
      auto record = arg.read(v);
      if (!record) return std::unexpected(std::move(record.error()));
      return ArgValue(std::move(*record));
    }
    case ArgKind::Channel: break;
  }
  KAVO_INVARIANT(false, "a channel argument decoded as a value");
  return std::unexpected(std::string());
}

}  // namespace

Result<ArgValue, std::string> Router::decode_arg(std::string_view command, const ArgSpec& arg,
                                                 const Payload& payload,
                                                 const ChannelOpener& open_channel) {
  auto wrap = [&](std::string_view detail) {
    return std::unexpected(invalid_args_text(arg.key, command, detail));
  };
  const json::Value* args = std::get_if<json::Value>(&payload);
  if (args == nullptr)
    return wrap(
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    command, arg.key));
  const json::Value* v = args->kind() == json::Value::Kind::Object ? args->find(arg.key) : nullptr;
  if (v == nullptr) {
    if (optional_kind(arg.kind)) return ArgValue();
    return wrap(fmt::format("command {} missing required key {}", command, arg.key));
  }
  if (v->is_null() && optional_kind(arg.kind)) return ArgValue();

  if (arg.kind != ArgKind::Channel) {
    auto value = decode_value(arg, *v);
    if (!value) return wrap(value.error());
    return value;
  }

  auto text = read_scalar<std::string>(*v);
  if (!text) return wrap(text.error());
  const std::string_view s = *text;
  std::uint64_t id = 0;
  if (!s.starts_with(kChannelPrefix)) return std::unexpected(invalid_channel_text(s));
  const std::string_view digits = s.substr(kChannelPrefix.size());
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    return std::unexpected(invalid_channel_text(s));
  std::shared_ptr<ViewChannel> channel = open_channel ? open_channel(id) : nullptr;
  if (!channel) channel = std::make_shared<DeadChannel>();
  return ArgValue(std::move(channel));
}

Router::Router(Spawn spawn, StateLookup state)
    : spawn_(std::move(spawn)), state_(std::move(state)) {
  for (const CommandSpec& c : command_table())
    bodies_.emplace(c.name, [](Call&) -> BodyResult {
      return std::unexpected(dto::ErrorDto{"INTERNAL", "not built"});
    });
}

void Router::set_body(std::string_view name, Body body) {
  auto it = bodies_.find(name);
  KAVO_INVARIANT(it != bodies_.end(), "a body set for a command outside the table");
  it->second = std::move(body);
}

void Router::set_deferred_body(std::string_view name, DeferredBody body) {
  auto it = bodies_.find(name);
  KAVO_INVARIANT(it != bodies_.end(), "a body set for a command outside the table");
  deferred_[it->first] = std::move(body);
}

bool Router::route(Invocation inv) {
  const CommandSpec* row = find_command(inv.command);
  if (row == nullptr) return false;
  if (row->mode == Mode::Sync) {
    run(*row, inv);
  } else {
    spawn_([this, row, inv = std::move(inv)]() mutable { run(*row, inv); });
  }
  return true;
}

void Router::run(const CommandSpec& row, Invocation& inv) {
  auto fail = [&](const std::string& text) {
    inv.respond(Answer{false, json::write_compact(text)});
  };
  Call call{row.name, inv.window_label, nullptr, {}};
  call.args.reserve(row.args.size());
  for (const ArgSpec& arg : row.args) {
    auto value = decode_arg(row.name, arg, inv.args, inv.open_channel);
    if (!value) return fail(value.error());
    call.args.push_back(std::move(*value));
  }
  if (row.takes_state) {
    call.state = state_ ? state_() : nullptr;
    if (!call.state) return fail(state_missing_text(row.name));
  }
  if (auto deferred = deferred_.find(row.name); deferred != deferred_.end()) {
    deferred->second(call, [respond = std::move(inv.respond)](BodyResult result) {
      if (result)
        respond(Answer{true, std::move(*result)});
      else
        respond(Answer{false, json::write_compact(result.error())});
    });
    return;
  }
  auto body = bodies_.find(row.name);
  KAVO_INVARIANT(body != bodies_.end(), "a command of the table without a body");
  BodyResult result = body->second(call);
  if (result)
    inv.respond(Answer{true, std::move(*result)});
  else
    inv.respond(Answer{false, json::write_compact(result.error())});
}

}  // namespace kavo::desktop::ipc
