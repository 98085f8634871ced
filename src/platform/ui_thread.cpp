#include "platform/ui_thread.h"

#include <glib.h>

#include <atomic>

namespace orvane {

namespace {

// A function on its way to the UI thread. GLib hands it over under its main context's lock, which
// orders its making before its call; the flag states that order again where ThreadSanitizer sees
// it, since GLib is not built with it.
struct Handed {
  std::function<void()> fn;
  std::atomic<bool> sent{false};
};

}  // namespace

void on_ui_thread(std::function<void()> fn) {
  auto* handed = new Handed{std::move(fn)};
  handed->sent.store(true, std::memory_order_release);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* handed = static_cast<Handed*>(data);
        if (handed->sent.load(std::memory_order_acquire)) handed->fn();
        return G_SOURCE_REMOVE;
      },
      handed, [](gpointer data) { delete static_cast<Handed*>(data); });
}

}  // namespace orvane
