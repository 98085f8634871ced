#pragma once
// Keeps the page's input in the order the user gave it.
//
// WebKit hands keys and pointer events to the page process on separate queues: a key waits until
// the page has handled the key before it, a click only for earlier pointer events. Under load a
// click therefore reaches the page before keys typed ahead of it, and those keys land in the
// button or the field it focused; the same holds the other way round for keys typed right after
// a click that still waits behind a pointer move. The window counts the key presses and the
// button presses it lets through to the web view, the page counts those it has seen, and an event
// of one kind that arrives while the page has not yet seen every event of the other kind waits,
// together with everything after it, in arrival order. Events that went into a frame (a document
// of its own, which the page's counts never see) are written off as soon as the page tells so:
// keys while the focus is in a frame, presses when the last one lies over a frame, or when the
// page counted the last press and the presses before it it did not count lie over frames (a
// click in a mail body, then one in the reply box).
//
// `Event` is whatever the caller needs to deliver a held event later (a copy of it). This class
// knows no toolkit: the caller feeds it events and the page's counts, and delivers what it is
// handed, so the rules can be checked without a display.
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>

namespace orvane {

enum class InputKind {
  key_press,     // counted: the page sees one keydown for each
  button_press,  // counted: the page sees one pointerdown for each
  other,         // key and button releases, pointer moves, scrolls: follow what is held
};

// What the page reports it has seen in its current document.
struct PageSeen {
  std::uint64_t keys = 0;
  std::uint64_t presses = 0;
  bool operator==(const PageSeen&) const = default;
};

// Where the page's counts cannot reach: a frame is a document of its own (a mail body, a PDF), and
// what goes into it is never counted. The page reports where its events go at the time it answers.
struct FrameReach {
  bool focus_in_frame = false;       // keys go into a frame
  bool last_press_in_frame = false;  // the last press went out over a frame
  bool last_press_seen = false;      // the page counted the last press (the last it saw lies there)
  // Presses sent before the last one, not known to be counted, that lie over a frame.
  std::uint64_t earlier_presses_in_frames = 0;
};

template <typename Event>
class InputOrder {
 public:
  using Deliver = std::function<void(Event&&)>;

  explicit InputOrder(Deliver deliver) : deliver_(std::move(deliver)) {}

  // An event arrives from the user. Answers true when it may go to the page now; otherwise it is
  // held (`copy()` is kept) and delivered later through `Deliver`.
  template <typename Copy>
  bool offer(InputKind kind, Copy&& copy) {
    if (held_.empty() && !must_wait(kind)) {
      count_sent(kind);
      return true;
    }
    held_.push_back(Held{kind, copy(), ++arrivals_});
    return false;
  }

  // An event went to the page without passing here (one the toolkit made itself, as automation
  // does), or a key press counted here never went (the view kept it): the count follows.
  void sent_aside(InputKind kind) { count_sent(kind); }
  void key_not_sent() {
    if (sent_.keys > 0) --sent_.keys;
  }

  // Something is held, waiting for the page's counts.
  bool waiting() const { return !held_.empty(); }
  // Names the event that waits now; it changes each time another one starts waiting, which is
  // when the caller starts the bound on the wait.
  std::uint64_t waiting_event() const { return held_.empty() ? 0 : held_.front().arrival; }

  // The page's counts. More than were counted here means events written off by `give_up` did
  // arrive after all. Events of a kind the page has not seen while it says they go into a frame
  // are written off at its second such answer in a row: the view passes an event on only after
  // the page has taken the one before it of the same kind, so the first answer may come before
  // the view has passed the last one on, the second comes after.
  void page_saw(PageSeen seen, FrameReach frames = {}) {
    seen_ = seen;
    if (seen_.keys > sent_.keys) sent_.keys = seen_.keys;
    if (seen_.presses > sent_.presses) sent_.presses = seen_.presses;
    if (framed(keys_framed_, frames.focus_in_frame, seen_.keys < sent_.keys)) sent_.keys = seen_.keys;
    if (framed(presses_framed_, frames.last_press_in_frame, seen_.presses < sent_.presses))
      sent_.presses = seen_.presses;
    // The page takes presses in the order they were sent: once it has counted the last one, the
    // earlier ones it has not counted never reach it. Only when frames account for all of them,
    // though: the last press seen at the point of the one sent may be an earlier press at the same
    // point (a double click), the last one still on its way.
    if (frames.last_press_seen && seen_.presses < sent_.presses &&
        seen_.presses + frames.earlier_presses_in_frames >= sent_.presses) {
      sent_.presses = seen_.presses;
    }
    release();
  }

  // Presses sent that the page has not counted (yet).
  std::uint64_t presses_unseen() const { return sent_.presses - seen_.presses; }

  // The page's counts have not moved for as long as an event may wait: the waiting event goes
  // now, and what the page has not seen is written off (typed into a frame, dropped with a
  // document), so that later events do not wait for it too.
  void give_up() {
    if (held_.empty()) return;
    sent_ = seen_;
    deliver_front();
    release();
  }

  // A new document (or none, when the page process ended): its counts start again at zero, and
  // whatever was held goes to the web view in order.
  void restart() {
    while (!held_.empty()) deliver_front();
    sent_ = {};
    seen_ = {};
    keys_framed_ = 0;
    presses_framed_ = 0;
  }

 private:
  struct Held {
    InputKind kind;
    Event event;
    std::uint64_t arrival;
  };

  bool must_wait(InputKind kind) const {
    switch (kind) {
      case InputKind::key_press:
        return seen_.presses < sent_.presses;
      case InputKind::button_press:
        return seen_.keys < sent_.keys;
      case InputKind::other:
        return false;
    }
    return false;
  }

  void count_sent(InputKind kind) {
    // An event sent now starts the frame answers about its kind again.
    if (kind == InputKind::key_press) {
      ++sent_.keys;
      keys_framed_ = 0;
    }
    if (kind == InputKind::button_press) {
      ++sent_.presses;
      presses_framed_ = 0;
    }
  }

  // Counts the page's answers in a row that say unseen events of a kind went into a frame; true
  // at the second.
  static bool framed(unsigned& answers, bool into_frame, bool unseen) {
    if (!into_frame || !unseen) {
      answers = 0;
      return false;
    }
    if (++answers < 2) return false;
    answers = 0;
    return true;
  }

  // Delivers from the front up to the first event that must still wait.
  void release() {
    while (!held_.empty() && !must_wait(held_.front().kind)) deliver_front();
  }

  void deliver_front() {
    Held front = std::move(held_.front());
    held_.pop_front();
    count_sent(front.kind);
    deliver_(std::move(front.event));
  }

  Deliver deliver_;
  std::deque<Held> held_;
  std::uint64_t arrivals_ = 0;
  PageSeen sent_;
  PageSeen seen_;
  unsigned keys_framed_ = 0;
  unsigned presses_framed_ = 0;
};

}  // namespace orvane
