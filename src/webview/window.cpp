#include "webview/window.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>

#include "common/log.h"
#include "glib_common/gobject.h"
#include "webview/page.h"

namespace wl::webview {

namespace {

constexpr std::string_view kTarget = "wakelantern_lib::webview";

int logical(double value) {
  return static_cast<int>(std::lround(value));
}

double clamp_to(double value, const std::optional<double>& low, const std::optional<double>& high) {
  if (low) value = std::max(value, *low);
  if (high) value = std::min(value, *high);
  return value;
}

// What the page's see-through parts show on a screen without a compositor:
// the X server ignores alpha there, and they would come out black.
GdkRGBA opaque_background(GtkWidget* widget) {
  GdkRGBA rgba{1, 1, 1, 1};
  if (!gtk_style_context_lookup_color(gtk_widget_get_style_context(widget), "theme_bg_color",
                                      &rgba))
    rgba = GdkRGBA{1, 1, 1, 1};
  rgba.alpha = 1;
  return rgba;
}

}  // namespace

Window::Window(appctx::WindowConfig config) : config_(std::move(config)) {}

Result<std::unique_ptr<Window>> Window::create(const appctx::WindowConfig& config,
                                               const appctx::Rgba& icon) {
  std::unique_ptr<Window> self(new Window(config));
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!widget) return fail("could not create the window " + config.label);
  self->window_ = GTK_WINDOW(widget);
  GtkWindow* w = self->window_;

  gtk_window_set_title(w, config.title.c_str());
  gtk_window_set_decorated(w, config.decorations);
  gtk_window_set_resizable(w, config.resizable);
  gtk_window_set_deletable(w, config.closable);
  gtk_window_set_keep_above(w, config.always_on_top);
  gtk_window_set_keep_below(w, config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(w, config.skip_taskbar);
  gtk_window_set_accept_focus(w, config.focus);
  gtk_window_set_focus_on_map(w, config.focus);
  if (config.visible_on_all_workspaces) gtk_window_stick(w);
  if (config.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  if (config.x && config.y) gtk_window_move(w, logical(*config.x), logical(*config.y));

  if (icon.pixels && icon.size == std::size_t{icon.width} * icon.height * 4) {
    // Lent for good: the pixels are a constant of the program.
    auto pixbuf = GRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
        icon.pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
    gtk_window_set_icon(w, pixbuf.get());
  }

  // A window that may not be closed ignores the window manager's request.
  if (!config.closable) g_signal_connect(widget, "delete-event", G_CALLBACK(gtk_true), nullptr);

  if (config.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(widget);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(widget, rgba);
    gtk_widget_set_app_paintable(widget, TRUE);
    g_signal_connect(widget, "draw", G_CALLBACK(on_draw), self.get());
    self->composited_handler_ = g_signal_connect(screen, "composited-changed",
                                                 G_CALLBACK(on_composited_changed), self.get());
  }
  g_signal_connect(widget, "realize", G_CALLBACK(on_realize), self.get());
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_event), self.get());
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_event), self.get());

  // The size lives on the content: a window that the user may not resize
  // takes the size its content asks for. The web view asks for the size of
  // its page, which would keep the window from ever getting smaller than
  // the page once was; in a scrolled window that ignores it, the page
  // follows the window instead.
  self->content_ = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(self->content_), GTK_POLICY_EXTERNAL,
                                 GTK_POLICY_EXTERNAL);
  gtk_container_add(GTK_CONTAINER(widget), self->content_);
  gtk_widget_show(self->content_);
  if (auto sized = self->set_size(config.width, config.height); !sized) return fail(sized.error());
  // The window exists from now on, shown or not.
  gtk_widget_realize(widget);
  if (config.visible) self->show();
  return self;
}

Window::~Window() {
  if (composited_handler_)
    g_signal_handler_disconnect(gtk_widget_get_screen(GTK_WIDGET(window_)), composited_handler_);
  page_.reset();
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

bool Window::visible() const {
  return gtk_widget_get_visible(GTK_WIDGET(window_));
}

bool Window::focused() const {
  return gtk_window_is_active(window_);
}

void Window::show() {
  if (!page_tried_) {
    page_tried_ = true;
    auto page = Page::create(*this, GTK_CONTAINER(content_));
    if (page) {
      page_ = std::move(*page);
      apply_background();
    } else {
      log::error(kTarget, "the page could not be shown: " + page.error());
    }
  }
  if (page_) page_->showing();
  gtk_widget_show(GTK_WIDGET(window_));
}

void Window::focus() {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  // A real time stamp: window managers refuse focus to a request without one.
  guint32 time = GDK_CURRENT_TIME;
  if (gdk && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
  gtk_window_present_with_time(window_, time);
}

void Window::hide() {
  gtk_widget_hide(GTK_WIDGET(window_));
}

Result<void> Window::set_size(double width, double height) {
  if (!std::isfinite(width) || !std::isfinite(height))
    return fail("the size is not a number of pixels");
  width_ = std::max(1, logical(clamp_to(width, config_.min_width, config_.max_width)));
  height_ = std::max(1, logical(clamp_to(height, config_.min_height, config_.max_height)));
  gtk_widget_set_size_request(content_, width_, height_);
  gtk_window_resize(window_, width_, height_);
  return ok();
}

bool Window::move_to_top_right() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return false;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  gtk_window_move(window_, area.x + area.width - width_, area.y);
  return true;
}

void Window::apply_background() {
  if (!config_.transparent || !page_) return;
  GdkRGBA clear{0, 0, 0, 0};
  GdkRGBA opaque = opaque_background(GTK_WIDGET(window_));
  page_->set_background(
      gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(window_))) ? clear : opaque);
}

gboolean Window::on_draw(GtkWidget* widget, cairo_t* cr, gpointer) {
  GdkRGBA rgba{0, 0, 0, 0};
  if (!gdk_screen_is_composited(gtk_widget_get_screen(widget))) rgba = opaque_background(widget);
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  gdk_cairo_set_source_rgba(cr, &rgba);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;  // the content draws on top
}

gboolean Window::on_focus_event(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* self = static_cast<Window*>(data);
  if (self->focus_handler_) self->focus_handler_(*self, event->in != 0);
  return FALSE;
}

void Window::on_realize(GtkWidget* widget, gpointer data) {
  auto* self = static_cast<Window*>(data);
  const auto& c = self->config_;
  // What the window manager may offer the user.
  int functions = GDK_FUNC_MOVE;
  if (c.resizable) functions |= GDK_FUNC_RESIZE;
  if (c.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (c.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (c.closable) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(functions));
}

void Window::on_composited_changed(GdkScreen*, gpointer data) {
  auto* self = static_cast<Window*>(data);
  self->apply_background();
  gtk_widget_queue_draw(GTK_WIDGET(self->window_));
}

}  // namespace wl::webview
