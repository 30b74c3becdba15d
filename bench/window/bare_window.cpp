// The bare WebKitGTK window the kavo window is measured against: a
// trivial page from a custom scheme, one `ping` script-message handler
// with a reply, and nothing else. `ping` answers at once on the loop
// thread; `ping_async` answers from a worker, as kavo's async commands do.
// The driver (window_bench.cpp) starts it. With KAVO_BENCH_PAGE naming a
// file, that file is the page instead (the kavo window's first screen
// without its scripts: the "still" window).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "bench/window/probe.hpp"
#include "json/json.hpp"

namespace {

// The two round trips the kavo window is compared on.
const std::vector<kavo::bench::Phase> kPhases{{"sync", "ping"}, {"async", "ping_async"}};

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body><p>bare</p></body></html>";

std::string page() {
  const char* path = std::getenv("KAVO_BENCH_PAGE");
  if (path == nullptr) return kPage;
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Reply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

gboolean send_reply(gpointer data) {
  auto* r = static_cast<Reply*>(data);
  JSCValue* value = jsc_value_new_string(r->context, "{\"ok\":null}");
  webkit_script_message_reply_return_value(r->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(r->reply);
  g_object_unref(r->context);
  delete r;
  return G_SOURCE_REMOVE;
}

// One worker thread; its answers go back through the loop.
class Worker {
 public:
  Worker() : thread_([this] { loop(); }) {}
  ~Worker() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  void post(Reply* r) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(r);
    }
    cv_.notify_one();
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Reply* r = queue_.front();
      queue_.pop_front();
      g_idle_add(send_reply, r);
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Reply*> queue_;
  bool stop_ = false;
  std::thread thread_;
};

struct App {
  kavo::bench::Probe probe{kPhases};
  Worker worker;
  GtkWidget* window = nullptr;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* app = static_cast<App*>(data);
  char* text = jsc_value_to_string(message);
  auto parsed = kavo::json::parse(text ? text : "");
  g_free(text);
  const kavo::json::Value* cmd = parsed ? parsed->find("cmd") : nullptr;
  const std::string command =
      cmd && cmd->kind() == kavo::json::Value::Kind::String ? std::string(cmd->as_string()) : "";
  app->probe.arrived(command);
  auto* r = new Reply{webkit_script_message_reply_ref(reply),
                      JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
  if (command == "ping_async") {
    app->worker.post(r);
    return TRUE;
  }
  const kavo::json::Value* args = parsed ? parsed->find("args") : nullptr;
  const kavo::json::Value* name = args ? args->find("name") : nullptr;
  const std::string phase =
      name && name->kind() == kavo::json::Value::Kind::String ? std::string(name->as_string()) : "";
  if (app->probe.handle(command, phase, [r] { g_idle_add(send_reply, r); })) return TRUE;
  send_reply(r);
  return TRUE;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  std::string body;
  const char* mime = "text/html";
  if (path == "/" + std::string(kavo::bench::kProbeFile)) {
    body = kavo::bench::probe_script("ping", kPhases, 2000);
    mime = "text/javascript";
  } else {
    static const std::string shown = page();
    body = kavo::bench::with_probe(shown, "/" + std::string(kavo::bench::kProbeFile));
  }
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()), mime);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

int main() {
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("bare window: cannot open a display\n", stderr);
    return 1;
  }
  App app;
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "bare");
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "ping", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::ping", G_CALLBACK(on_message), &app);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  app.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(app.window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(app.window), GTK_WIDGET(view));
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) {
                     gtk_widget_destroy(GTK_WIDGET(w));
                   }),
                   app.window);
  g_signal_connect(app.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, "bare://app/index.html");
  gtk_widget_show_all(app.window);
  gtk_main();
  return 0;
}
