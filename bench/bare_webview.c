/* A bare WebKit window: the floor under the popover's first open. It shows a
 * small page of the popover's colours where the popover shows, with nothing
 * of ours around it, and runs until it is stopped.
 * Built by bench/popover.py: cc bare_webview.c $(pkg-config --cflags --libs webkit2gtk-4.1) */
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><body style='margin:0;padding:16px;background:#f6f5f4;"
    "color:#222;font:600 40px sans-serif'>Off"
    "<p style='font:400 14px sans-serif'>Your computer sleeps normally</p></body></html>";

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 265);
  gtk_window_move(GTK_WINDOW(window), 1280 - 300, 0);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
