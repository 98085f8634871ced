#pragma once
// Holds a click in the window until the page has seen every key typed before it, and a key until
// the page has seen every click before it (see input_order.h), for every field of the page at once.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/input_order.h"

namespace orvane {

// Where a press went out, in the page's pixels.
struct PressPoint {
  double x;
  double y;
};

class PageInputOrder {
 public:
  // Counts the key and button presses each document of the page sees; the window's content manager
  // carries it into every document of the top frame.
  static WebKitUserScript* counting_script();

  explicit PageInputOrder(WebKitWebView* view);
  ~PageInputOrder();
  PageInputOrder(const PageInputOrder&) = delete;
  PageInputOrder& operator=(const PageInputOrder&) = delete;

  // A new document replaced the page's, or the page process ended: nothing more will be counted
  // in the old one.
  void restart();

 private:
  struct EventFree {
    void operator()(GdkEvent* event) const { gdk_event_free(event); }
  };
  using HeldEvent = std::unique_ptr<GdkEvent, EventFree>;

  static void on_display_event(GdkEvent* event, gpointer self);
  static gboolean on_event(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_key_kept(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_count(GObject* view, GAsyncResult* result, gpointer self);

  gboolean admit(GdkEvent* event);
  void deliver(HeldEvent&& event);
  // Keeps where a press went to the page, for the page to tell whether a frame took it.
  void note_press(const GdkEvent* event);
  // After every change: polls the page while something waits, bounds each press's wait.
  void follow();
  void start_bound();
  void bound_reached();
  void ask_page();
  void stop_timers();

  WebKitWebView* view_;
  InputOrder<HeldEvent> order_;
  bool delivering_ = false;
  const GdkEvent* display_event_ = nullptr;  // the user's event being dispatched now
  bool asking_ = false;
  GCancellable* cancellable_ = nullptr;
  guint poll_timer_ = 0;
  guint bound_timer_ = 0;
  std::uint64_t bounded_event_ = 0;  // the event whose wait the bound timer measures
  static constexpr PressPoint kNoPress{-1, -1};
  PressPoint last_press_ = kNoPress;  // the last press the page was sent, in the page's pixels
  // The presses sent before it since the page last had counted every press, the oldest dropped
  // beyond a few (the bound writes those off).
  std::vector<PressPoint> earlier_presses_;
  static constexpr std::size_t kMostEarlierPresses = 16;
  PageSeen last_seen_;     // the page's last counts
  bool answered_ = false;  // the page answered since the bound was set
  std::chrono::steady_clock::time_point waiting_since_;
};

}  // namespace orvane
