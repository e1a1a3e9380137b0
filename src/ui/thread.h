#pragma once

// The UI thread: the thread that runs the GTK main loop. GTK, the tray and
// the menus are touched only there; other threads post work to it. Beside
// it in this folder, the desktop services the tray application calls:
// notifications, the opener and the single-instance guard.

#include <functional>

namespace wl::ui {

// Marks the calling thread as the UI thread. Called once, before the loop.
void init_ui_thread();
bool on_ui_thread();

// Runs `fn` on the UI thread: inline when called there, else queued and run
// at the next turn of the loop. Never blocks. Exceptions thrown by `fn` are
// caught and logged.
void post(std::function<void()> fn);

// Runs `fn` on the UI thread and waits for it (inline when already there).
// The caller must not hold any lock that UI-thread handlers take.
void run_sync(std::function<void()> fn);

// Runs the main loop until `quit`; returns the code given to `quit`.
int run_loop();

// Asks the main loop to end with `code`. Safe from any thread.
void quit(int code);

}  // namespace wl::ui
