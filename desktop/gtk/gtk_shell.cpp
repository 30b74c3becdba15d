#include "desktop/gtk/gtk_shell.hpp"

#include <fmt/core.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "desktop/context.hpp"
#include "desktop/main_calls.hpp"
#include "desktop/stream/page_queues.hpp"
#include "domain/ports/conversation_archive.hpp"
#include "json/json.hpp"

namespace kavo::desktop {

struct Win;
// The window of each view id; main thread only.
using ViewRefs = std::unordered_map<std::uint64_t, Win*>;

namespace {

constexpr std::string_view kScheme = "kavo";
constexpr std::string_view kPluginScheme = "kavo-plugin";
constexpr std::string_view kAppPrefix = "kavo://app/";
constexpr const char* kHandlerName = "kavo";

bool on_app_origin(std::string_view uri) {
  return uri.starts_with(kAppPrefix) ||
         (context::kDevClient && uri.starts_with(context::kDevAddress));
}

// Every window, the view windows' too, shows it unless given its own.
void set_default_icon(std::string_view rgba) {
  constexpr int side = context::kWindowIconSide;
  if (rgba.size() != static_cast<std::size_t>(side) * side * 4) return;
  GBytes* bytes = g_bytes_new_static(rgba.data(), rgba.size());
  GdkPixbuf* icon =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, side, side, side * 4);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
  g_bytes_unref(bytes);
}

// One pending answer to a page; dropped when the page went away meanwhile.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::weak_ptr<PageQueues> queues;
  std::uint64_t view;
  std::uint64_t page;
  std::string envelope;

  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

gboolean deliver_reply(gpointer data) {
  std::unique_ptr<PendingReply> p(static_cast<PendingReply*>(data));
  auto queues = p->queues.lock();
  if (!queues || !queues->is_current(p->view, p->page)) return G_SOURCE_REMOVE;
  JSCValue* value = jsc_value_new_string(p->context, p->envelope.c_str());
  webkit_script_message_reply_return_value(p->reply, value);
  g_object_unref(value);
  return G_SOURCE_REMOVE;
}

std::string envelope(const ipc::Answer& a) {
  return fmt::format("{{\"{}\":{}}}", a.ok ? "ok" : "err", a.json);
}

// `data` is the host, held for the life of the web context.
void serve_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<AppFile> file = (*static_cast<std::shared_ptr<ShellHost>*>(data))->app_file(uri);
  if (!file) {
    GError* error =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", std::string(uri).c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(file->body.data(), file->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(file->body.size()),
                                   file->mime_type.c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// `data` is the slot of the shell's asset handler, held for the life of
// the web context. The handler reads a registry, a manifest and one small
// file: short enough for the main thread.
void serve_plugin_scheme(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = *static_cast<std::shared_ptr<PluginAssets>*>(data);
  if (!*assets) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "plugin asset not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const AssetResponse asset = (*assets)(webkit_uri_scheme_request_get_uri(request));
  GBytes* bytes = g_bytes_new(asset.body.data(), asset.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(asset.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, asset.content_type.c_str());
  // The page imports bundles as modules, which are fetched in CORS mode.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

bool opens_outside(std::string_view uri) {
  return uri.starts_with("http://") || uri.starts_with("https://") || uri.starts_with("mailto:");
}

void open_in_browser(const char* uri) {
  if (uri != nullptr && opens_outside(uri))
    g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
}

}  // namespace

struct Win {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::uint64_t view_id = 0;
  std::vector<CloseHandler> close_handlers;
  GtkShell::Impl* impl = nullptr;
  // Heartbeats sent and not yet answered by the page.
  int heartbeats_unanswered = 0;
  guint heartbeat = 0;
};

namespace {

// A string argument of a page function that holds `text` without a copy.
GVariant* string_argument(std::string text) {
  auto* held = new std::string(std::move(text));
  GBytes* bytes = g_bytes_new_with_free_func(
      held->c_str(), held->size() + 1, [](gpointer p) { delete static_cast<std::string*>(p); },
      held);
  GVariant* value = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE);
  g_bytes_unref(bytes);
  return value;
}

struct FlushTask {
  std::weak_ptr<PageQueues> queues;
  std::weak_ptr<ViewRefs> refs;
  std::uint64_t view;
  std::uint64_t page = 0;
  std::uint64_t batch = 0;
};

// The page is done with a batch (its terminals parsed their output): it is
// alive (as good as an answered heartbeat), and the next batch may go. An
// answer of true says its user is typing into a terminal.
void on_delivered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<FlushTask> task(static_cast<FlushTask*>(data));
  GError* error = nullptr;
  bool typing = false;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
          WEBKIT_WEB_VIEW(source), result, &error)) {
    typing = jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    g_object_unref(value);
  }
  if (error) g_error_free(error);
  if (auto refs = task->refs.lock())
    if (auto it = refs->find(task->view); it != refs->end()) it->second->heartbeats_unanswered = 0;
  if (auto queues = task->queues.lock())
    queues->delivered(task->view, task->page, task->batch, typing);
}

// A batch's text at most. Half the queues' bound: each batch's text lives in
// the web process as a string, its IPC copy and its garbage until collected,
// and a 256 MB flood grew kavo and its web process about 13 MiB less (+90
// against +103 MiB) for 10-20 % of the flood's pace, still near a bare
// xterm's.
constexpr std::size_t kDeliveryBatchBytes = kMaxBatchBytes / 2;

gboolean flush_view(gpointer data) {
  std::unique_ptr<FlushTask> task(static_cast<FlushTask*>(data));
  auto queues = task->queues.lock();
  auto refs = task->refs.lock();
  if (!queues || !refs) return G_SOURCE_REMOVE;
  PageQueues::Batch batch = queues->take(task->view, kDeliveryBatchBytes);
  auto it = refs->find(task->view);
  if (batch.entries.empty() || it == refs->end()) return G_SOURCE_REMOVE;
  // The page's answer, a promise, settles once it is done with the batch.
  // The batch travels as arguments of one unchanging function: the page
  // compiles it once and reads the text as data, where a script holding
  // the batch would be parsed anew each time, number by number.
  constexpr const char* body = "const d=window.__KAVO_DELIVER__;return d&&d(entries,lengths);";
  DeliveryText text = delivery_text(std::move(batch.entries));
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "entries", string_argument(std::move(text.entries)));
  g_variant_builder_add(&args, "{sv}", "lengths", string_argument(std::move(text.lengths)));
  task->page = batch.page;
  task->batch = batch.id;
  // Our own reference, let go after the call: the view takes what it
  // needs, and a floating argument left to it is never freed.
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
  webkit_web_view_call_async_javascript_function(it->second->view, body, -1, arguments, nullptr,
                                                 nullptr, nullptr, on_delivered, task.release());
  g_variant_unref(arguments);
  return G_SOURCE_REMOVE;
}

}  // namespace

struct GtkShell::Impl {
  GtkShellOptions options;
  std::shared_ptr<ShellHost> host;
  std::thread::id main_thread;
  std::shared_ptr<MainCalls> calls;
  ipc::Router* router = nullptr;
  // Shared with the scheme's handler, which the web context keeps.
  std::shared_ptr<PluginAssets> plugin_assets = std::make_shared<PluginAssets>();
  WebKitWebContext* context = nullptr;
  std::vector<std::unique_ptr<Win>> windows;
  std::shared_ptr<ViewRefs> view_refs = std::make_shared<ViewRefs>();
  std::shared_ptr<PageQueues> queues;
  std::uint64_t next_view_id = 1;
  bool running = false;

  Win* find(std::string_view label) {
    for (auto& w : windows)
      if (w->label == label) return w.get();
    return nullptr;
  }
  Win* find_by_view(WebKitWebView* view) {
    for (auto& w : windows)
      if (w->view == view) return w.get();
    return nullptr;
  }

  template <class F>
  auto on_main(F&& f) -> decltype(f()) {
    return calls->call(std::forward<F>(f));
  }

  void answer(WebKitScriptMessageReply* reply, JSCContext* ctx, std::uint64_t view,
              std::uint64_t page, const ipc::Answer& a) {
    auto* p = new PendingReply{webkit_script_message_reply_ref(reply),
                               JSC_CONTEXT(g_object_ref(ctx)),
                               queues,
                               view,
                               page,
                               envelope(a)};
    g_idle_add(deliver_reply, p);
  }

  void invoke(Win& win, JSCValue* message, WebKitScriptMessageReply* reply);
  void builtin(Win& win, const std::string& command, const json::Value& args,
               std::function<void(ipc::Answer)> respond);
  void open_dialog(Win& win, const json::Value& args, std::function<void(ipc::Answer)> respond);
};

namespace {

ipc::Answer err_text(const std::string& text) { return {false, json::write_compact(text)}; }

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* win = static_cast<Win*>(data);
  win->impl->invoke(*win, message, reply);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    open_in_browser(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (on_app_origin(target) || target.starts_with("kavo-plugin://") || target == "about:blank" ||
      target == "about:srcdoc")
    return FALSE;
  // Any other page would be handed the app's commands.
  open_in_browser(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  open_in_browser(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  return nullptr;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* impl = static_cast<GtkShell::Impl*>(data);
  // A new page: the old page's channels, listeners and answers die.
  if (Win* win = impl->find_by_view(view)) impl->queues->new_page(win->view_id);
}

// A crash, the memory limit, or a stuck page ended by the heartbeat: the
// page is gone with its channels, and comes back.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                               gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  if (Win* win = impl->find_by_view(view)) {
    win->heartbeats_unanswered = 0;
    impl->queues->new_page(win->view_id);
  }
  webkit_web_view_reload(view);
}

void on_view_close(WebKitWebView* view, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  if (Win* win = impl->find_by_view(view)) gtk_window_close(GTK_WINDOW(win->window));
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* win = static_cast<Win*>(data);
  // Copies: a handler may add handlers.
  const std::vector<CloseHandler> handlers = win->close_handlers;
  bool keep = false;
  for (const CloseHandler& h : handlers) keep = h() || keep;
  return keep ? TRUE : FALSE;
}

void on_destroy(GtkWidget* widget, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  for (auto it = impl->windows.begin(); it != impl->windows.end(); ++it) {
    if ((*it)->window != widget) continue;
    if ((*it)->heartbeat != 0) g_source_remove((*it)->heartbeat);
    impl->queues->remove_view((*it)->view_id);
    impl->view_refs->erase((*it)->view_id);
    impl->windows.erase(it);
    break;
  }
  if (impl->windows.empty() && impl->running) gtk_main_quit();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);

constexpr guint kHeartbeatSeconds = 5;
// A web process that has not answered this many heartbeats is stuck (a
// module load racing a navigation can leave it spinning) and is restarted.
// A page still loading gets longer: slow is not stuck.
constexpr int kMissedHeartbeats = 3;
constexpr int kMissedWhileLoading = 12;

struct HeartbeatTarget {
  GtkShell::Impl* impl;
  WebKitWebView* view;
};

gboolean send_heartbeat(gpointer data);

}  // namespace

namespace {

gboolean send_heartbeat(gpointer data) {
  auto* target = static_cast<HeartbeatTarget*>(data);
  Win* win = target->impl->find_by_view(target->view);
  if (win == nullptr) return G_SOURCE_REMOVE;
  const int limit = webkit_web_view_is_loading(win->view) ? kMissedWhileLoading : kMissedHeartbeats;
  if (win->heartbeats_unanswered >= limit) {
    win->heartbeats_unanswered = 0;
    target->impl->host->diag(
        fmt::format("[window] the page of {} stopped answering; restarting it", win->label));
    // Its end reloads the view.
    webkit_web_view_terminate_web_process(win->view);
    return G_SOURCE_CONTINUE;
  }
  ++win->heartbeats_unanswered;
  webkit_web_view_evaluate_javascript(
      win->view, "1", -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer d) {
        auto* impl = static_cast<GtkShell::Impl*>(d);
        WebKitWebView* view = WEBKIT_WEB_VIEW(source);
        GError* error = nullptr;
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, &error))
          g_object_unref(value);
        if (error) g_error_free(error);
        // Any answer, an error included, shows the process is alive.
        if (Win* w = impl->find_by_view(view)) w->heartbeats_unanswered = 0;
      },
      target->impl);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void GtkShell::Impl::invoke(Win& win, JSCValue* message, WebKitScriptMessageReply* reply) {
  JSCContext* ctx = jsc_value_get_context(message);
  const std::optional<std::uint64_t> page = queues->page(win.view_id);
  if (!page) return;
  // The refs are dropped on the main thread, whichever thread drops the
  // last copy of the answer function.
  struct Held {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    ~Held() {
      g_idle_add(
          +[](gpointer d) -> gboolean {
            auto* h = static_cast<std::pair<WebKitScriptMessageReply*, JSCContext*>*>(d);
            webkit_script_message_reply_unref(h->first);
            g_object_unref(h->second);
            delete h;
            return G_SOURCE_REMOVE;
          },
          new std::pair<WebKitScriptMessageReply*, JSCContext*>(reply, context));
    }
  };
  std::shared_ptr<Held> held(
      new Held{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(ctx))});
  auto answer_once = [this, held, view = win.view_id, page = *page](ipc::Answer a) {
    answer(held->reply, held->context, view, page, a);
  };

  const char* uri = webkit_web_view_get_uri(win.view);
  if (uri == nullptr || !on_app_origin(uri))
    return answer_once(err_text("the page is not the application's: its commands are refused"));

  char* text = jsc_value_to_string(message);
  auto parsed = json::parse(text ? text : "");
  g_free(text);
  const json::Value* cmd =
      parsed && parsed->kind() == json::Value::Kind::Object ? parsed->find("cmd") : nullptr;
  if (cmd == nullptr || cmd->kind() != json::Value::Kind::String)
    return answer_once(err_text("an IPC message must be an object with a string `cmd`"));
  const json::Value* args = parsed->find("args");
  json::Value arguments = args ? *args : json::Value(json::Object{});
  const std::string command(cmd->as_string());

  if (command.starts_with("plugin:")) return builtin(win, command, arguments, answer_once);

  ipc::Invocation inv;
  inv.command = command;
  inv.args = std::move(arguments);
  inv.window_label = win.label;
  inv.open_channel = [queues = queues, view = win.view_id,
                      page = *page](std::uint64_t id) -> std::shared_ptr<ViewChannel> {
    return queues->channel(view, page, id);
  };
  inv.respond = answer_once;
  host->route(router, std::move(inv));
}

void GtkShell::Impl::builtin(Win& win, const std::string& command, const json::Value& args,
                             std::function<void(ipc::Answer)> respond) {
  if (!host->builtin_allowed(win.label, command))
    return respond(err_text(fmt::format("{} not allowed on window `{}`", command, win.label)));
  if (command == "plugin:event|listen" || command == "plugin:event|unlisten") {
    const json::Value* event = args.find("event");
    const json::Value* id = args.find(command == "plugin:event|listen" ? "handler" : "eventId");
    if (event == nullptr || event->kind() != json::Value::Kind::String || id == nullptr ||
        id->kind() != json::Value::Kind::Unsigned)
      return respond(err_text(fmt::format("invalid args for command `{}`", command)));
    if (command == "plugin:event|listen")
      queues->listen(win.view_id, std::string(event->as_string()), id->as_unsigned());
    else
      queues->unlisten(win.view_id, std::string(event->as_string()), id->as_unsigned());
    return respond(
        {true, command == "plugin:event|listen" ? std::to_string(id->as_unsigned()) : "null"});
  }
  if (command == "plugin:dialog|open") return open_dialog(win, args, std::move(respond));
  respond(err_text(fmt::format("{} is not supported", command)));
}

void GtkShell::Impl::open_dialog(Win& win, const json::Value& args,
                                 std::function<void(ipc::Answer)> respond) {
  const json::Value* options = args.find("options");
  auto flag = [&](std::string_view key) {
    const json::Value* v = options ? options->find(key) : nullptr;
    return v != nullptr && v->kind() == json::Value::Kind::Bool && v->as_bool();
  };
  const bool directory = flag("directory");
  const bool multiple = flag("multiple");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      directory ? "Choose a folder" : "Choose a file", GTK_WINDOW(win.window),
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
  if (const json::Value* filters = options ? options->find("filters") : nullptr;
      filters && filters->kind() == json::Value::Kind::Array)
    for (const json::Value& f : filters->as_array()) {
      const json::Value* name = f.find("name");
      const json::Value* exts = f.find("extensions");
      if (!exts || exts->kind() != json::Value::Kind::Array) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      if (name && name->kind() == json::Value::Kind::String)
        gtk_file_filter_set_name(filter, std::string(name->as_string()).c_str());
      for (const json::Value& e : exts->as_array())
        if (e.kind() == json::Value::Kind::String)
          gtk_file_filter_add_pattern(filter, ("*." + std::string(e.as_string())).c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    }
  struct DialogState {
    std::function<void(ipc::Answer)> respond;
    bool multiple;
  };
  auto* state = new DialogState{std::move(respond), multiple};
  g_signal_connect(dialog, "response",
                   G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     std::unique_ptr<DialogState> s(static_cast<DialogState*>(data));
                     json::Value result;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       json::Array paths;
                       for (GSList* f = files; f; f = f->next) {
                         paths.emplace_back(std::string(static_cast<char*>(f->data)));
                         g_free(f->data);
                       }
                       g_slist_free(files);
                       if (s->multiple)
                         result = json::Value(std::move(paths));
                       else if (!paths.empty())
                         result = paths.front();
                     }
                     s->respond({true, json::write_compact(result)});
                     g_object_unref(d);
                   }),
                   state);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

namespace {

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(context::kProductName).c_str());
  webkit_application_info_set_version(info, 0, 3, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                     auto* impl = static_cast<GtkShell::Impl*>(d);
                     Win* main = impl->find("main");
                     return main ? main->view : nullptr;
                   }),
                   data);
}

}  // namespace

Result<std::shared_ptr<GtkShell>, std::string> GtkShell::create(GtkShellOptions options,
                                                                std::shared_ptr<ShellHost> host) {
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(std::string("cannot open a display"));
  set_default_icon(host->window_icon());
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->host = host;
  impl->main_thread = std::this_thread::get_id();
  auto calls = std::make_shared<std::weak_ptr<MainCalls>>();
  impl->calls = std::make_shared<MainCalls>([calls] {
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        +[](gpointer d) -> gboolean {
          if (auto c = static_cast<std::weak_ptr<MainCalls>*>(d)->lock()) c->drain();
          return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<MainCalls>(*calls),
        +[](gpointer d) { delete static_cast<std::weak_ptr<MainCalls>*>(d); });
  });
  *calls = impl->calls;
  auto queues = std::make_shared<std::weak_ptr<PageQueues>>();
  impl->queues = PageQueues::create(
      [queues, refs = std::weak_ptr<ViewRefs>(impl->view_refs)](std::uint64_t view) {
        // Ahead of redraws: a busy window must not hold back a key's echo.
        g_idle_add_full(G_PRIORITY_DEFAULT, flush_view, new FlushTask{*queues, refs, view},
                        nullptr);
      });
  *queues = impl->queues;
  impl->context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(
      impl->context, std::string(kScheme).c_str(), serve_app_scheme,
      new std::shared_ptr<ShellHost>(std::move(host)),
      [](gpointer d) { delete static_cast<std::shared_ptr<ShellHost>*>(d); });
  webkit_web_context_register_uri_scheme(
      impl->context, std::string(kPluginScheme).c_str(), serve_plugin_scheme,
      new std::shared_ptr<PluginAssets>(impl->plugin_assets),
      [](gpointer d) { delete static_cast<std::shared_ptr<PluginAssets>*>(d); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "kavo");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kavo");
  // The app's page loads plugin bundles as modules: same rules as its own.
  webkit_security_manager_register_uri_scheme_as_secure(security, "kavo-plugin");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kavo-plugin");
  auto shell = std::shared_ptr<GtkShell>(new GtkShell(std::move(impl)));
  if (options.automation) {
    webkit_web_context_set_automation_allowed(shell->impl_->context, TRUE);
    g_signal_connect(shell->impl_->context, "automation-started", G_CALLBACK(on_automation_started),
                     shell->impl_.get());
  }
  return shell;
}

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GtkShell::~GtkShell() {
  // Windows still open (a test that never ran the loop) go with the shell.
  while (!impl_->windows.empty()) gtk_widget_destroy(impl_->windows.back()->window);
}

void GtkShell::set_router(ipc::Router* router) { impl_->router = router; }

void GtkShell::set_plugin_assets(PluginAssets assets) {
  impl_->on_main([&] { *impl_->plugin_assets = std::move(assets); });
}

void GtkShell::run() {
  if (impl_->windows.empty()) return;
  impl_->running = true;
  gtk_main();
  impl_->running = false;
}

ShellResult<void> GtkShell::create_window(const WindowSpec& spec) {
  return impl_->on_main([&]() -> ShellResult<void> {
    if (impl_->find(spec.label))
      return std::unexpected(ShellError{ShellError::LabelTaken{spec.label}});
    auto win = std::make_unique<Win>();
    win->label = spec.label;
    win->impl = impl_.get();
    win->view_id = impl_->next_view_id++;
    win->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win->window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(win->window), static_cast<gint>(spec.width),
                                static_cast<gint>(spec.height));
    if (spec.min_width && spec.min_height)
      gtk_widget_set_size_request(win->window, static_cast<gint>(*spec.min_width),
                                  static_cast<gint>(*spec.min_height));
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandlerName,
                                                                           nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::kavo", G_CALLBACK(on_script_message),
                     win.get());
    const bool automated = impl_->options.automation && spec.label == "main";
    win->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context,
                                             "user-content-manager", ucm,
                                             "is-controlled-by-automation", automated, nullptr));
    g_object_unref(ucm);
    g_signal_connect(win->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(win->view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(win->view, "load-changed", G_CALLBACK(on_load_changed), impl_.get());
    g_signal_connect(win->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     impl_.get());
    g_signal_connect(win->view, "close", G_CALLBACK(on_view_close), impl_.get());
    gtk_container_add(GTK_CONTAINER(win->window), GTK_WIDGET(win->view));
    g_signal_connect(win->window, "delete-event", G_CALLBACK(on_delete_event), win.get());
    g_signal_connect(win->window, "destroy", G_CALLBACK(on_destroy), impl_.get());
    impl_->queues->add_view(win->view_id);
    impl_->view_refs->emplace(win->view_id, win.get());
    webkit_web_view_load_uri(win->view, (std::string(context::kPageBase) + spec.page).c_str());
    gtk_widget_show(GTK_WIDGET(win->view));
    if (spec.visible) gtk_widget_show(win->window);
    win->heartbeat =
        g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, kHeartbeatSeconds, send_heartbeat,
                                   new HeartbeatTarget{impl_.get(), win->view},
                                   [](gpointer d) { delete static_cast<HeartbeatTarget*>(d); });
    impl_->windows.push_back(std::move(win));
    return {};
  });
}

bool GtkShell::has_window(std::string_view label) {
  return impl_->on_main([&] { return impl_->find(label) != nullptr; });
}

std::vector<std::string> GtkShell::window_labels() {
  return impl_->on_main([&] {
    std::vector<std::string> out;
    for (auto& w : impl_->windows) out.push_back(w->label);
    return out;
  });
}

namespace {
template <class F>
ShellResult<void> with_window(GtkShell::Impl& impl, std::string_view label, F f) {
  return impl.on_main([&]() -> ShellResult<void> {
    Win* w = impl.find(label);
    if (!w) return std::unexpected(ShellError{ShellError::NoWindow{std::string(label)}});
    f(GTK_WINDOW(w->window));
    return {};
  });
}

int scale_of(GtkWindow* w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w)); }
}  // namespace

ShellResult<void> GtkShell::show(std::string_view label) {
  return with_window(*impl_, label, [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
}
ShellResult<void> GtkShell::hide(std::string_view label) {
  return with_window(*impl_, label, [](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
}
ShellResult<void> GtkShell::focus(std::string_view label) {
  return with_window(*impl_, label, [](GtkWindow* w) { gtk_window_present(w); });
}
ShellResult<void> GtkShell::center(std::string_view label) {
  return with_window(*impl_, label, [](GtkWindow* w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    gtk_window_move(w, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  });
}
ShellResult<void> GtkShell::maximize(std::string_view label) {
  return with_window(*impl_, label, [](GtkWindow* w) { gtk_window_maximize(w); });
}
ShellResult<void> GtkShell::set_fullscreen(std::string_view label) {
  return with_window(*impl_, label, [](GtkWindow* w) { gtk_window_fullscreen(w); });
}
ShellResult<void> GtkShell::set_size(std::string_view label, ShellSize size) {
  return with_window(*impl_, label, [&](GtkWindow* w) {
    const int s = scale_of(w);
    gtk_window_resize(w, std::max(1, static_cast<int>(size.width) / s),
                      std::max(1, static_cast<int>(size.height) / s));
  });
}
ShellResult<void> GtkShell::set_position(std::string_view label, ShellPosition position) {
  return with_window(*impl_, label, [&](GtkWindow* w) {
    const int s = scale_of(w);
    gtk_window_move(w, position.x / s, position.y / s);
  });
}
ShellResult<void> GtkShell::request_close(std::string_view label) {
  return impl_->on_main([&]() -> ShellResult<void> {
    Win* w = impl_->find(label);
    if (!w) return std::unexpected(ShellError{ShellError::NoWindow{std::string(label)}});
    // Not gtk_window_close: it does nothing for a window never shown (one
    // restored hidden), and answers before the window is gone. The close
    // handlers run here, as for the user's close, and it ends unless one
    // keeps it.
    const std::vector<CloseHandler> handlers = w->close_handlers;
    bool keep = false;
    for (const CloseHandler& h : handlers) keep = h() || keep;
    if (Win* still = impl_->find(label); still && !keep) gtk_widget_destroy(still->window);
    return {};
  });
}

ShellResult<ShellPosition> GtkShell::outer_position(std::string_view label) {
  ShellPosition out;
  auto r = with_window(*impl_, label, [&](GtkWindow* w) {
    int x = 0, y = 0;
    gtk_window_get_position(w, &x, &y);
    const int s = scale_of(w);
    out = {x * s, y * s};
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

ShellResult<ShellSize> GtkShell::outer_size(std::string_view label) {
  ShellSize out;
  auto r = with_window(*impl_, label, [&](GtkWindow* w) {
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    const int s = scale_of(w);
    out = {static_cast<std::uint32_t>(width * s), static_cast<std::uint32_t>(height * s)};
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

ShellResult<WindowFlags> GtkShell::flags(std::string_view label) {
  WindowFlags out;
  auto r = with_window(*impl_, label, [&](GtkWindow* w) {
    out.visible = gtk_widget_get_visible(GTK_WIDGET(w));
    out.maximized = gtk_window_is_maximized(w);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    out.fullscreen =
        gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

namespace {
MonitorInfo monitor_info(GdkMonitor* m) {
  MonitorInfo info;
  if (const char* model = gdk_monitor_get_model(m)) info.name = model;
  const int s = gdk_monitor_get_scale_factor(m);
  info.scale_factor = s;
  GdkRectangle g;
  gdk_monitor_get_geometry(m, &g);
  info.position = {g.x * s, g.y * s};
  info.size = {static_cast<std::uint32_t>(g.width * s), static_cast<std::uint32_t>(g.height * s)};
  return info;
}
}  // namespace

ShellResult<std::optional<MonitorInfo>> GtkShell::current_monitor(std::string_view label) {
  std::optional<MonitorInfo> out;
  auto r = with_window(*impl_, label, [&](GtkWindow* w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    if (!gdk) return;
    if (GdkMonitor* m =
            gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(w)), gdk))
      out = monitor_info(m);
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

ShellResult<std::vector<MonitorInfo>> GtkShell::available_monitors() {
  return impl_->on_main([&]() -> ShellResult<std::vector<MonitorInfo>> {
    std::vector<MonitorInfo> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::unexpected(ShellError{ShellError::Failed{"no display"}});
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      out.push_back(monitor_info(gdk_display_get_monitor(display, i)));
    return out;
  });
}

ShellResult<void> GtkShell::on_close_requested(std::string_view label, CloseHandler handler) {
  return impl_->on_main([&]() -> ShellResult<void> {
    Win* w = impl_->find(label);
    if (!w) return std::unexpected(ShellError{ShellError::NoWindow{std::string(label)}});
    w->close_handlers.push_back(std::move(handler));
    return {};
  });
}

void GtkShell::run_and_wait(const Spawn& spawn, std::function<void()> work) {
  impl_->calls->run_and_wait(spawn, std::move(work));
}

void GtkShell::quit() {
  impl_->on_main([&] {
    if (impl_->running) gtk_main_quit();
  });
}

ShellResult<void> GtkShell::emit_all(std::string_view event, std::string payload) {
  impl_->queues->emit(event, payload);
  return {};
}

}  // namespace kavo::desktop

// The module's one exported symbol; its type is `ShellFactory`.
extern "C" __attribute__((visibility("default"))) void kavo_gtk_create_shell(
    const kavo::desktop::GtkShellOptions& options, std::shared_ptr<kavo::desktop::ShellHost> host,
    kavo::desktop::ShellFactoryResult& out) {
  auto created = kavo::desktop::GtkShell::create(options, std::move(host));
  if (created)
    out = std::shared_ptr<kavo::desktop::DesktopShell>(std::move(*created));
  else
    out = std::unexpected(std::move(created.error()));
}
