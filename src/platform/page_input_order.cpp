#include "platform/page_input_order.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace orvane {
namespace {

// The count lives in a script world of its own: the page's code can neither see nor change it.
constexpr const char* kCountingWorld = "orvane-input-order";

// Window-level capture listeners see every key press and button press the page receives, whatever
// element they go to, before any of the page's own listeners can stop them. Presses are counted
// as pointerdown, which a page cannot suppress the way it can the mousedown that follows.
// A frame is a document of its own whose events the page never sees; `inputSeen` answers the
// counts, whether the focus is inside a frame, whether a point (the last press, in the page's
// pixels; negative for none) lies over one, whether the last press the page counted lies at that
// point, and how many of the other points given (earlier presses) lie over a frame:
// "keys presses focusInFrame pressInFrame pressSeen earlierInFrames".
constexpr const char* kCountingScript =
    "let keysSeen = 0;\n"
    "let pressesSeen = 0;\n"
    "let lastPress = null;\n"
    "addEventListener('keydown', (event) => { if (event.isTrusted) keysSeen += 1; }, true);\n"
    "addEventListener('pointerdown', (event) => {\n"
    "  if (!event.isTrusted || event.pointerType !== 'mouse') return;\n"
    "  pressesSeen += 1;\n"
    "  lastPress = [event.clientX, event.clientY];\n"
    "}, true);\n"
    "const isFrame = (element) => element instanceof HTMLIFrameElement ||\n"
    "  element instanceof HTMLFrameElement || element instanceof HTMLEmbedElement ||\n"
    "  element instanceof HTMLObjectElement;\n"
    "const overFrame = ([x, y]) => x >= 0 && y >= 0 && isFrame(document.elementFromPoint(x, y));\n"
    "function inputSeen(x, y, earlier) {\n"
    "  const pressSeen = lastPress !== null && x >= 0 && y >= 0 &&\n"
    "    Math.abs(lastPress[0] - x) <= 1 && Math.abs(lastPress[1] - y) <= 1;\n"
    "  return keysSeen + ' ' + pressesSeen + ' ' + (isFrame(document.activeElement) ? 1 : 0) +\n"
    "    ' ' + (overFrame([x, y]) ? 1 : 0) + ' ' + (pressSeen ? 1 : 0) + ' ' +\n"
    "    earlier.filter(overFrame).length;\n"
    "}\n";

// The question, with the last press's point and the earlier presses' in the page's pixels
// (negative: none).
std::string count_query(PressPoint last, const std::vector<PressPoint>& earlier) {
  char point[64];
  std::string points;
  for (const PressPoint& press : earlier) {
    std::snprintf(point, sizeof point, "%s[%.1f,%.1f]", points.empty() ? "" : ",", press.x,
                  press.y);
    points += point;
  }
  std::snprintf(point, sizeof point, "%.1f, %.1f", last.x, last.y);
  return "typeof inputSeen === 'function' ? inputSeen(" + std::string(point) + ", [" + points +
         "]) : ''";
}

// How long an event waits for a page that answers but whose counts do not move (what it has not
// seen by then is lost), how long at most for a page too busy to answer at all, and how often the
// page is asked.
constexpr guint kWaitBoundMs = 1000;
constexpr std::chrono::milliseconds kBusyPageBound{5000};
constexpr guint kPollIntervalMs = 5;

std::optional<InputKind> kind_of(const GdkEvent* event) {
  switch (event->type) {
    case GDK_KEY_PRESS:
      return InputKind::key_press;
    // A double or triple click is a second press (which the view drops when the toolkit's
    // double-press follows it at once) and the double-press: counted once, as the page sees it.
    case GDK_BUTTON_PRESS:
      return InputKind::button_press;
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL:
      return InputKind::other;
    default:
      return std::nullopt;
  }
}

struct PageAnswer {
  PageSeen seen;
  FrameReach frames;
};

// "keys presses focusInFrame pressInFrame pressSeen earlierInFrames" as the counting script
// answers it.
std::optional<PageAnswer> parse_answer(JSCValue* value) {
  if (!jsc_value_is_string(value)) return std::nullopt;
  char* text = jsc_value_to_string(value);
  unsigned long long keys = 0;
  unsigned long long presses = 0;
  int focus_in_frame = 0;
  int press_in_frame = 0;
  int press_seen = 0;
  unsigned long long earlier_in_frames = 0;
  const bool read = std::sscanf(text, "%llu %llu %d %d %d %llu", &keys, &presses, &focus_in_frame,
                                &press_in_frame, &press_seen, &earlier_in_frames) == 6;
  g_free(text);
  if (!read) return std::nullopt;
  PageAnswer answer;
  answer.seen.keys = keys;
  answer.seen.presses = presses;
  answer.frames.focus_in_frame = focus_in_frame != 0;
  answer.frames.last_press_in_frame = press_in_frame != 0;
  answer.frames.last_press_seen = press_seen != 0;
  answer.frames.earlier_presses_in_frames = earlier_in_frames;
  return answer;
}

}  // namespace

WebKitUserScript* PageInputOrder::counting_script() {
  return webkit_user_script_new_for_world(kCountingScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                          kCountingWorld, nullptr, nullptr);
}

PageInputOrder::PageInputOrder(WebKitWebView* view)
    : view_(view),
      order_([this](HeldEvent&& event) { deliver(std::move(event)); }),
      cancellable_(g_cancellable_new()) {
  // Only what comes from the display is the user's input; the toolkit also makes events itself
  // (automation's clicks and keys, a key the page left unhandled handed back to the window),
  // which must pass untouched.
  gdk_event_handler_set(on_display_event, this, nullptr);
  // Reached only by a key press the view did not send to the page.
  g_signal_connect_after(view_, "key-press-event", G_CALLBACK(on_key_kept), this);
  for (const char* signal : {"key-press-event", "key-release-event", "button-press-event",
                             "button-release-event", "motion-notify-event", "scroll-event"}) {
    g_signal_connect(view_, signal, G_CALLBACK(on_event), this);
  }
}

PageInputOrder::~PageInputOrder() {
  gdk_event_handler_set(reinterpret_cast<GdkEventFunc>(gtk_main_do_event), nullptr, nullptr);
  g_signal_handlers_disconnect_by_data(view_, this);
  stop_timers();
  // A count still on its way finds the cancellation and never touches this object.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
}

void PageInputOrder::restart() {
  // A count from the old document is no answer for the new one.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  cancellable_ = g_cancellable_new();
  asking_ = false;
  last_seen_ = {};
  last_press_ = kNoPress;
  earlier_presses_.clear();
  order_.restart();
  follow();
}

void PageInputOrder::on_display_event(GdkEvent* event, gpointer data) {
  auto* self = static_cast<PageInputOrder*>(data);
  const GdkEvent* outer = self->display_event_;
  self->display_event_ = event;
  gtk_main_do_event(event);
  self->display_event_ = outer;
}

gboolean PageInputOrder::on_event(GtkWidget*, GdkEvent* event, gpointer self) {
  return static_cast<PageInputOrder*>(self)->admit(event);
}

gboolean PageInputOrder::on_key_kept(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<PageInputOrder*>(data)->order_.key_not_sent();
  return GDK_EVENT_PROPAGATE;
}

gboolean PageInputOrder::admit(GdkEvent* event) {
  // A held event on its way to the web view now.
  if (delivering_) return GDK_EVENT_PROPAGATE;
  const std::optional<InputKind> kind = kind_of(event);
  if (!kind) return GDK_EVENT_PROPAGATE;
  if (event != display_event_) {
    order_.sent_aside(*kind);
    if (*kind == InputKind::button_press) {
      last_press_ = kNoPress;
      earlier_presses_.clear();
    }
    return GDK_EVENT_PROPAGATE;
  }
  const bool now = order_.offer(*kind, [event] { return HeldEvent(gdk_event_copy(event)); });
  if (now) note_press(event);
  follow();
  return now ? GDK_EVENT_PROPAGATE : GDK_EVENT_STOP;
}

void PageInputOrder::deliver(HeldEvent&& event) {
  note_press(event.get());
  // Through the toolkit's own dispatch, as it arrived, so grabs and the focus are honoured.
  delivering_ = true;
  gtk_main_do_event(event.get());
  delivering_ = false;
}

void PageInputOrder::note_press(const GdkEvent* event) {
  if (event->type != GDK_BUTTON_PRESS) return;
  if (last_press_.x >= 0) {
    if (earlier_presses_.size() == kMostEarlierPresses)
      earlier_presses_.erase(earlier_presses_.begin());
    earlier_presses_.push_back(last_press_);
  }
  // The view's own coordinates; the page's pixels are those over its zoom.
  const double zoom = webkit_web_view_get_zoom_level(view_);
  last_press_ = {event->button.x / zoom, event->button.y / zoom};
}

void PageInputOrder::follow() {
  if (!order_.waiting()) {
    stop_timers();
    bounded_event_ = 0;
    return;
  }
  if (order_.waiting_event() != bounded_event_) {
    waiting_since_ = std::chrono::steady_clock::now();
    start_bound();
  }
  if (!asking_ && poll_timer_ == 0) ask_page();
}

void PageInputOrder::start_bound() {
  bounded_event_ = order_.waiting_event();
  answered_ = false;
  if (bound_timer_ != 0) g_source_remove(bound_timer_);
  bound_timer_ = g_timeout_add(
      kWaitBoundMs,
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<PageInputOrder*>(data);
        self->bound_timer_ = 0;
        self->bound_reached();
        return G_SOURCE_REMOVE;
      },
      this);
}

void PageInputOrder::bound_reached() {
  // A page that has not answered at all is busy (a loaded machine), not losing keys: it is given
  // longer, up to its own bound.
  const bool busy =
      !answered_ && std::chrono::steady_clock::now() - waiting_since_ < kBusyPageBound;
  if (busy) {
    start_bound();
    return;
  }
  order_.give_up();
  earlier_presses_.clear();
  follow();
}

void PageInputOrder::ask_page() {
  asking_ = true;
  const std::string query = count_query(last_press_, earlier_presses_);
  webkit_web_view_evaluate_javascript(view_, query.c_str(), -1, kCountingWorld, nullptr,
                                      cancellable_, on_count, this);
}

void PageInputOrder::on_count(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (error != nullptr) {
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (cancelled) return;  // the window or the document is gone
  }
  auto* self = static_cast<PageInputOrder*>(data);
  self->asking_ = false;
  if (value != nullptr) {
    // No counts (a document without the script, a page that just ended) are no news: the bound
    // decides then.
    const std::optional<PageAnswer> answer = parse_answer(value);
    g_object_unref(value);
    if (answer) {
      self->answered_ = true;
      // A page that moves is given time: the bound is on a page that does not.
      const bool moved = answer->seen != self->last_seen_;
      self->last_seen_ = answer->seen;
      self->order_.page_saw(answer->seen, answer->frames);
      // Every press sent is accounted for: none before the next can be one the page missed.
      if (self->order_.presses_unseen() == 0) self->earlier_presses_.clear();
      if (moved && self->order_.waiting()) self->start_bound();
    }
  }
  // The next question goes after a short pause, so that the page spends its time on the keys.
  if (self->order_.waiting() && self->poll_timer_ == 0) {
    self->poll_timer_ = g_timeout_add(
        kPollIntervalMs,
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<PageInputOrder*>(data);
          self->poll_timer_ = 0;
          self->follow();
          return G_SOURCE_REMOVE;
        },
        self);
  }
  self->follow();
}

void PageInputOrder::stop_timers() {
  if (poll_timer_ != 0) g_source_remove(poll_timer_);
  if (bound_timer_ != 0) g_source_remove(bound_timer_);
  poll_timer_ = 0;
  bound_timer_ = 0;
}

}  // namespace orvane
