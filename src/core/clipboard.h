#pragma once
// The system clipboard as features see it: plain text and images, read and written. The
// platform layer implements it on the UI thread; features call it from the blocking pool only,
// since every call waits for the UI thread (with a time-out).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// An image of 8-bit RGBA pixels, not premultiplied, rows top to bottom without padding.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width × height × 4 bytes
  bool operator==(const RgbaImage&) const = default;
};

inline constexpr const char* kPngType = "image/png";

// An image that the clipboard's owner offers, as it offers it: nothing is decoded on the way.
struct OfferedImage {
  // Its length in bytes; for an image over the reader's limit, at least the limit and a byte
  // (reading stops there, so the whole length may never be known).
  uint64_t size = 0;
  std::string bytes;  // the image; left empty when `size` is over the reader's limit
};

// What the clipboard's owner offers, learnt from its list of formats: nothing of the content
// itself is transferred.
struct ClipboardOffer {
  bool text = false;  // plain text, in any of its formats
  // Every image format offered ("image/png", "image/jpeg" ...), in the owner's order.
  std::vector<std::string> images;
  // The PNG's length, where the owner tells it before the bytes.
  std::optional<uint64_t> png_size;

  bool offers_image(std::string_view type) const {
    return std::find(images.begin(), images.end(), type) != images.end();
  }
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // A number that moves whenever the clipboard gets a new owner (a copy in any program, this one
  // included), or nothing where the platform tells of no such change, so that only reading the
  // clipboard shows what it holds. Cheap: it waits for neither the clipboard nor the UI thread.
  virtual std::optional<uint64_t> owner_changes() { return std::nullopt; }
  // The formats the owner offers, or nothing (a failure or the time-out passed).
  virtual std::optional<ClipboardOffer> offer() = 0;
  // The clipboard's plain text, or nothing (no text, a failure or the time-out passed).
  virtual std::optional<std::string> read_text() = 0;
  // The text selected last in any program, which a middle click pastes (X11's PRIMARY
  // selection), or nothing (no selection, a failure, the time-out, or a platform without one).
  virtual std::optional<std::string> read_selected_text() { return std::nullopt; }
  // The clipboard's image in the format `type` ("image/png" ...) as its owner offers it, or
  // nothing (not offered, a failure or the time-out passed). An image longer than `max_bytes`
  // is answered with a size over it only, its bytes never kept.
  virtual std::optional<OfferedImage> read_image(std::string_view type, uint64_t max_bytes) = 0;
  // Put text or an image on the clipboard; nothing on success, else the error text.
  virtual std::optional<std::string> write_text(const std::string& text) = 0;
  // The same for a secret (a key, a password): marked as such to the desktop where it has a way,
  // so clipboard managers do not keep it in their history.
  virtual std::optional<std::string> write_secret_text(const std::string& text) {
    return write_text(text);
  }
  // An image, given both as its pixels and as the PNG it came as: the PNG is offered as it is,
  // so reading it back gives the same bytes.
  virtual std::optional<std::string> write_image(const RgbaImage& image,
                                                 const std::string& png) = 0;
};

// Where no system clipboard exists: reads give nothing, writes fail.
class NoClipboard final : public Clipboard {
 public:
  std::optional<ClipboardOffer> offer() override { return std::nullopt; }
  std::optional<std::string> read_text() override { return std::nullopt; }
  std::optional<OfferedImage> read_image(std::string_view, uint64_t) override {
    return std::nullopt;
  }
  std::optional<std::string> write_text(const std::string&) override { return unavailable(); }
  std::optional<std::string> write_image(const RgbaImage&, const std::string&) override {
    return unavailable();
  }

 private:
  static std::string unavailable() { return "Sistem panosu kullanılamıyor"; }
};

}  // namespace orvane
