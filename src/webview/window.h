#pragma once

// One web-view window of the shell: a GTK window made from its
// configuration at start-up, and the page inside it, made (with WebKit) at
// its first show. UI thread only.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "appctx/context.h"
#include "common/result.h"

namespace wl::webview {

class Page;

class Window {
 public:
  // The window, created hidden when the configuration says so. The error is
  // GTK's reason.
  static Result<std::unique_ptr<Window>> create(const appctx::WindowConfig& config,
                                                const appctx::Rgba& icon);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return config_.label; }
  GtkWindow* gtk() const { return window_; }

  bool visible() const;
  // Whether it has the keyboard focus.
  bool focused() const;

  // Shows it; the first show also makes the page (a failure to make it is
  // logged, and the window shows empty).
  void show();
  void focus();
  void hide();

  // The inner size in logical pixels, kept within the configured bounds.
  // The error is the shell's reason.
  Result<void> set_size(double width, double height);

  // Moves it to the top right corner of its monitor's work area; false when
  // there is no monitor to place it on.
  bool move_to_top_right();

  // The page inside; null before the first show.
  Page* page() const { return page_.get(); }

  // Called with true or false whenever the window gains or loses the
  // keyboard focus.
  void on_focus_changed(std::function<void(Window&, bool)> handler) {
    focus_handler_ = std::move(handler);
  }

 private:
  explicit Window(appctx::WindowConfig config);
  void apply_background();
  static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer self);
  static gboolean on_focus_event(GtkWidget* widget, GdkEventFocus* event, gpointer self);
  static void on_realize(GtkWidget* widget, gpointer self);
  static void on_composited_changed(GdkScreen* screen, gpointer self);

  appctx::WindowConfig config_;
  GtkWindow* window_ = nullptr;   // owned: destroyed with this
  GtkWidget* content_ = nullptr;  // holds the page's view; sized by us
  int width_ = 0;
  int height_ = 0;
  std::unique_ptr<Page> page_;
  bool page_tried_ = false;
  gulong composited_handler_ = 0;
  std::function<void(Window&, bool)> focus_handler_;
};

}  // namespace wl::webview
