#pragma once
// The system clipboard (GTK's CLIPBOARD selection) for features. Every access runs on the UI
// thread; the calling thread waits for it with a time-out, so a clipboard owner that never
// answers costs one time-out, not a stuck caller.
#include <chrono>
#include <memory>

#include "core/clipboard.h"

namespace orvane {

class GtkSystemClipboard final : public Clipboard {
 public:
  explicit GtkSystemClipboard(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  ~GtkSystemClipboard() override;

  // Counts the owner-change notices of the CLIPBOARD selection: XFixes on X11; on Wayland the
  // compositor tells only the focused window, so a copy made elsewhere is seen once the window
  // has focus. Nothing until the UI thread has begun to listen, and nothing at all on a display
  // that sends no notice (an X server without XFixes).
  std::optional<uint64_t> owner_changes() override;

  // Never call these on the UI thread: they wait for it.
  std::optional<ClipboardOffer> offer() override;
  std::optional<std::string> read_text() override;
  std::optional<std::string> read_selected_text() override;
  // On X11 the image comes over a connection of its own, read on the calling thread, and reading
  // stops at `max_bytes`; elsewhere through GTK, which brings it whole.
  std::optional<OfferedImage> read_image(std::string_view type, uint64_t max_bytes) override;
  std::optional<std::string> write_text(const std::string& text) override;
  // Offers the text with the target "x-kde-passwordManagerHint" holding "secret" beside it.
  std::optional<std::string> write_secret_text(const std::string& text) override;
  std::optional<std::string> write_image(const RgbaImage& image, const std::string& png) override;

  // Once the UI thread stops serving (the event loop has ended): waiting calls give up at once
  // and later ones fail without waiting.
  void close();

  struct Gate;

 private:
  // The X11 display's name, empty on another kind of display, or nothing (the UI thread did not
  // answer).
  std::optional<std::string> x11_display();

  std::chrono::milliseconds timeout_;
  std::shared_ptr<Gate> gate_;
};

}  // namespace orvane
