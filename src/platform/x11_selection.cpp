#include "platform/x11_selection.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace orvane {

namespace {

using Clock = std::chrono::steady_clock;

struct Free {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Free>;

class Connection {
 public:
  explicit Connection(const std::string& display) : c_(xcb_connect(display.c_str(), &screen_)) {}
  ~Connection() {
    if (window_) xcb_destroy_window(c_, window_);
    xcb_disconnect(c_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* get() const { return c_; }
  bool ok() const { return !xcb_connection_has_error(c_); }

  // An unmapped window of this connection that hears of changes to its properties.
  xcb_window_t window() {
    if (window_) return window_;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; i < screen_ && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return XCB_NONE;
    window_ = xcb_generate_id(c_);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, it.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &events);
    return window_;
  }

  xcb_atom_t atom(const std::string& name) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr));
    return reply ? reply->atom : XCB_NONE;
  }

  // The next event, or nothing once `deadline` passed or the connection broke.
  Reply<xcb_generic_event_t> next_event(Clock::time_point deadline) {
    xcb_flush(c_);
    for (;;) {
      if (xcb_generic_event_t* event = xcb_poll_for_event(c_))
        return Reply<xcb_generic_event_t>(event);
      if (!ok()) return nullptr;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return nullptr;
      pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(left.count()));
    }
  }

  // The property of the window, deleted once read whole when `remove`; at most `longs` 32-bit
  // units of it.
  Reply<xcb_get_property_reply_t> property(xcb_atom_t name, bool remove, uint32_t longs) {
    return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(
        c_, xcb_get_property(c_, remove, window_, name, XCB_GET_PROPERTY_TYPE_ANY, 0, longs),
        nullptr));
  }

 private:
  int screen_ = 0;
  xcb_connection_t* c_;
  xcb_window_t window_ = XCB_NONE;
};

uint8_t kind(const xcb_generic_event_t& event) { return event.response_type & 0x7f; }

// Every byte a property may hold, in the 32-bit units a request counts.
constexpr uint32_t kWholeProperty = UINT32_MAX / 4;

// What the owner of `selection` answered for `target`: its type and the bytes (none kept past
// `max_bytes`, only counted).
struct Answered {
  xcb_atom_t type = XCB_NONE;
  OfferedImage data;
};

// Asks the owner of `selection` for `target` and takes the answer, or nothing: no owner, a
// refusal, a broken connection or the deadline passed first.
std::optional<Answered> transfer(Connection& x, const std::string& selection,
                                 const std::string& target, uint64_t max_bytes,
                                 Clock::time_point deadline) {
  const xcb_window_t window = x.window();
  const xcb_atom_t selection_atom = x.atom(selection);
  const xcb_atom_t target_atom = x.atom(target);
  const xcb_atom_t incr = x.atom("INCR");
  const xcb_atom_t slot = x.atom("ORVANE_SELECTION");
  if (!window || !selection_atom || !target_atom || !incr || !slot) return std::nullopt;
  xcb_convert_selection(x.get(), window, selection_atom, target_atom, slot, XCB_CURRENT_TIME);

  for (;;) {
    auto event = x.next_event(deadline);
    if (!event) return std::nullopt;
    if (kind(*event) != XCB_SELECTION_NOTIFY) continue;
    const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
    if (notify->requestor != window || notify->selection != selection_atom) continue;
    if (notify->property == XCB_NONE) return std::nullopt;  // refused, or no owner
    break;
  }

  // Its length and type first, so a property over the limit is never copied.
  auto head = x.property(slot, false, 0);
  if (!head) return std::nullopt;
  Answered answer;
  answer.type = head->type;
  if (head->type != incr) {
    answer.data.size = head->bytes_after;
    if (answer.data.size > max_bytes) return answer;
    auto whole = x.property(slot, true, kWholeProperty);
    if (!whole) return std::nullopt;
    answer.data.bytes.assign(static_cast<const char*>(xcb_get_property_value(whole.get())),
                             xcb_get_property_value_length(whole.get()));
    return answer;
  }

  // An incremental transfer: deleting the property asks for each next piece, and an empty piece
  // ends it. Past the limit the pieces are still taken, and dropped, until the end or the
  // deadline: the transfer has no way to be called off, and an owner left waiting for the next
  // request may serve nobody else until it gives up (xclip never does).
  if (!x.property(slot, true, 1)) return std::nullopt;
  answer.type = XCB_NONE;
  for (;;) {
    auto event = x.next_event(deadline);
    if (!event) {
      if (answer.data.size > max_bytes) return answer;
      return std::nullopt;
    }
    if (kind(*event) != XCB_PROPERTY_NOTIFY) continue;
    const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
    if (notify->window != window || notify->atom != slot || notify->state != XCB_PROPERTY_NEW_VALUE)
      continue;
    auto piece = x.property(slot, true, kWholeProperty);
    if (!piece) return std::nullopt;
    const int length = xcb_get_property_value_length(piece.get());
    if (length == 0) return answer;
    answer.type = piece->type;
    answer.data.size += static_cast<uint64_t>(length);
    if (answer.data.size > max_bytes) {
      answer.data.bytes.clear();
      answer.data.bytes.shrink_to_fit();
      continue;
    }
    answer.data.bytes.append(static_cast<const char*>(xcb_get_property_value(piece.get())),
                             static_cast<size_t>(length));
  }
}

}  // namespace

std::optional<OfferedImage> read_x11_selection(const std::string& display,
                                               const std::string& selection,
                                               const std::string& target, uint64_t max_bytes,
                                               std::chrono::milliseconds timeout) {
  Connection x(display);
  if (!x.ok()) return std::nullopt;
  auto answer = transfer(x, selection, target, max_bytes, Clock::now() + timeout);
  if (!answer) return std::nullopt;
  if (answer->data.size > max_bytes) return std::move(answer->data);
  // Some owners answer every request with what they hold, whatever was asked for.
  if (answer->type != x.atom(target)) return std::nullopt;
  return std::move(answer->data);
}

}  // namespace orvane
