#include "platform/gtk_clipboard.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>

#include "platform/ui_thread.h"
#include "platform/x11_selection.h"

namespace orvane {

namespace {

constexpr const char* kTimedOut = "Pano yanıt vermedi";
constexpr const char* kClosed = "Pano kapalı";

}  // namespace

struct GtkSystemClipboard::Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
  enum Watch { kNotAsked, kAsked, kWatching, kUntold };
  std::atomic<int> watch{kNotAsked};
  // Owner-change notices since listening began.
  std::atomic<uint64_t> owners{0};
  // The X11 display's name, empty on another kind of display; learnt at the first image read.
  std::optional<std::string> x11_display;
};

namespace {

// One call's answer, filled on the UI thread.
template <class T>
struct Slot {
  bool done = false;
  T value{};
};

using Gate = GtkSystemClipboard::Gate;

template <class T>
void finish(const std::shared_ptr<Gate>& gate, const std::shared_ptr<Slot<T>>& slot, T value) {
  {
    std::lock_guard lock(gate->mutex);
    slot->value = std::move(value);
    slot->done = true;
  }
  gate->changed.notify_all();
}

// Runs `start` on the UI thread, which answers through `finish`, and waits for the answer.
// Answers nothing when the time-out passed or the clipboard was closed.
template <class T>
std::optional<T> on_ui(const std::shared_ptr<Gate>& gate, std::chrono::milliseconds timeout,
                       std::function<void(std::shared_ptr<Slot<T>>)> start) {
  auto slot = std::make_shared<Slot<T>>();
  {
    std::lock_guard lock(gate->mutex);
    if (gate->closed) return std::nullopt;
  }
  on_ui_thread([slot, start = std::move(start)] { start(slot); });
  std::unique_lock lock(gate->mutex);
  gate->changed.wait_for(lock, timeout, [&] { return slot->done || gate->closed; });
  if (!slot->done) return std::nullopt;
  return std::move(slot->value);
}

bool closed(Gate& gate) {
  std::lock_guard lock(gate.mutex);
  return gate.closed;
}

GtkClipboard* system_clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

// Whether this display tells of every new owner of the clipboard. GDK's Wayland backend says it
// does not, yet passes on each selection the compositor sends (which is to the focused window).
bool tells_owner_changes(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) return gdk_display_supports_selection_notification(display);
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) return true;
#endif
  return false;
}

// On the UI thread: counts the clipboard's owner changes from here on.
void start_watching(const std::shared_ptr<Gate>& gate) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !tells_owner_changes(display)) {
    gate->watch = Gate::kUntold;
    return;
  }
  g_signal_connect_data(
      system_clipboard(), "owner-change", G_CALLBACK(+[](GtkClipboard*, GdkEvent*, gpointer data) {
        ++(*static_cast<std::shared_ptr<Gate>*>(data))->owners;
      }),
      new std::shared_ptr<Gate>(gate),
      +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Gate>*>(data); },
      GConnectFlags(0));
  gate->watch = Gate::kWatching;
}

// The desktop's way of marking a secret on the clipboard: clipboard managers that know it keep
// the text out of their history.
constexpr const char* kSecretHintTarget = "x-kde-passwordManagerHint";
enum SecretTargetInfo : guint { kSecretText = 1, kSecretHint = 2 };

void serve_secret(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto* text = static_cast<const std::string*>(data);
  if (info == kSecretHint) {
    static constexpr char kSecret[] = "secret";
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(kSecret), sizeof kSecret - 1);
    return;
  }
  gtk_selection_data_set_text(selection, text->data(), static_cast<gint>(text->size()));
}

void drop_secret(GtkClipboard*, gpointer data) { delete static_cast<std::string*>(data); }

// An image on the clipboard: a PNG is served as the bytes it came as, so nobody asking for one
// (this program's own watcher included) makes the UI thread encode the pixels; other formats are
// converted from the pixels by GTK when another program asks for them.
struct OwnedImage {
  GdkPixbuf* pixbuf;
  std::string png;
};
enum ImageTargetInfo : guint { kImagePng = 1, kImageConverted = 2 };

void serve_image(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto* image = static_cast<const OwnedImage*>(data);
  if (info == kImagePng) {
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(image->png.data()),
                           static_cast<gint>(image->png.size()));
    return;
  }
  gtk_selection_data_set_pixbuf(selection, image->pixbuf);
}

void drop_image(GtkClipboard*, gpointer data) {
  auto* image = static_cast<OwnedImage*>(data);
  g_object_unref(image->pixbuf);
  delete image;
}

// The text of `selection` (the clipboard, or the text selected last), or nothing.
std::optional<std::string> read_text_of(const std::shared_ptr<Gate>& gate,
                                        std::chrono::milliseconds timeout, GdkAtom selection) {
  using Answer = std::optional<std::string>;
  using Request = std::pair<std::shared_ptr<Gate>, std::shared_ptr<Slot<Answer>>>;
  auto answer = on_ui<Answer>(gate, timeout, [gate, selection](std::shared_ptr<Slot<Answer>> slot) {
    gtk_clipboard_request_text(
        gtk_clipboard_get(selection),
        +[](GtkClipboard*, const gchar* text, gpointer data) {
          std::unique_ptr<Request> request(static_cast<Request*>(data));
          finish<Answer>(request->first, request->second,
                         text ? Answer(std::string(text)) : Answer());
        },
        new Request(gate, std::move(slot)));
  });
  return answer ? std::move(*answer) : std::nullopt;
}

}  // namespace

GtkSystemClipboard::GtkSystemClipboard(std::chrono::milliseconds timeout)
    : timeout_(timeout), gate_(std::make_shared<Gate>()) {}

GtkSystemClipboard::~GtkSystemClipboard() { close(); }

void GtkSystemClipboard::close() {
  {
    std::lock_guard lock(gate_->mutex);
    gate_->closed = true;
  }
  gate_->changed.notify_all();
}

std::optional<uint64_t> GtkSystemClipboard::owner_changes() {
  int state = Gate::kNotAsked;
  if (gate_->watch.compare_exchange_strong(state, Gate::kAsked)) {
    on_ui_thread([gate = gate_] { start_watching(gate); });
    return std::nullopt;
  }
  if (gate_->watch != Gate::kWatching) return std::nullopt;
  return gate_->owners.load();
}

std::optional<ClipboardOffer> GtkSystemClipboard::offer() {
  // The owner's list of targets only: cheap whatever it holds.
  using Answer = ClipboardOffer;
  using Request = std::pair<std::shared_ptr<Gate>, std::shared_ptr<Slot<Answer>>>;
  return on_ui<Answer>(gate_, timeout_, [gate = gate_](std::shared_ptr<Slot<Answer>> slot) {
    gtk_clipboard_request_targets(
        system_clipboard(),
        +[](GtkClipboard*, GdkAtom* atoms, gint count, gpointer data) {
          std::unique_ptr<Request> request(static_cast<Request*>(data));
          Answer offer;
          if (atoms && count > 0) {
            offer.text = gtk_targets_include_text(atoms, count);
            for (gint i = 0; i < count; ++i) {
              gchar* name = gdk_atom_name(atoms[i]);
              if (name && g_str_has_prefix(name, "image/")) offer.images.emplace_back(name);
              g_free(name);
            }
          }
          finish<Answer>(request->first, request->second, offer);
        },
        new Request(gate, std::move(slot)));
  });
}

std::optional<std::string> GtkSystemClipboard::read_text() {
  return read_text_of(gate_, timeout_, GDK_SELECTION_CLIPBOARD);
}

std::optional<std::string> GtkSystemClipboard::read_selected_text() {
  return read_text_of(gate_, timeout_, GDK_SELECTION_PRIMARY);
}

std::optional<OfferedImage> GtkSystemClipboard::read_image(std::string_view type,
                                                           uint64_t max_bytes) {
  if (closed(*gate_)) return std::nullopt;
  const std::optional<std::string> x11 = x11_display();
  if (!x11) return std::nullopt;
  if (!x11->empty())
    return read_x11_selection(*x11, "CLIPBOARD", std::string(type), max_bytes, timeout_);
  // Elsewhere GTK's request brings the whole image before its length is known. Its bytes are
  // taken as they come: GTK's own image request would decode them into a pixbuf here on the UI
  // thread, which for a large image holds the window for seconds.
  using Answer = std::optional<OfferedImage>;
  struct Request {
    std::shared_ptr<Gate> gate;
    std::shared_ptr<Slot<Answer>> slot;
    uint64_t max_bytes;
  };
  auto answer = on_ui<Answer>(
      gate_, timeout_,
      [gate = gate_, target = std::string(type), max_bytes](std::shared_ptr<Slot<Answer>> slot) {
        gtk_clipboard_request_contents(
            system_clipboard(), gdk_atom_intern(target.c_str(), FALSE),
            +[](GtkClipboard*, GtkSelectionData* selection, gpointer data) {
              std::unique_ptr<Request> request(static_cast<Request*>(data));
              const gint length = selection ? gtk_selection_data_get_length(selection) : -1;
              // Some owners answer every request with what they hold, whatever was asked for.
              const bool asked = length > 0 && gtk_selection_data_get_data_type(selection) ==
                                                   gtk_selection_data_get_target(selection);
              Answer found;
              if (asked) {
                found.emplace();
                found->size = static_cast<uint64_t>(length);
                if (found->size <= request->max_bytes)
                  found->bytes.assign(
                      reinterpret_cast<const char*>(gtk_selection_data_get_data(selection)),
                      found->size);
              }
              finish<Answer>(request->gate, request->slot, std::move(found));
            },
            new Request{gate, std::move(slot), max_bytes});
      });
  return answer ? std::move(*answer) : std::nullopt;
}

std::optional<std::string> GtkSystemClipboard::x11_display() {
  {
    std::lock_guard lock(gate_->mutex);
    if (gate_->x11_display) return gate_->x11_display;
  }
  auto name =
      on_ui<std::string>(gate_, timeout_, [gate = gate_](std::shared_ptr<Slot<std::string>> slot) {
        std::string found;
#ifdef GDK_WINDOWING_X11
        GdkDisplay* display = gdk_display_get_default();
        if (display && GDK_IS_X11_DISPLAY(display))
          found = DisplayString(GDK_DISPLAY_XDISPLAY(display));
#endif
        finish<std::string>(gate, slot, std::move(found));
      });
  if (!name) return std::nullopt;
  std::lock_guard lock(gate_->mutex);
  gate_->x11_display = std::move(*name);
  return gate_->x11_display;
}

std::optional<std::string> GtkSystemClipboard::write_text(const std::string& text) {
  using Answer = std::optional<std::string>;
  auto answer =
      on_ui<Answer>(gate_, timeout_, [gate = gate_, text](std::shared_ptr<Slot<Answer>> slot) {
        gtk_clipboard_set_text(system_clipboard(), text.data(), static_cast<gint>(text.size()));
        finish<Answer>(gate, slot, Answer());
      });
  if (!answer) return std::string(closed(*gate_) ? kClosed : kTimedOut);
  return *answer;
}

std::optional<std::string> GtkSystemClipboard::write_secret_text(const std::string& text) {
  using Answer = std::optional<std::string>;
  auto answer =
      on_ui<Answer>(gate_, timeout_, [gate = gate_, text](std::shared_ptr<Slot<Answer>> slot) {
        GtkTargetList* list = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add_text_targets(list, kSecretText);
        gtk_target_list_add(list, gdk_atom_intern_static_string(kSecretHintTarget), 0, kSecretHint);
        gint count = 0;
        GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
        auto* owned = new std::string(text);
        const bool taken =
            gtk_clipboard_set_with_data(system_clipboard(), targets, static_cast<guint>(count),
                                        serve_secret, drop_secret, owned);
        if (!taken) delete owned;
        gtk_target_table_free(targets, count);
        gtk_target_list_unref(list);
        finish<Answer>(gate, slot, taken ? Answer() : Answer("Pano alınamadı"));
      });
  if (!answer) return std::string(closed(*gate_) ? kClosed : kTimedOut);
  return *answer;
}

std::optional<std::string> GtkSystemClipboard::write_image(const RgbaImage& image,
                                                           const std::string& png) {
  using Answer = std::optional<std::string>;
  const uint64_t row = static_cast<uint64_t>(image.width) * 4;
  if (image.width == 0 || image.height == 0 || image.width > INT32_MAX / 4 ||
      image.height > INT32_MAX || image.pixels.size() < row * image.height)
    return std::string("Görsel bozuk");
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                     static_cast<int>(image.height));
  if (!pixbuf) return std::string("Görsel için bellek ayrılamadı");
  guint8* data = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (uint32_t y = 0; y < image.height; ++y)
    std::memcpy(data + static_cast<size_t>(y) * stride, image.pixels.data() + y * row, row);
  // The clipboard owns the pixbuf and the PNG from here on; it lets them go on the UI thread.
  auto* owned = new OwnedImage{pixbuf, png};
  auto answer =
      on_ui<Answer>(gate_, timeout_, [gate = gate_, owned](std::shared_ptr<Slot<Answer>> slot) {
        GtkTargetList* list = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add_image_targets(list, kImageConverted, TRUE);
        GdkAtom png_target = gdk_atom_intern_static_string("image/png");
        gtk_target_list_remove(list, png_target);
        gtk_target_list_add(list, png_target, 0, kImagePng);
        gint count = 0;
        GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
        const bool taken = gtk_clipboard_set_with_data(
            system_clipboard(), targets, static_cast<guint>(count), serve_image, drop_image, owned);
        if (!taken) drop_image(nullptr, owned);
        gtk_target_table_free(targets, count);
        gtk_target_list_unref(list);
        finish<Answer>(gate, slot, taken ? Answer() : Answer("Pano alınamadı"));
      });
  if (!answer) return std::string(closed(*gate_) ? kClosed : kTimedOut);
  return *answer;
}

}  // namespace orvane
