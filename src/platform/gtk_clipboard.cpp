#include "platform/gtk_clipboard.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>

#include "platform/ui_thread.h"

namespace orvane {

namespace {

constexpr const char* kTimedOut = "Pano yanıt vermedi";
constexpr const char* kClosed = "Pano kapalı";

}  // namespace

struct GtkSystemClipboard::Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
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

// The pixbuf's pixels as tight 8-bit RGBA rows: rows may be padded (rowstride) and the alpha
// channel may be missing, in which case every pixel is opaque.
std::optional<RgbaImage> pixels_of(GdkPixbuf* pixbuf) {
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
    return std::nullopt;
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  if (width <= 0 || height <= 0 || channels != (alpha ? 4 : 3)) return std::nullopt;
  const guint8* data = gdk_pixbuf_read_pixels(pixbuf);
  RgbaImage image;
  image.width = static_cast<uint32_t>(width);
  image.height = static_cast<uint32_t>(height);
  image.pixels.resize(static_cast<size_t>(width) * height * 4);
  uint8_t* out = image.pixels.data();
  for (int y = 0; y < height; ++y) {
    const guint8* row = data + static_cast<size_t>(y) * stride;
    if (alpha) {
      std::memcpy(out, row, static_cast<size_t>(width) * 4);
      out += static_cast<size_t>(width) * 4;
      continue;
    }
    for (int x = 0; x < width; ++x) {
      *out++ = row[x * 3];
      *out++ = row[x * 3 + 1];
      *out++ = row[x * 3 + 2];
      *out++ = 0xff;
    }
  }
  return image;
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

std::optional<std::string> GtkSystemClipboard::read_text() {
  using Answer = std::optional<std::string>;
  using Request = std::pair<std::shared_ptr<Gate>, std::shared_ptr<Slot<Answer>>>;
  auto answer = on_ui<Answer>(gate_, timeout_, [gate = gate_](std::shared_ptr<Slot<Answer>> slot) {
    gtk_clipboard_request_text(
        system_clipboard(),
        +[](GtkClipboard*, const gchar* text, gpointer data) {
          std::unique_ptr<Request> request(static_cast<Request*>(data));
          finish<Answer>(request->first, request->second,
                         text ? Answer(std::string(text)) : Answer());
        },
        new Request(gate, std::move(slot)));
  });
  return answer ? std::move(*answer) : std::nullopt;
}

std::optional<RgbaImage> GtkSystemClipboard::read_image() {
  using Answer = std::optional<RgbaImage>;
  using Request = std::pair<std::shared_ptr<Gate>, std::shared_ptr<Slot<Answer>>>;
  auto answer = on_ui<Answer>(gate_, timeout_, [gate = gate_](std::shared_ptr<Slot<Answer>> slot) {
    gtk_clipboard_request_image(
        system_clipboard(),
        +[](GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
          std::unique_ptr<Request> request(static_cast<Request*>(data));
          finish<Answer>(request->first, request->second, pixbuf ? pixels_of(pixbuf) : Answer());
        },
        new Request(gate, std::move(slot)));
  });
  return answer ? std::move(*answer) : std::nullopt;
}

std::optional<std::string> GtkSystemClipboard::write_text(const std::string& text) {
  using Answer = std::optional<std::string>;
  auto answer = on_ui<Answer>(gate_, timeout_, [gate = gate_, text](std::shared_ptr<Slot<Answer>> slot) {
    gtk_clipboard_set_text(system_clipboard(), text.data(), static_cast<gint>(text.size()));
    finish<Answer>(gate, slot, Answer());
  });
  if (!answer) return std::string(closed(*gate_) ? kClosed : kTimedOut);
  return *answer;
}

std::optional<std::string> GtkSystemClipboard::write_image(const RgbaImage& image) {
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
  auto answer = on_ui<Answer>(gate_, timeout_, [gate = gate_, pixbuf](std::shared_ptr<Slot<Answer>> slot) {
    gtk_clipboard_set_image(system_clipboard(), pixbuf);
    finish<Answer>(gate, slot, Answer());
  });
  // The clipboard keeps its own reference; ours goes on the UI thread, after any use there.
  on_ui_thread([pixbuf] { g_object_unref(pixbuf); });
  if (!answer) return std::string(closed(*gate_) ? kClosed : kTimedOut);
  return *answer;
}

}  // namespace orvane
