// A plain WebKitGTK window that WebKitWebDriver drives: one web view with
// WebKit's default settings, shown at once on a blank page, which the
// driver's session takes over and navigates. The terminal benchmark runs
// a plain xterm.js in it, as the peer of the window's cells: nothing of
// kavo's window (its scheme, bridge, heap sizing) is here.
//   kavo_bench_plain_page --automation
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  // As kavo's own window under Xvfb: the DMABUF renderer fails there.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  const bool automation = argc > 1 && std::strcmp(argv[1], "--automation") == 0;
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("plain page: cannot open a display\n", stderr);
    return 1;
  }
  WebKitWebContext* context = webkit_web_context_get_default();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "is-controlled-by-automation", automation, nullptr));
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer v) {
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer w) {
                                          return static_cast<WebKitWebView*>(w);
                                        }),
                                        v);
                     }),
                     view);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) {
                     gtk_widget_destroy(GTK_WIDGET(w));
                   }),
                   window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
