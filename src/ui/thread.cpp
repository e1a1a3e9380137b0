#include "ui/thread.h"

#include <gtk/gtk.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "common/log.h"

namespace wl::ui {

namespace {

std::atomic<std::thread::id> g_ui_thread{};
std::atomic<int> g_exit_code{0};
std::atomic<bool> g_quit_requested{false};

void run_guarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    log::error("wakelantern_lib", std::string("ui task failed: ") + e.what());
  } catch (...) {
    log::error("wakelantern_lib", "ui task failed");
  }
}

// Posted work waits in our own queue; the idle source only wakes the loop.
// The queue's mutex also orders the closure's creation before its run for the
// thread sanitizer, which cannot see GLib's own locking.
std::mutex g_queue_mutex;
std::deque<std::function<void()>> g_queue;  // guarded by g_queue_mutex

gboolean drain(gpointer) {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(g_queue_mutex);
      if (g_queue.empty()) return G_SOURCE_REMOVE;
      fn = std::move(g_queue.front());
      g_queue.pop_front();
    }
    run_guarded(fn);
  }
}

}  // namespace

void init_ui_thread() {
  g_ui_thread.store(std::this_thread::get_id());
}

bool on_ui_thread() {
  return g_ui_thread.load() == std::this_thread::get_id();
}

void post(std::function<void()> fn) {
  if (on_ui_thread()) {
    run_guarded(fn);
    return;
  }
  bool wake;
  {
    std::lock_guard lock(g_queue_mutex);
    wake = g_queue.empty();
    g_queue.push_back(std::move(fn));
  }
  // A non-empty queue already has a drain pending.
  if (wake) g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
}

void run_sync(std::function<void()> fn) {
  if (on_ui_thread()) {
    run_guarded(fn);
    return;
  }
  struct Wait {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto wait = std::make_shared<Wait>();
  post([fn = std::move(fn), wait] {
    run_guarded(fn);
    std::lock_guard lock(wait->m);
    wait->done = true;
    wait->cv.notify_all();
  });
  std::unique_lock lock(wait->m);
  wait->cv.wait(lock, [&] { return wait->done; });
}

int run_loop() {
  if (!g_quit_requested.load()) gtk_main();
  // Work posted for a loop that has ended (or never ran, when quit came
  // first) never runs. Drop it here, under the lock, rather than leave it to
  // the queue's destructor at exit, which no lock orders after the posts.
  std::deque<std::function<void()>> left;
  {
    std::lock_guard lock(g_queue_mutex);
    left.swap(g_queue);
  }
  return g_exit_code.load();
}

void quit(int code) {
  g_exit_code.store(code);
  g_quit_requested.store(true);
  post([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

}  // namespace wl::ui
