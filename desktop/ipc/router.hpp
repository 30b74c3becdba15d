// The IPC command router: every invocation of the web client arrives here
// with a command name, a JSON object of arguments and a one-shot answer.
// The router decodes the arguments by the command table, runs the body on
// the calling (event-loop) thread or as a task, and answers with the
// body's result as compact JSON or its ErrorDto object; a failure of the IPC
// layer itself (an argument that cannot be decoded, no application state)
// answers a JSON string.
//
//   Router router(spawn_on_pool, [&] { return state; });
//   router.set_body("health", health_body);
//   if (!router.route(std::move(invocation))) /* "Command {} not found" */;
//
// Bodies of the commands whose features are not built answer INTERNAL
// "not built".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "backend/dto/error.hpp"
#include "base/result.hpp"
#include "desktop/app_state.hpp"
#include "desktop/ipc/command_table.hpp"
#include "desktop/stream/view_channel.hpp"
#include "json/value.hpp"

namespace kavo::desktop::ipc {

// A payload of raw bytes instead of JSON arguments.
struct BytesPayload {
  std::string bytes;
};
using Payload = std::variant<json::Value, BytesPayload>;

// One answer: a result or an error, each as JSON text.
struct Answer {
  bool ok = false;
  std::string json;
  friend bool operator==(const Answer&, const Answer&) = default;
};

// The channel of the invoking page with that id.
using ChannelOpener = std::function<std::shared_ptr<ViewChannel>(std::uint64_t id)>;

struct Invocation {
  std::string command;
  Payload args;
  // The label of the window whose page invoked.
  std::string window_label;
  ChannelOpener open_channel;
  // Called exactly once, from any thread.
  std::function<void(Answer)> respond;
};

// A decoded argument: none (an absent optional), a text, an unsigned or
// signed integer, a boolean, a channel, or a record read by its type's
// reader (its row's `read`), which the body takes by its type.
using ArgValue = std::variant<std::monostate, std::string, std::uint64_t, std::int64_t, bool,
                              std::shared_ptr<ViewChannel>, RecordArg>;

struct Call {
  std::string_view command;
  std::string window_label;
  // Null for the commands that do not take it.
  std::shared_ptr<AppState> state;
  // In the table's order.
  std::vector<ArgValue> args;
};

using BodyResult = Result<std::string, backend::dto::ErrorDto>;
using Body = std::function<BodyResult(Call&)>;
// A body that answers later: it calls `respond` exactly once, from any
// thread (a terminal write waits on its session's writer, not on the
// event loop).
using Respond = std::function<void(BodyResult)>;
using DeferredBody = std::function<void(Call&, Respond)>;

// The compact JSON of a result.
BodyResult json_result(std::string compact);

// The texts of the IPC layer's own failures.
std::string not_found_text(std::string_view command);
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view detail);
std::string invalid_channel_text(std::string_view value);
std::string state_missing_text(std::string_view command);

class Router {
 public:
  // Runs a task on the asynchronous runtime.
  using Spawn = std::function<void(std::function<void()>)>;
  // The registered application state, or null.
  using StateLookup = std::function<std::shared_ptr<AppState>()>;

  Router(Spawn spawn, StateLookup state);

  // Sets the body of a command of the table; a name outside it is a broken
  // invariant.
  void set_body(std::string_view name, Body body);
  void set_deferred_body(std::string_view name, DeferredBody body);

  // False, and nothing answered, for a name outside the table.
  bool route(Invocation inv);

  // One argument of `command`; the error is the text the page receives.
  static Result<ArgValue, std::string> decode_arg(std::string_view command, const ArgSpec& arg,
                                                  const Payload& args,
                                                  const ChannelOpener& open_channel);

 private:
  void run(const CommandSpec& row, Invocation& inv);

  Spawn spawn_;
  StateLookup state_;
  std::unordered_map<std::string_view, Body> bodies_;
  std::unordered_map<std::string_view, DeferredBody> deferred_;
};

}  // namespace kavo::desktop::ipc
